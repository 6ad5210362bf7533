#include "settings/wait_seconds.h"

#include <cstdint>

namespace tamrix {

namespace {

constexpr std::size_t MAX_DECIMALS = 3;
constexpr std::int64_t MILLISECONDS_PER_SECOND = 1000;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<std::chrono::milliseconds> parse_wait_seconds(std::string_view text)
{
    const std::int64_t limit
        = std::chrono::duration_cast<std::chrono::milliseconds>(MAX_WAIT_SECONDS).count();
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals
        = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || (point != std::string_view::npos && decimals.empty())
        || decimals.size() > MAX_DECIMALS)
        return std::nullopt;

    // Checked digit by digit, so that no run of digits can overflow.
    std::int64_t milliseconds = 0;
    for (const char c : whole) {
        if (!is_digit(c))
            return std::nullopt;
        milliseconds = milliseconds * 10 + (c - '0') * MILLISECONDS_PER_SECOND;
        if (milliseconds > limit)
            return std::nullopt;
    }
    std::int64_t place = MILLISECONDS_PER_SECOND;
    for (const char c : decimals) {
        if (!is_digit(c))
            return std::nullopt;
        place /= 10;
        milliseconds += (c - '0') * place;
    }
    if (milliseconds > limit)
        return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
}

std::string wait_seconds_text(std::uint32_t waitMillis)
{
    std::string text = std::to_string(waitMillis / 1000);
    if (const std::uint32_t fraction = waitMillis % 1000; fraction != 0) {
        std::string decimals = std::to_string(fraction);
        decimals.insert(0, 3 - decimals.size(), '0');
        decimals.erase(decimals.find_last_not_of('0') + 1);
        text += '.' + decimals;
    }
    return text;
}

} // namespace tamrix
