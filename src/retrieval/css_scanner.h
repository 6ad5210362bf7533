// The style sheet scanner: finds the URL references in CSS text (url()
// values, @import strings, the strings of image-set()) while the text
// arrives in pieces split anywhere. A tokenizer reduced to what decides
// where references begin and end; it builds no style sheet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "retrieval/css_name_head.h"
#include "retrieval/css_nesting.h"
#include "retrieval/css_reference_buffer.h"

namespace tamrix {

// Whatever the input, the scanner holds at most MAX_URL_LENGTH bytes of an
// open reference plus this fixed state, and allocates nothing while it scans
// once its buffer is reserved (at construction). Not for use from two threads
// at once; the sink must not call back into the scanner that called it.
class CssScanner {
public:
    // reference: the URL text as written (escapes decoded, surrounding blanks
    // removed). complete is false when the reference was longer than
    // MAX_URL_LENGTH (settings/limits.h): then reference holds its first
    // MAX_URL_LENGTH characters, and the caller drops it. Empty references and
    // data: URLs are never reported. reference is valid during the call only.
    using Sink = std::function<void(std::string_view reference, bool complete)>;

    // Byte offsets [begin, end) in the text fed since construction, reset() or
    // finish().
    struct SourceSpan {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };

    explicit CssScanner(Sink sink);

    // During a sink call: where the reported reference is written, as it is
    // written (escapes and blanks inside it included). For a string, from just
    // after its opening quote to its closing quote; for an unquoted url(), from
    // its first non-blank character to the end of its body, before any
    // trailing blanks and the ')'. Lets a caller put another text in its place.
    SourceSpan reference_span() const { return span; }

    // Any split of a text into pieces yields the same references, reported in
    // the order they end in the text.
    void feed(std::string_view text);

    // End of the text: a reference still open (a string, url( or url("..."
    // without its end) is dropped. The scanner is then ready for a new text.
    void finish();

    // Forgets all state without reporting anything (a new STYLE element
    // begins).
    void reset();

private:
    enum class Mode : std::uint8_t {
        NORMAL, // between tokens
        NAME, // inside an identifier, at-keyword, hash or number
        BACKSLASH, // '\' between tokens: an escape starting a name, or a lone '\'
        NAME_BACKSLASH, // '\' inside a name
        ESCAPE_HEX, // hexadecimal digits of an escape
        ESCAPE_END, // after them: one blank may follow and belongs to the escape
        SLASH, // '/' that may open a comment
        COMMENT,
        COMMENT_STAR, // '*' inside a comment
        STRING,
        STRING_BACKSLASH,
        URL_START, // after "url(": blanks, then a quote or an unquoted URL
        URL_BODY, // an unquoted URL
        URL_BACKSLASH,
        URL_TRAIL, // blanks after an unquoted URL: only ')' may follow
        BAD_URL, // a malformed unquoted URL, skipped to its ')'
        BAD_URL_ESCAPE,
        AFTER_URL_STRING, // url("..."  waiting for ')'
    };

    // What a '#' or '@' makes of a name that follows at once.
    enum class NameKind : std::uint8_t { IDENT, HASH, AT };

    // Where the character of an escape goes.
    enum class Target : std::uint8_t { NOWHERE, NAME, REFERENCE };

    enum class ReferenceKind : std::uint8_t { OTHER, QUOTED_URL };

    using Byte = unsigned char;

    // One step function per mode: each consumes what it can of [p, end),
    // sets the next mode and returns where that mode picks up. Those that
    // look at one byte only take no end; p < end on every call.

    // Between tokens, names and comments (css_scanner.cpp).
    const Byte* skip_lf(const Byte* p);
    const Byte* step_normal(const Byte* p, const Byte* end);
    const Byte* step_name(const Byte* p, const Byte* end);
    const Byte* end_name(const Byte* p);
    void start_name();
    const Byte* step_slash(const Byte* p);
    const Byte* step_comment(const Byte* p, const Byte* end);
    const Byte* step_comment_star(const Byte* p);
    void open_paren(bool imageSet);
    void close_paren();

    // Escapes (css_scanner_escapes.cpp).
    const Byte* step_backslash(const Byte* p);
    const Byte* step_name_backslash(const Byte* p);
    const Byte* step_string_backslash(const Byte* p);
    const Byte* step_url_backslash(const Byte* p);
    const Byte* begin_escape(const Byte* p, Target target, Mode back);
    const Byte* step_escape_hex(const Byte* p, const Byte* end);
    const Byte* step_escape_end(const Byte* p);
    void put_escaped_byte(Byte c);
    void put_code_point(std::uint32_t codePoint);

    // Strings and url() (css_scanner_references.cpp).
    void begin_string(Byte quoteChar, const Byte* after);
    const Byte* step_string(const Byte* p, const Byte* end);
    void end_string();
    const Byte* step_url_start(const Byte* p);
    void begin_reference(ReferenceKind kind, const Byte* at);
    const Byte* step_url_body(const Byte* p, const Byte* end);
    const Byte* step_url_trail(const Byte* p);
    const Byte* step_bad_url(const Byte* p, const Byte* end);
    const Byte* step_bad_url_escape(const Byte* p);
    const Byte* step_after_url_string(const Byte* p);

    // The offset of p, a pointer into the piece being fed.
    std::uint64_t offset_of(const Byte* p) const
    {
        return pieceOffset + static_cast<std::uint64_t>(p - pieceBegin);
    }

    Sink sink;
    Mode mode = Mode::NORMAL;
    Mode escapeBack = Mode::NORMAL; // where an escape returns to
    Mode commentBack = Mode::NORMAL; // where a comment returns to
    Target escapeTarget = Target::NOWHERE;
    std::uint32_t escapeValue = 0;
    std::uint8_t escapeDigits = 0;
    bool skipLf = false; // a CR just ended an escape: an LF right after is part of it

    NameKind pendingKind = NameKind::IDENT; // set by '#' or '@' for the next character only
    NameKind nameKind = NameKind::IDENT;
    CssNameHead name;
    bool importPending = false; // "@import" seen, only blanks and comments since

    CssNesting nesting;

    Byte quote = '"';
    ReferenceKind referenceKind = ReferenceKind::OTHER;
    CssReferenceBuffer reference;

    const Byte* pieceBegin = nullptr; // the piece being fed
    std::uint64_t pieceOffset = 0; // of its first byte
    SourceSpan span; // of the open reference
};

} // namespace tamrix
