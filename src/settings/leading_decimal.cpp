#include "settings/leading_decimal.h"

namespace tamrix {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

LeadingDecimal read_leading_decimal(std::string_view text, std::uint64_t limit)
{
    LeadingDecimal number;
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        number.negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (number.magnitude > (limit - digit) / 10) {
            number.magnitude = limit;
            number.overflow = true;
            break;
        }
        number.magnitude = number.magnitude * 10 + digit;
    }
    return number;
}

} // namespace tamrix
