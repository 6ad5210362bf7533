#include "program/terminal_text.h"

namespace tamrix {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;

} // namespace

std::string terminal_safe(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= FIRST_PRINTABLE && byte != DELETE && c != '\\') {
            safe.push_back(c);
            continue;
        }
        safe.append("\\x");
        safe.push_back(HEX_DIGITS[byte >> 4]);
        safe.push_back(HEX_DIGITS[byte & 0x0F]);
    }
    return safe;
}

} // namespace tamrix
