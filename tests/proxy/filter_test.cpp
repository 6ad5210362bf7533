// The filter list: which request lines each kind of entry refuses.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "proxy/filter.h"

namespace tamrix {
namespace {

struct FilterCase {
    std::int32_t kind;
    std::string pattern;
    std::string line;
    int expected;
};

void PrintTo(const FilterCase& c, std::ostream* out)
{
    *out << "kind " << c.kind << " pattern \"" << c.pattern << "\" line \"" << c.line << '"';
}

class ProxyFilter : public ::testing::TestWithParam<FilterCase> { };

TEST_P(ProxyFilter, OneEntry)
{
    const FilterCase& c = GetParam();
    EXPECT_EQ(url_is_filtered({ FilterEntry { c.kind, c.pattern } }, c.line), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Prefix, ProxyFilter,
    ::testing::Values(FilterCase { FILTER_PREFIX, "h/ads/", "GET http://h/ads/x.gif HTTP/1.0", 1 },
        FilterCase { FILTER_PREFIX, "h/ads/", "HEAD http://h/ads/x.gif HTTP/1.0", 1 },
        FilterCase { FILTER_PREFIX, "h/ads/", "GET http://h/ads/", 1 },
        // The scheme is compared in lower case only, and the port is part of the text.
        FilterCase { FILTER_PREFIX, "h/ads/", "GET HTTP://h/ads/x.gif HTTP/1.0", 0 },
        FilterCase { FILTER_PREFIX, "h/ads/", "GET http://h:80/ads/x.gif HTTP/1.0", 0 },
        FilterCase { FILTER_PREFIX, "h/ads/", "GET http://h/ads HTTP/1.0", 0 },
        FilterCase { FILTER_PREFIX, "h/ads/", "GET http://H/ads/x.gif HTTP/1.0", 0 },
        FilterCase { FILTER_PREFIX, "h/ads/", "GET ftp://h/ads/x.gif HTTP/1.0", 0 },
        FilterCase { FILTER_PREFIX, "h/ads/", "GET  http://h/ads/x.gif HTTP/1.0", 0 },
        FilterCase { FILTER_PREFIX, "h/ads/", "GEThttp://h/ads/x.gif", 0 },
        FilterCase { FILTER_PREFIX, "", "GET http://anything/ HTTP/1.0", 1 },
        FilterCase { FILTER_PREFIX, "", "GET http://", 1 },
        FilterCase { FILTER_PREFIX, "", "GET /local HTTP/1.0", 0 },
        FilterCase { FILTER_PREFIX, "", "GET  http://h/ HTTP/1.0", 0 }));

INSTANTIATE_TEST_SUITE_P(Suffix, ProxyFilter,
    ::testing::Values(FilterCase { FILTER_SUFFIX, ".gif", "GET http://h/a.gif HTTP/1.0", 1 },
        FilterCase { FILTER_SUFFIX, ".gif", "GET http://h/a.gif?x=1 HTTP/1.0", 1 },
        FilterCase { FILTER_SUFFIX, ".gif", "HEAD ftp://h/a.gif HTTP/1.0", 1 },
        FilterCase { FILTER_SUFFIX, ".gif", "GET http://h/a.GIF HTTP/1.0", 0 },
        // The first '?' decides, even when the pattern stands before a later blank.
        FilterCase { FILTER_SUFFIX, ".gif", "GET http://h/b.cgi?f=a.gif HTTP/1.0", 0 },
        FilterCase { FILTER_SUFFIX, ".gif", "GET http://h/a?b.gif HTTP/1.0", 0 },
        FilterCase { FILTER_SUFFIX, ".gif", "GET http://h/a.gif?x?y HTTP/1.0", 1 },
        // Without a version the last blank is the one behind the method.
        FilterCase { FILTER_SUFFIX, ".gif", "GET http://h/a.gif", 0 },
        FilterCase { FILTER_SUFFIX, "GET", "GET http://h/a.gif", 1 },
        FilterCase { FILTER_SUFFIX, ".gif", "GET http://h/a.gif HTTP/1.0 ", 0 },
        // Less text in front of the mark than the pattern is long.
        FilterCase { FILTER_SUFFIX, "longer", "G?x", 0 }, FilterCase { FILTER_SUFFIX, "x", "?", 0 },
        FilterCase { FILTER_SUFFIX, "", "GET http://h/a HTTP/1.0", 1 },
        FilterCase { FILTER_SUFFIX, "", "GET?", 1 }, FilterCase { FILTER_SUFFIX, "", "GETX", 0 }));

INSTANTIATE_TEST_SUITE_P(Substring, ProxyFilter,
    ::testing::Values(
        FilterCase { FILTER_SUBSTRING, "banner", "GET http://h/img/banner1.gif HTTP/1.0", 1 },
        FilterCase { FILTER_SUBSTRING, "banner", "GET http://banner.h/ HTTP/1.0", 1 },
        FilterCase { FILTER_SUBSTRING, "banner", "GET http://h/a.gif?banner HTTP/1.0", 1 },
        FilterCase { FILTER_SUBSTRING, "banner", "GET http://h/Banner HTTP/1.0", 0 },
        FilterCase { FILTER_SUBSTRING, "banner", "GET ftp://h/banner HTTP/1.0", 0 },
        FilterCase { FILTER_SUBSTRING, "banner", "banner http://h/ HTTP/1.0", 0 },
        FilterCase { FILTER_SUBSTRING, "banner", "GET  http://h/banner HTTP/1.0", 0 },
        // The version belongs to the searched text; the scheme does not.
        FilterCase { FILTER_SUBSTRING, "HTTP/1.0", "GET http://h/x HTTP/1.0", 1 },
        FilterCase { FILTER_SUBSTRING, "HTTP/1.0", "GET http://h/x HTTP/1.1", 0 },
        FilterCase { FILTER_SUBSTRING, "http://", "GET http://h/x HTTP/1.0", 0 },
        FilterCase { FILTER_SUBSTRING, "", "GET http://h/ HTTP/1.0", 1 },
        FilterCase { FILTER_SUBSTRING, "", "GET /x HTTP/1.0", 0 }));

INSTANTIATE_TEST_SUITE_P(UnknownKind, ProxyFilter,
    ::testing::Values(FilterCase { 3, "", "GET http://h/ HTTP/1.0", 0 },
        FilterCase { -1, "", "GET http://h/ HTTP/1.0", 0 }));

TEST(ProxyFilterList, AnyEntryRefusesAndTheSettingsListIsUsed)
{
    const std::string line = "GET http://h/img/banner.gif HTTP/1.0";
    Settings settings;
    EXPECT_EQ(url_is_filtered(settings, line), 0) << "an empty list refuses nothing";
    settings.filters = {
        { FILTER_PREFIX, "other/" },
        { FILTER_SUFFIX, ".jpg" },
        { FILTER_SUBSTRING, "banner" },
    };
    EXPECT_EQ(url_is_filtered(settings, line), 1);
    EXPECT_EQ(url_is_filtered(settings, "GET http://h/img/logo.png HTTP/1.0"), 0);
    EXPECT_EQ(url_is_filtered(settings, "GET http://other/x HTTP/1.0"), 1);
    EXPECT_EQ(url_is_filtered(settings, "GET http://h/a.jpg HTTP/1.0"), 1);
}

// A CONNECT target counts as "https://host/" and as "https://host:port/".
TEST(ProxyFilterConnect, OneEntryAgainstTargets)
{
    struct Case {
        std::int32_t kind;
        std::string pattern;
        std::string host;
        std::uint16_t port;
        int expected;
    };

    const Case cases[] = {
        { FILTER_PREFIX, "ads.example/", "ads.example", 443, 1 },
        { FILTER_PREFIX, "ads.example:443/", "ads.example", 443, 1 },
        { FILTER_PREFIX, "ads.example:8443/", "ads.example", 443, 0 },
        { FILTER_PREFIX, "127.0.0.1:", "127.0.0.1", 8443, 1 },
        { FILTER_PREFIX, "ads.", "ads.example", 443, 1 },
        { FILTER_PREFIX, "ads.example/x", "ads.example", 443, 0 },
        { FILTER_PREFIX, "https://ads.example/", "ads.example", 443, 0 },
        // Host names have no letter case.
        { FILTER_PREFIX, "ADS.example/", "ads.example", 443, 1 },
        { FILTER_PREFIX, "ads.example/", "ADS.EXAMPLE", 443, 1 },
        { FILTER_SUBSTRING, "Tracker", "www.TRACKER.example", 443, 1 },
        { FILTER_SUFFIX, ".EXAMPLE/", "www.example", 443, 1 },
        { FILTER_SUFFIX, ".example:443/", "WWW.EXAMPLE", 443, 1 },
        { FILTER_PREFIX, "www.ads.example/", "ads.example", 443, 0 },
        { FILTER_PREFIX, "", "any.example", 443, 1 },
        { FILTER_SUBSTRING, "ads", "www.ads.example", 443, 1 },
        { FILTER_SUBSTRING, ":443/", "www.example", 443, 1 },
        { FILTER_SUBSTRING, "example/", "www.example", 443, 1 },
        { FILTER_SUBSTRING, "HTTP/1.0", "www.example", 443, 0 }, // no version in the text
        { FILTER_SUBSTRING, "https", "www.example", 443, 0 },
        { FILTER_SUBSTRING, "", "www.example", 443, 1 },
        { FILTER_SUFFIX, ".example/", "www.example", 443, 1 },
        { FILTER_SUFFIX, ":443/", "www.example", 443, 1 },
        { FILTER_SUFFIX, "https://www.example/", "www.example", 443, 1 },
        { FILTER_SUFFIX, ".example", "www.example", 443, 0 }, // the slash ends the URL
        { FILTER_SUFFIX, ".gif", "www.example", 443, 0 },
        { 3, "", "www.example", 443, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " \"" + c.pattern + "\" " + c.host + ":"
            + std::to_string(c.port));
        EXPECT_EQ(
            connect_is_filtered({ FilterEntry { c.kind, c.pattern } }, c.host, c.port), c.expected);
    }
    const std::vector<FilterEntry> list = {
        { FILTER_PREFIX, "other/" },
        { FILTER_SUBSTRING, "tracker" },
    };
    EXPECT_EQ(connect_is_filtered(list, "www.example", 443), 0);
    EXPECT_EQ(connect_is_filtered(list, "tracker.example", 443), 1);
    EXPECT_EQ(connect_is_filtered(list, "other", 8443), 1);
    EXPECT_EQ(connect_is_filtered({}, "other", 443), 0);
}

} // namespace
} // namespace tamrix
