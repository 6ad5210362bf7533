#include "http/retry_after.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "http/http_date.h"

namespace tamrix {

namespace {

constexpr std::string_view BLANKS = " \t";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(BLANKS);
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(BLANKS) - start + 1);
}

std::optional<std::chrono::seconds> delta_seconds(std::string_view digits)
{
    std::int64_t seconds = 0;
    for (const char c : digits) {
        if (!is_digit(c))
            return std::nullopt;
        // Past the cap the rest of the digits cannot bring it back.
        if (seconds <= MAX_RETRY_AFTER.count())
            seconds = seconds * 10 + (c - '0');
    }
    return std::chrono::seconds(std::min(seconds, MAX_RETRY_AFTER.count()));
}

// The date's seconds since the epoch, or nullopt when the date parser gave no
// date or its fields are not a real day and time.
std::optional<std::time_t> date_seconds(std::string_view text)
{
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    parse_http_date(text, date, time);
    return file_date_time_seconds(date, time);
}

} // namespace

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now)
{
    const std::string_view text = trimmed(value);
    if (text.empty())
        return std::nullopt;
    if (is_digit(text.front()))
        return delta_seconds(text);
    if (!is_letter(text.front()))
        return std::nullopt;

    const std::optional<std::time_t> at = date_seconds(text);
    if (!at)
        return std::nullopt;
    if (*at <= now)
        return std::chrono::seconds(0);
    const std::int64_t ahead = *at - now;
    return std::chrono::seconds(std::min(ahead, MAX_RETRY_AFTER.count()));
}

} // namespace tamrix
