// Follows the tokenization of CSS Syntax Level 3 wherever it moves the
// boundaries of strings, comments, names and url() tokens; everything else
// is skipped as fast as a table lookup allows. Each mode consumes what it
// can of a piece and leaves the next mode to pick up, so a piece may end
// anywhere, even inside an escape or between the CR and LF of a newline.
#include "retrieval/css_scanner.h"

#include <cstring>
#include <utility>

#include "retrieval/css_char_class.h"

namespace tamrix {

CssScanner::CssScanner(Sink sinkFunction)
    : sink(std::move(sinkFunction))
{ }

void CssScanner::reset()
{
    mode = Mode::NORMAL;
    escapeBack = Mode::NORMAL;
    commentBack = Mode::NORMAL;
    escapeTarget = Target::NOWHERE;
    escapeValue = 0;
    escapeDigits = 0;
    skipLf = false;
    pendingKind = NameKind::IDENT;
    nameKind = NameKind::IDENT;
    name.clear();
    importPending = false;
    nesting.clear();
    quote = '"';
    referenceKind = ReferenceKind::OTHER;
    reference.reset();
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
            p = skip_lf(p);
            continue;
        }
        switch (mode) {
        case Mode::NORMAL:
            p = step_normal(p, end);
            break;
        case Mode::NAME:
            p = step_name(p, end);
            break;
        case Mode::BACKSLASH:
            p = step_backslash(p);
            break;
        case Mode::NAME_BACKSLASH:
            p = step_name_backslash(p);
            break;
        case Mode::ESCAPE_HEX:
            p = step_escape_hex(p, end);
            break;
        case Mode::ESCAPE_END:
            p = step_escape_end(p);
            break;
        case Mode::SLASH:
            p = step_slash(p);
            break;
        case Mode::COMMENT:
            p = step_comment(p, end);
            break;
        case Mode::COMMENT_STAR:
            p = step_comment_star(p);
            break;
        case Mode::STRING:
            p = step_string(p, end);
            break;
        case Mode::STRING_BACKSLASH:
            p = step_string_backslash(p);
            break;
        case Mode::URL_START:
            p = step_url_start(p);
            break;
        case Mode::URL_BODY:
            p = step_url_body(p, end);
            break;
        case Mode::URL_BACKSLASH:
            p = step_url_backslash(p);
            break;
        case Mode::URL_TRAIL:
            p = step_url_trail(p);
            break;
        case Mode::BAD_URL:
            p = step_bad_url(p, end);
            break;
        case Mode::BAD_URL_ESCAPE:
            p = step_bad_url_escape(p);
            break;
        case Mode::AFTER_URL_STRING:
            p = step_after_url_string(p);
            break;
        }
    }
    pieceOffset += text.size();
}

// A CR just ended an escape or an escaped newline: an LF right after belongs
// to it, whichever piece it comes in.
const CssScanner::Byte* CssScanner::skip_lf(const Byte* p)
{
    skipLf = false;
    return *p == '\n' ? p + 1 : p;
}

const CssScanner::Byte* CssScanner::step_normal(const Byte* p, const Byte* end)
{
    while (p < end) {
        const Byte c = *p;
        const std::uint8_t k = css_class(c);
        // Names and strings are most of a sheet: they are read here rather
        // than one dispatch each away.
        if (k & CSS_NAME) {
            start_name();
            mode = Mode::NAME;
            if (!(k & CSS_KEY_START)) {
                // A name whose first character is none of the names that
                // matter cannot become one: only its end is looked for.
                name.spoil();
                while (p < end && (css_class(*p) & CSS_NAME))
                    ++p;
                if (p == end)
                    return p;
                if (*p == '\\') {
                    mode = Mode::NAME_BACKSLASH;
                    return p + 1;
                }
                mode = Mode::NORMAL;
                continue;
            }
            p = step_name(p, end);
            if (mode != Mode::NORMAL)
                return p;
            continue;
        }
        switch (c) {
        case '\\':
            mode = Mode::BACKSLASH;
            return p + 1;
        case '"':
        case '\'':
            begin_string(c, p + 1);
            p = step_string(p + 1, end);
            if (mode != Mode::NORMAL)
                return p;
            continue;
        case '/':
            pendingKind = NameKind::IDENT;
            commentBack = Mode::NORMAL;
            mode = Mode::SLASH;
            return p + 1;
        case '(':
            open_paren(false);
            break;
        case ')':
            close_paren();
            break;
        case '#':
            pendingKind = NameKind::HASH;
            importPending = false;
            ++p;
            continue;
        case '@':
            pendingKind = NameKind::AT;
            importPending = false;
            ++p;
            continue;
        default:
            if (!(k & CSS_BLANK))
                importPending = false;
            break;
        }
        pendingKind = NameKind::IDENT;
        ++p;
    }
    return p;
}

const CssScanner::Byte* CssScanner::step_name(const Byte* p, const Byte* end)
{
    const Byte* const run = p;
    while (p < end && (css_class(*p) & CSS_NAME))
        ++p;
    name.put_run(run, p);
    if (p == end)
        return p;
    if (*p == '\\') {
        mode = Mode::NAME_BACKSLASH;
        return p + 1;
    }
    return end_name(p);
}

// The name has ended before *p, which is looked at again in NORMAL unless it
// is the '(' of a function that matters.
const CssScanner::Byte* CssScanner::end_name(const Byte* p)
{
    mode = Mode::NORMAL;
    if (nameKind == NameKind::IDENT && *p == '(') {
        if (name.is("url")) {
            mode = Mode::URL_START;
            return p + 1;
        }
        if (name.is("image-set") || name.is("-webkit-image-set")) {
            open_paren(true);
            return p + 1;
        }
    }
    if (nameKind == NameKind::AT && name.is("import"))
        importPending = true;
    return p;
}

void CssScanner::start_name()
{
    nameKind = pendingKind;
    pendingKind = NameKind::IDENT;
    name.clear();
    importPending = false;
}

const CssScanner::Byte* CssScanner::step_slash(const Byte* p)
{
    if (*p == '*') {
        mode = Mode::COMMENT;
        return p + 1;
    }
    // A '/' of its own: inside url("..." it spoils the reference.
    if (commentBack == Mode::AFTER_URL_STRING)
        reference.drop();
    importPending = false;
    pendingKind = NameKind::IDENT;
    mode = Mode::NORMAL;
    return p;
}

const CssScanner::Byte* CssScanner::step_comment(const Byte* p, const Byte* end)
{
    const void* star = std::memchr(p, '*', static_cast<std::size_t>(end - p));
    if (star == nullptr)
        return end;
    mode = Mode::COMMENT_STAR;
    return static_cast<const Byte*>(star) + 1;
}

const CssScanner::Byte* CssScanner::step_comment_star(const Byte* p)
{
    if (*p == '/')
        mode = commentBack;
    else if (*p != '*')
        mode = Mode::COMMENT;
    return p + 1;
}

void CssScanner::open_paren(bool imageSet)
{
    importPending = false;
    pendingKind = NameKind::IDENT;
    nesting.open(imageSet);
}

void CssScanner::close_paren()
{
    importPending = false;
    pendingKind = NameKind::IDENT;
    nesting.close();
}

} // namespace tamrix
