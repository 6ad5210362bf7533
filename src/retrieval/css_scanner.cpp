// Follows the tokenization of CSS Syntax Level 3 wherever it moves the
// boundaries of strings, comments, names and url() tokens; everything else
// is skipped as fast as a table lookup allows. Each mode consumes what it
// can of a piece and leaves the next mode to pick up, so a piece may end
// anywhere, even inside an escape or between the CR and LF of a newline.
#include "retrieval/css_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "settings/ascii_case.h"
#include "settings/limits.h"

namespace tamrix {

namespace {

constexpr std::uint8_t C_BLANK = 0x01; // space, tab and the newlines
constexpr std::uint8_t C_NEWLINE = 0x02; // LF, CR, FF
constexpr std::uint8_t C_NAME = 0x04; // continues a name: letters, digits, '-', '_', NUL, non-ASCII
constexpr std::uint8_t C_HEX = 0x08;
constexpr std::uint8_t C_URL_STOP = 0x10; // not a plain character of an unquoted URL
constexpr std::uint8_t C_STRING_STOP = 0x20; // not a plain character of a string
constexpr std::uint8_t C_KEY_START = 0x40; // may begin "url", "image-set", "-webkit-...", "import"

constexpr std::array<std::uint8_t, 256> make_classes()
{
    std::array<std::uint8_t, 256> table {};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t k = 0;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
            k |= C_BLANK;
        if (c == '\n' || c == '\r' || c == '\f')
            k |= C_NEWLINE | C_STRING_STOP;
        if (letter || digit || c == '-' || c == '_' || c == 0 || c >= 0x80)
            k |= C_NAME;
        if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            k |= C_HEX;
        // NUL is read as U+FFFD, so it is a plain character once replaced.
        if (c < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == '\'' || c == '(' || c == ')'
            || c == '\\')
            k |= C_URL_STOP;
        if (c == '"' || c == '\'' || c == '\\' || c == 0)
            k |= C_STRING_STOP;
        if (c == 'u' || c == 'U' || c == 'i' || c == 'I' || c == '-')
            k |= C_KEY_START;
        table[static_cast<std::size_t>(c)] = k;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

constexpr std::uint8_t class_of(unsigned char c)
{
    return CLASSES[c];
}

constexpr std::uint32_t REPLACEMENT = 0xFFFD;
constexpr std::uint32_t MAX_CODE_POINT = 0x10FFFF;
constexpr std::uint8_t MAX_ESCAPE_DIGITS = 6;
constexpr std::string_view DATA_SCHEME = "data:";

} // namespace

CssScanner::CssScanner(Sink sinkFunction)
    : sink(std::move(sinkFunction))
{
    reference.reserve(MAX_URL_LENGTH);
}

void CssScanner::reset()
{
    mode = Mode::Normal;
    escapeBack = Mode::Normal;
    commentBack = Mode::Normal;
    escapeTarget = Target::Nowhere;
    escapeValue = 0;
    escapeDigits = 0;
    skipLf = false;
    pendingKind = NameKind::Ident;
    nameKind = NameKind::Ident;
    nameLength = 0;
    nameLong = false;
    importPending = false;
    depth = 0;
    imageSetDepths = 0;
    quote = '"';
    referenceOpen = false;
    referenceFull = false;
    referenceData = false;
    referenceLong = false;
    referenceKind = ReferenceKind::Other;
    referenceEnd = 0;
    reference.clear();
    pieceOffset = 0;
    span = {};
}

void CssScanner::finish()
{
    // Every reference is reported the moment its end is read, so whatever is
    // still open here lacks its end and is dropped.
    reset();
}

void CssScanner::feed(std::string_view text)
{
    const auto* p = reinterpret_cast<const Byte*>(text.data());
    const Byte* const end = p + text.size();
    pieceBegin = p;
    while (p < end) {
        if (skipLf) {
            skipLf = false;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        switch (mode) {
        case Mode::Normal:
            p = step_normal(p, end);
            break;
        case Mode::Name:
            p = step_name(p, end);
            break;
        case Mode::Backslash:
            if (class_of(*p) & C_NEWLINE) {
                // A lone '\' before a newline is a delimiter of its own.
                importPending = false;
                pendingKind = NameKind::Ident;
                mode = Mode::Normal;
                break;
            }
            start_name();
            p = begin_escape(p, Target::Name, Mode::Name);
            break;
        case Mode::NameBackslash:
            if (class_of(*p) & C_NEWLINE) {
                // The name ends with a delimiter '\', which no function or
                // @import may have.
                importPending = false;
                mode = Mode::Normal;
                break;
            }
            p = begin_escape(p, Target::Name, Mode::Name);
            break;
        case Mode::EscapeHex:
            p = step_escape_hex(p, end);
            break;
        case Mode::EscapeEnd:
            mode = escapeBack;
            if (class_of(*p) & C_BLANK) {
                skipLf = *p == '\r';
                ++p;
            }
            break;
        case Mode::Slash:
            if (*p == '*') {
                mode = Mode::Comment;
                ++p;
                break;
            }
            // A '/' of its own: inside url("..." it spoils the reference.
            if (commentBack == Mode::AfterUrlString)
                referenceOpen = false;
            importPending = false;
            pendingKind = NameKind::Ident;
            mode = Mode::Normal;
            break;
        case Mode::Comment:
            p = step_comment(p, end);
            break;
        case Mode::CommentStar:
            if (*p == '/')
                mode = commentBack;
            else if (*p != '*')
                mode = Mode::Comment;
            ++p;
            break;
        case Mode::String:
            p = step_string(p, end);
            break;
        case Mode::StringBackslash:
            if (class_of(*p) & C_NEWLINE) {
                // An escaped newline continues the string and adds nothing.
                skipLf = *p == '\r';
                mode = Mode::String;
                ++p;
                break;
            }
            p = begin_escape(p, referenceOpen ? Target::Reference : Target::Nowhere, Mode::String);
            break;
        case Mode::UrlStart:
            if (class_of(*p) & C_BLANK) {
                ++p;
                break;
            }
            if (*p == '"' || *p == '\'') {
                // A quoted URL makes url( an ordinary function around a string.
                open_paren(false);
                begin_reference(ReferenceKind::QuotedUrl, p + 1);
                quote = *p;
                mode = Mode::String;
                ++p;
                break;
            }
            begin_reference(ReferenceKind::Other, p);
            mode = Mode::UrlBody;
            break;
        case Mode::UrlBody:
            p = step_url_body(p, end);
            break;
        case Mode::UrlBackslash:
            if (class_of(*p) & C_NEWLINE) {
                referenceOpen = false;
                mode = Mode::BadUrl;
                break;
            }
            p = begin_escape(p, Target::Reference, Mode::UrlBody);
            break;
        case Mode::UrlTrail:
            if (class_of(*p) & C_BLANK) {
                ++p;
                break;
            }
            if (*p == ')') {
                emit_reference();
                mode = Mode::Normal;
                ++p;
                break;
            }
            referenceOpen = false;
            mode = Mode::BadUrl;
            break;
        case Mode::BadUrl:
            p = step_bad_url(p, end);
            break;
        case Mode::BadUrlEscape:
            // Whatever follows the '\' cannot end the bad URL.
            mode = Mode::BadUrl;
            ++p;
            break;
        case Mode::AfterUrlString:
            if (class_of(*p) & C_BLANK) {
                ++p;
                break;
            }
            if (*p == '/') {
                commentBack = Mode::AfterUrlString;
                mode = Mode::Slash;
                ++p;
                break;
            }
            if (*p == ')')
                emit_reference();
            // Anything else after the string: url() with more than a URL,
            // which is no reference. Either way the function goes on in Normal.
            referenceOpen = false;
            mode = Mode::Normal;
            break;
        }
    }
    pieceOffset += text.size();
}

const CssScanner::Byte* CssScanner::step_normal(const Byte* p, const Byte* end)
{
    while (p < end) {
        const Byte c = *p;
        const std::uint8_t k = class_of(c);
        // Names and strings are most of a sheet: they are read here rather
        // than one dispatch each away.
        if (k & C_NAME) {
            start_name();
            mode = Mode::Name;
            if (!(k & C_KEY_START)) {
                // A name whose first character is none of the names that
                // matter cannot become one: only its end is looked for.
                nameLong = true;
                while (p < end && (class_of(*p) & C_NAME))
                    ++p;
                if (p == end)
                    return p;
                if (*p == '\\') {
                    mode = Mode::NameBackslash;
                    return p + 1;
                }
                mode = Mode::Normal;
                continue;
            }
            p = step_name(p, end);
            if (mode != Mode::Normal)
                return p;
            continue;
        }
        switch (c) {
        case '\\':
            mode = Mode::Backslash;
            return p + 1;
        case '"':
        case '\'':
            begin_string(c, p + 1);
            p = step_string(p + 1, end);
            if (mode != Mode::Normal)
                return p;
            continue;
        case '/':
            pendingKind = NameKind::Ident;
            commentBack = Mode::Normal;
            mode = Mode::Slash;
            return p + 1;
        case '(':
            open_paren(false);
            break;
        case ')':
            close_paren();
            break;
        case '#':
            pendingKind = NameKind::Hash;
            importPending = false;
            ++p;
            continue;
        case '@':
            pendingKind = NameKind::At;
            importPending = false;
            ++p;
            continue;
        default:
            if (!(k & C_BLANK))
                importPending = false;
            break;
        }
        pendingKind = NameKind::Ident;
        ++p;
    }
    return p;
}

void CssScanner::start_name()
{
    nameKind = pendingKind;
    pendingKind = NameKind::Ident;
    nameLength = 0;
    nameLong = false;
    importPending = false;
}

void CssScanner::put_name(Byte c)
{
    if (nameLength < NAME_KEPT)
        nameText[nameLength++] = ascii_lower(static_cast<char>(c));
    else
        nameLong = true;
}

bool CssScanner::name_is(std::string_view lowerName) const
{
    return !nameLong && std::string_view(nameText, nameLength) == lowerName;
}

const CssScanner::Byte* CssScanner::step_name(const Byte* p, const Byte* end)
{
    const Byte* const run = p;
    while (p < end && (class_of(*p) & C_NAME))
        ++p;
    // Only the head of a name can matter; the rest is counted as too long.
    const auto length = static_cast<std::size_t>(p - run);
    const std::size_t kept = std::min(length, NAME_KEPT - nameLength);
    for (std::size_t at = 0; at < kept; ++at)
        nameText[nameLength + at] = ascii_lower(static_cast<char>(run[at]));
    nameLength = static_cast<std::uint8_t>(nameLength + kept);
    if (length > kept)
        nameLong = true;
    if (p == end)
        return p;
    if (*p == '\\') {
        mode = Mode::NameBackslash;
        return p + 1;
    }
    return end_name(p);
}

// The name has ended before *p, which is looked at again in Normal unless it
// is the '(' of a function that matters.
const CssScanner::Byte* CssScanner::end_name(const Byte* p)
{
    mode = Mode::Normal;
    if (nameKind == NameKind::Ident && *p == '(') {
        if (name_is("url")) {
            mode = Mode::UrlStart;
            return p + 1;
        }
        if (name_is("image-set") || name_is("-webkit-image-set")) {
            open_paren(true);
            return p + 1;
        }
    }
    if (nameKind == NameKind::At && name_is("import"))
        importPending = true;
    return p;
}

const CssScanner::Byte* CssScanner::begin_escape(const Byte* p, Target target, Mode back)
{
    escapeTarget = target;
    escapeBack = back;
    const int value = hex_digit_value(static_cast<char>(*p));
    if (value >= 0) {
        escapeValue = static_cast<std::uint32_t>(value);
        escapeDigits = 1;
        mode = Mode::EscapeHex;
        return p + 1;
    }
    put_escaped_byte(*p);
    mode = back;
    return p + 1;
}

const CssScanner::Byte* CssScanner::step_escape_hex(const Byte* p, const Byte* end)
{
    while (p < end && escapeDigits < MAX_ESCAPE_DIGITS && (class_of(*p) & C_HEX)) {
        escapeValue
            = escapeValue * 16 + static_cast<std::uint32_t>(hex_digit_value(static_cast<char>(*p)));
        ++escapeDigits;
        ++p;
    }
    if (p == end && escapeDigits < MAX_ESCAPE_DIGITS)
        return p; // more digits may come with the next piece
    put_code_point(escapeValue);
    mode = Mode::EscapeEnd;
    return p;
}

const CssScanner::Byte* CssScanner::step_comment(const Byte* p, const Byte* end)
{
    const void* star = std::memchr(p, '*', static_cast<std::size_t>(end - p));
    if (star == nullptr)
        return end;
    mode = Mode::CommentStar;
    return static_cast<const Byte*>(star) + 1;
}

void CssScanner::begin_string(Byte quoteChar, const Byte* after)
{
    pendingKind = NameKind::Ident;
    if (importPending || in_image_set())
        begin_reference(ReferenceKind::Other, after);
    else
        referenceOpen = false;
    importPending = false;
    quote = quoteChar;
    mode = Mode::String;
}

void CssScanner::end_string()
{
    mode = Mode::Normal;
    if (!referenceOpen)
        return;
    if (referenceKind == ReferenceKind::QuotedUrl) {
        mode = Mode::AfterUrlString;
        return;
    }
    emit_reference();
}

const CssScanner::Byte* CssScanner::step_string(const Byte* p, const Byte* end)
{
    while (p < end) {
        const Byte* const run = p;
        while (p < end && !(class_of(*p) & C_STRING_STOP))
            ++p;
        append_run(run, p);
        if (p == end)
            return p;
        const Byte c = *p;
        if (c == quote) {
            span.end = offset_of(p);
            end_string();
            return p + 1;
        }
        if (c == '\\') {
            mode = Mode::StringBackslash;
            return p + 1;
        }
        if (class_of(c) & C_NEWLINE) {
            // An unescaped newline spoils the string; the newline itself
            // is then read as a blank.
            referenceOpen = false;
            mode = Mode::Normal;
            return p;
        }
        if (c == 0)
            append_replacement();
        else
            append(c); // the other quote
        ++p;
    }
    return p;
}

const CssScanner::Byte* CssScanner::step_url_body(const Byte* p, const Byte* end)
{
    while (p < end) {
        if (referenceData) {
            // The rest of a data: URL is skipped the way a bad URL is: both
            // end at the first ')' that no '\' escapes.
            mode = Mode::BadUrl;
            return p;
        }
        const Byte* const run = p;
        while (p < end && !(class_of(*p) & C_URL_STOP))
            ++p;
        if (p != run) {
            append_run(run, p);
            continue;
        }
        const Byte c = *p;
        if (c == ')') {
            span.end = offset_of(p);
            emit_reference();
            mode = Mode::Normal;
            return p + 1;
        }
        if (class_of(c) & C_BLANK) {
            span.end = offset_of(p);
            mode = Mode::UrlTrail;
            return p + 1;
        }
        if (c == '\\') {
            mode = Mode::UrlBackslash;
            return p + 1;
        }
        if (c == 0) {
            append_replacement();
            ++p;
            continue;
        }
        // A quote, '(' or control character: a bad URL.
        referenceOpen = false;
        mode = Mode::BadUrl;
        return p + 1;
    }
    return p;
}

const CssScanner::Byte* CssScanner::step_bad_url(const Byte* p, const Byte* end)
{
    // One pass over both stops: searching for each on its own could read
    // the rest of a piece again after every escape.
    while (p < end && *p != ')' && *p != '\\')
        ++p;
    if (p == end)
        return p;
    mode = *p == ')' ? Mode::Normal : Mode::BadUrlEscape;
    return p + 1;
}

void CssScanner::open_paren(bool imageSet)
{
    importPending = false;
    pendingKind = NameKind::Ident;
    if (depth == UINT32_MAX)
        return;
    ++depth;
    if (depth < IMAGE_SET_DEPTHS) {
        const std::uint64_t bit = std::uint64_t { 1 } << depth;
        imageSetDepths = imageSet ? (imageSetDepths | bit) : (imageSetDepths & ~bit);
    }
}

void CssScanner::close_paren()
{
    importPending = false;
    pendingKind = NameKind::Ident;
    if (depth == 0)
        return;
    if (depth < IMAGE_SET_DEPTHS)
        imageSetDepths &= ~(std::uint64_t { 1 } << depth);
    --depth;
}

bool CssScanner::in_image_set() const
{
    return depth < IMAGE_SET_DEPTHS && ((imageSetDepths >> depth) & 1) != 0;
}

void CssScanner::put_escaped_byte(Byte c)
{
    switch (escapeTarget) {
    case Target::Name:
        put_name(c);
        break;
    case Target::Reference:
        if (c == 0)
            append_replacement();
        else
            append(c);
        break;
    case Target::Nowhere:
        break;
    }
}

void CssScanner::put_code_point(std::uint32_t codePoint)
{
    if (codePoint == 0 || codePoint > MAX_CODE_POINT
        || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        codePoint = REPLACEMENT;
    switch (escapeTarget) {
    case Target::Name:
        // Only ASCII names matter; any other character spoils the match.
        put_name(codePoint < 0x80 ? static_cast<Byte>(codePoint) : Byte { 0x80 });
        return;
    case Target::Nowhere:
        return;
    case Target::Reference:
        break;
    }
    if (codePoint < 0x80) {
        append(static_cast<Byte>(codePoint));
    } else if (codePoint < 0x800) {
        append(static_cast<Byte>(0xC0 | (codePoint >> 6)));
        append(static_cast<Byte>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        append(static_cast<Byte>(0xE0 | (codePoint >> 12)));
        append(static_cast<Byte>(0x80 | ((codePoint >> 6) & 0x3F)));
        append(static_cast<Byte>(0x80 | (codePoint & 0x3F)));
    } else {
        append(static_cast<Byte>(0xF0 | (codePoint >> 18)));
        append(static_cast<Byte>(0x80 | ((codePoint >> 12) & 0x3F)));
        append(static_cast<Byte>(0x80 | ((codePoint >> 6) & 0x3F)));
        append(static_cast<Byte>(0x80 | (codePoint & 0x3F)));
    }
}

void CssScanner::append_replacement()
{
    append(0xEF);
    append(0xBF);
    append(0xBD);
}

void CssScanner::begin_reference(ReferenceKind kind, const Byte* at)
{
    span.begin = offset_of(at);
    referenceOpen = true;
    referenceFull = false;
    referenceData = false;
    referenceLong = false;
    referenceKind = kind;
    referenceEnd = 0;
    reference.clear();
}

// Leading blanks are never kept; trailing ones are kept only within the
// limit and cut when the reference is reported, so a reference of exactly
// MAX_URL_LENGTH characters followed by blanks is still complete.
void CssScanner::append(Byte c)
{
    if (!collecting())
        return;
    const bool blank = (class_of(c) & C_BLANK) != 0;
    if (blank && reference.empty())
        return;
    if (reference.size() == MAX_URL_LENGTH) {
        if (!blank) {
            referenceLong = true;
            referenceFull = true;
        }
        return;
    }
    reference.push_back(static_cast<char>(c));
    if (!blank)
        referenceEnd = reference.size();
    if (reference.size() == DATA_SCHEME.size() && equals_ignore_case(reference, DATA_SCHEME)) {
        referenceData = true;
        referenceFull = true;
    }
}

// append() for a run of plain bytes, in bulk.
void CssScanner::append_run(const Byte* from, const Byte* to)
{
    if (!collecting())
        return;
    if (reference.empty()) {
        while (from < to && (class_of(*from) & C_BLANK))
            ++from;
        if (from == to)
            return;
    }
    const std::size_t before = reference.size();
    const std::size_t count
        = std::min(MAX_URL_LENGTH - before, static_cast<std::size_t>(to - from));
    reference.append(reinterpret_cast<const char*>(from), count);
    for (std::size_t at = reference.size(); at > before; --at) {
        if (!(class_of(static_cast<Byte>(reference[at - 1])) & C_BLANK)) {
            referenceEnd = at;
            break;
        }
    }
    if (before < DATA_SCHEME.size() && reference.size() >= DATA_SCHEME.size()
        && starts_with_ignore_case(reference, DATA_SCHEME)) {
        referenceData = true;
        referenceFull = true;
        return;
    }
    // Past the limit only whether a non-blank follows matters.
    for (from += count; from < to; ++from) {
        if (!(class_of(*from) & C_BLANK)) {
            referenceLong = true;
            referenceFull = true;
            return;
        }
    }
}

void CssScanner::emit_reference()
{
    if (!referenceOpen)
        return;
    referenceOpen = false;
    if (referenceData)
        return;
    if (referenceLong) {
        sink(reference, false);
        return;
    }
    if (referenceEnd > 0)
        sink(std::string_view(reference).substr(0, referenceEnd), true);
}

} // namespace tamrix
