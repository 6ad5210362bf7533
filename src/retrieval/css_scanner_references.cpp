// The style sheet scanner's tokens that may hold a reference: strings
// (references after @import and inside image-set()) and url().
#include "base/utf8_encode.h"
#include "retrieval/css_char_class.h"
#include "retrieval/css_scanner.h"

namespace tamrix {

void CssScanner::begin_string(Byte quoteChar, const Byte* after)
{
    pendingKind = NameKind::IDENT;
    if (importPending || nesting.in_image_set())
        begin_reference(ReferenceKind::OTHER, after);
    else
        reference.drop();
    importPending = false;
    quote = quoteChar;
    mode = Mode::STRING;
}

void CssScanner::end_string()
{
    mode = Mode::NORMAL;
    if (!reference.is_open())
        return;
    if (referenceKind == ReferenceKind::QUOTED_URL) {
        mode = Mode::AFTER_URL_STRING;
        return;
    }
    reference.emit(sink);
}

const CssScanner::Byte* CssScanner::step_string(const Byte* p, const Byte* end)
{
    while (p < end) {
        const Byte* const run = p;
        while (p < end && !(css_class(*p) & CSS_STRING_STOP))
            ++p;
        reference.append_run(run, p);
        if (p == end)
            return p;
        const Byte c = *p;
        if (c == quote) {
            span.end = offset_of(p);
            end_string();
            return p + 1;
        }
        if (c == '\\') {
            mode = Mode::STRING_BACKSLASH;
            return p + 1;
        }
        if (css_class(c) & CSS_NEWLINE) {
            // An unescaped newline spoils the string; the newline itself
            // is then read as a blank.
            reference.drop();
            mode = Mode::NORMAL;
            return p;
        }
        if (c == 0)
            reference.append_code_point(UTF8_REPLACEMENT);
        else
            reference.append(c); // the other quote
        ++p;
    }
    return p;
}

const CssScanner::Byte* CssScanner::step_url_start(const Byte* p)
{
    if (css_class(*p) & CSS_BLANK)
        return p + 1;
    if (*p == '"' || *p == '\'') {
        // A quoted URL makes url( an ordinary function around a string.
        open_paren(false);
        begin_reference(ReferenceKind::QUOTED_URL, p + 1);
        quote = *p;
        mode = Mode::STRING;
        return p + 1;
    }
    begin_reference(ReferenceKind::OTHER, p);
    mode = Mode::URL_BODY;
    return p;
}

void CssScanner::begin_reference(ReferenceKind kind, const Byte* at)
{
    span.begin = offset_of(at);
    referenceKind = kind;
    reference.begin();
}

const CssScanner::Byte* CssScanner::step_url_body(const Byte* p, const Byte* end)
{
    while (p < end) {
        if (reference.is_data()) {
            // The rest of a data: URL is skipped the way a bad URL is: both
            // end at the first ')' that no '\' escapes.
            mode = Mode::BAD_URL;
            return p;
        }
        const Byte* const run = p;
        while (p < end && !(css_class(*p) & CSS_URL_STOP))
            ++p;
        if (p != run) {
            reference.append_run(run, p);
            continue;
        }
        const Byte c = *p;
        if (c == ')') {
            span.end = offset_of(p);
            reference.emit(sink);
            mode = Mode::NORMAL;
            return p + 1;
        }
        if (css_class(c) & CSS_BLANK) {
            span.end = offset_of(p);
            mode = Mode::URL_TRAIL;
            return p + 1;
        }
        if (c == '\\') {
            mode = Mode::URL_BACKSLASH;
            return p + 1;
        }
        if (c == 0) {
            reference.append_code_point(UTF8_REPLACEMENT);
            ++p;
            continue;
        }
        // A quote, '(' or control character: a bad URL.
        reference.drop();
        mode = Mode::BAD_URL;
        return p + 1;
    }
    return p;
}

const CssScanner::Byte* CssScanner::step_url_trail(const Byte* p)
{
    if (css_class(*p) & CSS_BLANK)
        return p + 1;
    if (*p == ')') {
        reference.emit(sink);
        mode = Mode::NORMAL;
        return p + 1;
    }
    reference.drop();
    mode = Mode::BAD_URL;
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
    mode = *p == ')' ? Mode::NORMAL : Mode::BAD_URL_ESCAPE;
    return p + 1;
}

const CssScanner::Byte* CssScanner::step_bad_url_escape(const Byte* p)
{
    // Whatever follows the '\' cannot end the bad URL.
    mode = Mode::BAD_URL;
    return p + 1;
}

const CssScanner::Byte* CssScanner::step_after_url_string(const Byte* p)
{
    if (css_class(*p) & CSS_BLANK)
        return p + 1;
    if (*p == '/') {
        commentBack = Mode::AFTER_URL_STRING;
        mode = Mode::SLASH;
        return p + 1;
    }
    if (*p == ')')
        reference.emit(sink);
    // Anything else after the string: url() with more than a URL, which is
    // no reference. Either way the function goes on in NORMAL.
    reference.drop();
    mode = Mode::NORMAL;
    return p;
}

} // namespace tamrix
