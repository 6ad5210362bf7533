// The wait between requests as the user writes it: seconds with up to three
// decimals, 0 for none, nothing else.
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "settings/wait_seconds.h"

namespace tamrix {
namespace {

TEST(WaitSeconds, Parsing)
{
    using std::chrono::milliseconds;

    struct Case {
        std::string text;
        std::optional<milliseconds> expected;
    };

    const Case cases[] = {
        { "0", milliseconds(0) },
        { "0.000", milliseconds(0) },
        { "1", milliseconds(1000) },
        { "0.2", milliseconds(200) },
        { "2.5", milliseconds(2500) },
        { "0.05", milliseconds(50) },
        { "1.234", milliseconds(1234) },
        { "0.001", milliseconds(1) },
        { "007", milliseconds(7000) },
        { "3600", milliseconds(3600000) },
        { "3600.000", milliseconds(3600000) },
        // Over the hour, also by a millisecond and by a run of digits that
        // would overflow a naive reading.
        { "3600.001", std::nullopt },
        { "3601", std::nullopt },
        { "99999999999999999999999", std::nullopt },
        // A fourth decimal would be rounded away unseen.
        { "0.0005", std::nullopt },
        { "1.2345", std::nullopt },
        { "", std::nullopt },
        { "-", std::nullopt },
        { "-1", std::nullopt },
        { "+1", std::nullopt },
        { ".5", std::nullopt },
        { "2.", std::nullopt },
        { ".", std::nullopt },
        { "1.2.3", std::nullopt },
        { "0,5", std::nullopt },
        { " 1", std::nullopt },
        { "1 ", std::nullopt },
        { "1s", std::nullopt },
        { "abc", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(parse_wait_seconds(c.text), c.expected);
    }
}

} // namespace
} // namespace tamrix
