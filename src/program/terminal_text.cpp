#include "program/terminal_text.h"

namespace tamrix {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;
constexpr unsigned char FIRST_C1 = 0x80;
constexpr unsigned char LAST_C1 = 0x9F;
constexpr char32_t LAST_C1_CHARACTER = 0x9F;

unsigned char byte_at(std::string_view text, std::size_t at)
{
    return static_cast<unsigned char>(text[at]);
}

struct Sequence {
    std::size_t length = 0; // 0: no valid UTF-8 sequence starts here
    char32_t character = 0;
};

// The valid UTF-8 sequence that starts at text[at], a byte from 0x80 up;
// overlong forms, surrogates and values past U+10FFFF are not valid (RFC
// 3629, section 4).
Sequence utf8_sequence(std::string_view text, std::size_t at)
{
    const unsigned char lead = byte_at(text, at);
    std::size_t length = 0;
    char32_t character = 0;
    unsigned char low = 0x80; // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        character = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        character = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        character = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    if (text.size() - at < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte_at(text, at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return {};
        character = (character << 6) | (next & 0x3F);
    }
    return { length, character };
}

void append_escaped(std::string& safe, unsigned char byte)
{
    safe.append("\\x");
    safe.push_back(HEX_DIGITS[byte >> 4]);
    safe.push_back(HEX_DIGITS[byte & 0x0F]);
}

} // namespace

std::string terminal_safe(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char byte = byte_at(text, at);
        if (byte < FIRST_C1) {
            if (byte >= FIRST_PRINTABLE && byte != DELETE && byte != '\\')
                safe.push_back(text[at]);
            else
                append_escaped(safe, byte);
            ++at;
            continue;
        }
        const Sequence sequence = utf8_sequence(text, at);
        if (sequence.length == 0) {
            if (byte <= LAST_C1)
                append_escaped(safe, byte);
            else
                safe.push_back(text[at]);
            ++at;
            continue;
        }
        const bool control = sequence.character <= LAST_C1_CHARACTER;
        for (std::size_t i = at; i < at + sequence.length; ++i) {
            if (control)
                append_escaped(safe, byte_at(text, i));
            else
                safe.push_back(text[i]);
        }
        at += sequence.length;
    }
    return safe;
}

} // namespace tamrix
