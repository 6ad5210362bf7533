// Retry-After read into a wait from now: delta-seconds, the three date forms,
// the one-hour cap and everything that is neither.
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "http/retry_after.h"

namespace tamrix {
namespace {

// Sun, 06 Nov 1994 08:49:36 GMT: an even second, which the date parser's
// two-second resolution keeps exactly.
constexpr std::time_t NOW = 784111776;

TEST(RetryAfter, Parsing)
{
    using std::chrono::seconds;

    struct Case {
        std::string value;
        std::optional<seconds> expected;
    };

    const Case cases[] = {
        { "120", seconds(120) },
        { " 5 ", seconds(5) },
        { "\t5\t", seconds(5) },
        { "0", seconds(0) },
        { "0042", seconds(42) },
        { "3600", seconds(3600) },
        { "3601", MAX_RETRY_AFTER },
        { "99999", MAX_RETRY_AFTER },
        { "99999999999999999999999999", MAX_RETRY_AFTER },
        // Dates: the three forms, two minutes ahead.
        { "Sun, 06 Nov 1994 08:51:36 GMT", seconds(120) },
        { "Sunday, 06-Nov-94 08:51:36 GMT", seconds(120) },
        { "Sun Nov  6 08:51:36 1994", seconds(120) },
        { "  Sun, 06 Nov 1994 08:51:36 GMT  ", seconds(120) },
        { "Sun, 06 Nov 1994 08:49:36 GMT", seconds(0) }, // now
        { "Sun, 06 Nov 1994 08:00:00 GMT", seconds(0) }, // passed
        { "Sat, 01 Jan 2000 00:00:00 GMT", MAX_RETRY_AFTER },
        // Dates the parser reads as no real day or time.
        { "Tue, 31 Feb 1995 00:00:00 GMT", std::nullopt },
        { "Sun, 06 Foo 1994 08:51:36 GMT", std::nullopt },
        { "Sun, 06 Nov 1994 25:00:00 GMT", std::nullopt },
        { "Sun, 6 Nov", std::nullopt },
        { "-1", std::nullopt },
        { "+5", std::nullopt },
        { "1.5", std::nullopt },
        { "5 s", std::nullopt },
        { "5, 6", std::nullopt },
        { "soon", std::nullopt },
        { "tomorrow, maybe", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.value + "\"");
        EXPECT_EQ(parse_retry_after(c.value, NOW), c.expected);
    }
}

} // namespace
} // namespace tamrix
