#include <cstddef>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/css_reference_buffer.h"
#include "settings/limits.h"

namespace tamrix {
namespace {

struct Reported {
    std::string text;
    bool complete = true;

    bool operator==(const Reported&) const = default;
};

void PrintTo(const Reported& reported, std::ostream* out)
{
    *out << '"' << reported.text << '"' << (reported.complete ? "" : " (cut)");
}

using Reports = std::vector<Reported>;

class Recorder {
public:
    CssReferenceBuffer buffer;
    Reports reports;

    void emit()
    {
        buffer.emit([this](std::string_view text, bool complete) {
            reports.push_back({ std::string(text), complete });
        });
    }
};

const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

void append_bytes(CssReferenceBuffer& buffer, std::string_view text)
{
    for (const char c : text)
        buffer.append(static_cast<unsigned char>(c));
}

void append_run(CssReferenceBuffer& buffer, std::string_view text)
{
    buffer.append_run(bytes(text), bytes(text) + text.size());
}

using Append = void (*)(CssReferenceBuffer&, std::string_view);

// Opens a reference, adds text split before byte at, the head by first and
// the rest by second, and ends it.
Reports collect(std::string_view text, std::size_t at, Append first, Append second)
{
    Recorder recorder;
    recorder.buffer.begin();
    first(recorder.buffer, text.substr(0, at));
    second(recorder.buffer, text.substr(at));
    recorder.emit();
    return recorder.reports;
}

// append() and append_run() keep the same text, however they share the work:
// whole, byte by byte, and split in two at every position in either order.
TEST(CssReferenceBuffer, WhatIsReported)
{
    const std::string limit(MAX_URL_LENGTH, 'a');
    const std::string belowLimit(MAX_URL_LENGTH - 1, 'a');

    struct Case {
        std::string text;
        std::optional<Reported> expected;
    };

    const Case cases[] = {
        { "a.png", Reported { "a.png" } },
        { " \t\n\r\fa.png", Reported { "a.png" } },
        { "a.png \t\n\r\f", Reported { "a.png" } },
        { "  a b.png  ", Reported { "a b.png" } },
        { "", std::nullopt },
        { " \t\n ", std::nullopt },
        // data: URLs in any case are never reported, however long.
        { "data:image/png;base64,AAAA", std::nullopt },
        { "DaTa:,x", std::nullopt },
        { "  data:,x", std::nullopt },
        { "data:" + std::string(2 * MAX_URL_LENGTH, 'Q'), std::nullopt },
        { "data", Reported { "data" } },
        { "data-uri.png", Reported { "data-uri.png" } },
        { "a data:", Reported { "a data:" } },
        // At the limit: blanks after it do not make it long, anything else
        // cuts it.
        { limit, Reported { limit } },
        { "  " + limit + " \n ", Reported { limit } },
        { limit + "b", Reported { limit, false } },
        { limit + "  b", Reported { limit, false } },
        { belowLimit + " b", Reported { belowLimit + " ", false } },
        { limit + limit, Reported { limit, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text);
        const Reports expected = c.expected ? Reports { *c.expected } : Reports {};
        EXPECT_EQ(collect(c.text, 0, append_bytes, append_run), expected) << "one run";
        EXPECT_EQ(collect(c.text, c.text.size(), append_bytes, append_run), expected)
            << "byte by byte";
        for (std::size_t at = 1; at < c.text.size(); ++at) {
            ASSERT_EQ(collect(c.text, at, append_run, append_run), expected)
                << "two runs, split before byte " << at;
            ASSERT_EQ(collect(c.text, at, append_bytes, append_run), expected)
                << "bytes, then a run from byte " << at;
            ASSERT_EQ(collect(c.text, at, append_run, append_bytes), expected)
                << "a run, then bytes from byte " << at;
        }
    }
}

TEST(CssReferenceBuffer, CodePointsAreAddedAsUtf8)
{
    Recorder recorder;
    recorder.buffer.begin();
    append_run(recorder.buffer, "caf");
    recorder.buffer.append_code_point(0xE9);
    recorder.buffer.append_code_point(0xFFFD);
    recorder.buffer.append_code_point(0x20); // a blank at the end is cut
    recorder.emit();
    EXPECT_EQ(recorder.reports, (Reports { { "caf\xc3\xa9\xef\xbf\xbd" } }));
}

// Only what is added between begin() and emit() is reported, once.
TEST(CssReferenceBuffer, OpenAndClosed)
{
    Recorder recorder;
    CssReferenceBuffer& buffer = recorder.buffer;
    EXPECT_FALSE(buffer.is_open());
    append_run(buffer, "never.png");
    recorder.emit();
    EXPECT_TRUE(recorder.reports.empty()) << "nothing open";

    buffer.begin();
    append_run(buffer, "dropped.png");
    buffer.drop();
    EXPECT_FALSE(buffer.is_open());
    recorder.emit();
    EXPECT_TRUE(recorder.reports.empty()) << "dropped";

    buffer.begin();
    append_run(buffer, "data:");
    EXPECT_TRUE(buffer.is_data());
    buffer.begin();
    EXPECT_FALSE(buffer.is_data());
    EXPECT_TRUE(buffer.is_open());
    append_run(buffer, "a.png");
    recorder.emit();
    recorder.emit();
    EXPECT_FALSE(buffer.is_open());
    append_run(buffer, "after.png");
    recorder.emit();
    EXPECT_EQ(recorder.reports, (Reports { { "a.png" } })) << "begin() forgets, emit() closes";

    buffer.begin();
    append_run(buffer, "reset.png");
    buffer.reset();
    EXPECT_FALSE(buffer.is_open());
    recorder.emit();
    EXPECT_EQ(recorder.reports.size(), 1u) << "reset";
}

} // namespace
} // namespace tamrix
