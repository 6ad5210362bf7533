// The style sheet scanner's escapes: what follows a '\' in a name, a string
// or an unquoted URL, decoded into the name head or the reference.
#include "base/utf8_encode.h"
#include "retrieval/css_char_class.h"
#include "retrieval/css_scanner.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

constexpr std::uint32_t MAX_CODE_POINT = 0x10FFFF;
constexpr std::uint8_t MAX_ESCAPE_DIGITS = 6;

} // namespace

const CssScanner::Byte* CssScanner::step_backslash(const Byte* p)
{
    if (css_class(*p) & CSS_NEWLINE) {
        // A lone '\' before a newline is a delimiter of its own.
        importPending = false;
        pendingKind = NameKind::IDENT;
        mode = Mode::NORMAL;
        return p;
    }
    start_name();
    return begin_escape(p, Target::NAME, Mode::NAME);
}

const CssScanner::Byte* CssScanner::step_name_backslash(const Byte* p)
{
    if (css_class(*p) & CSS_NEWLINE) {
        // The name ends with a delimiter '\', which no function or @import
        // may have.
        importPending = false;
        mode = Mode::NORMAL;
        return p;
    }
    return begin_escape(p, Target::NAME, Mode::NAME);
}

const CssScanner::Byte* CssScanner::step_string_backslash(const Byte* p)
{
    if (css_class(*p) & CSS_NEWLINE) {
        // An escaped newline continues the string and adds nothing.
        skipLf = *p == '\r';
        mode = Mode::STRING;
        return p + 1;
    }
    return begin_escape(p, reference.is_open() ? Target::REFERENCE : Target::NOWHERE, Mode::STRING);
}

const CssScanner::Byte* CssScanner::step_url_backslash(const Byte* p)
{
    if (css_class(*p) & CSS_NEWLINE) {
        reference.drop();
        mode = Mode::BAD_URL;
        return p;
    }
    return begin_escape(p, Target::REFERENCE, Mode::URL_BODY);
}

const CssScanner::Byte* CssScanner::begin_escape(const Byte* p, Target target, Mode back)
{
    escapeTarget = target;
    escapeBack = back;
    const int value = hex_digit_value(static_cast<char>(*p));
    if (value >= 0) {
        escapeValue = static_cast<std::uint32_t>(value);
        escapeDigits = 1;
        mode = Mode::ESCAPE_HEX;
        return p + 1;
    }
    put_escaped_byte(*p);
    mode = back;
    return p + 1;
}

const CssScanner::Byte* CssScanner::step_escape_hex(const Byte* p, const Byte* end)
{
    while (p < end && escapeDigits < MAX_ESCAPE_DIGITS && (css_class(*p) & CSS_HEX)) {
        escapeValue
            = escapeValue * 16 + static_cast<std::uint32_t>(hex_digit_value(static_cast<char>(*p)));
        ++escapeDigits;
        ++p;
    }
    if (p == end && escapeDigits < MAX_ESCAPE_DIGITS)
        return p; // more digits may come with the next piece
    put_code_point(escapeValue);
    mode = Mode::ESCAPE_END;
    return p;
}

const CssScanner::Byte* CssScanner::step_escape_end(const Byte* p)
{
    mode = escapeBack;
    if (!(css_class(*p) & CSS_BLANK))
        return p;
    skipLf = *p == '\r';
    return p + 1;
}

void CssScanner::put_escaped_byte(Byte c)
{
    switch (escapeTarget) {
    case Target::NAME:
        name.put(c);
        break;
    case Target::REFERENCE:
        if (c == 0)
            reference.append_code_point(UTF8_REPLACEMENT);
        else
            reference.append(c);
        break;
    case Target::NOWHERE:
        break;
    }
}

void CssScanner::put_code_point(std::uint32_t codePoint)
{
    if (codePoint == 0 || codePoint > MAX_CODE_POINT
        || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        codePoint = UTF8_REPLACEMENT;
    switch (escapeTarget) {
    case Target::NAME:
        // Only ASCII names matter; any other character spoils the match.
        name.put(codePoint < 0x80 ? static_cast<Byte>(codePoint) : Byte { 0x80 });
        return;
    case Target::NOWHERE:
        return;
    case Target::REFERENCE:
        reference.append_code_point(codePoint);
        return;
    }
}

} // namespace tamrix
