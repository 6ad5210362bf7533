// The style sheet scanner: finds the URL references in CSS text (url()
// values, @import strings, the strings of image-set()) while the text
// arrives in pieces split anywhere. A tokenizer reduced to what decides
// where references begin and end; it builds no style sheet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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
        Normal, // between tokens
        Name, // inside an identifier, at-keyword, hash or number
        Backslash, // '\' between tokens: an escape starting a name, or a lone '\'
        NameBackslash, // '\' inside a name
        EscapeHex, // hexadecimal digits of an escape
        EscapeEnd, // after them: one blank may follow and belongs to the escape
        Slash, // '/' that may open a comment
        Comment,
        CommentStar, // '*' inside a comment
        String,
        StringBackslash,
        UrlStart, // after "url(": blanks, then a quote or an unquoted URL
        UrlBody, // an unquoted URL
        UrlBackslash,
        UrlTrail, // blanks after an unquoted URL: only ')' may follow
        BadUrl, // a malformed unquoted URL, skipped to its ')'
        BadUrlEscape,
        AfterUrlString, // url("..."  waiting for ')'
    };

    // What a '#' or '@' makes of a name that follows at once.
    enum class NameKind : std::uint8_t { Ident, Hash, At };

    // Where the character of an escape goes.
    enum class Target : std::uint8_t { Nowhere, Name, Reference };

    enum class ReferenceKind : std::uint8_t { Other, QuotedUrl };

    // "-webkit-image-set", the longest name that matters.
    static constexpr std::size_t NAME_KEPT = 17;

    // Parentheses nested deeper than this are counted but cannot be
    // image-set() arguments.
    static constexpr std::uint32_t IMAGE_SET_DEPTHS = 64;

    using Byte = unsigned char;

    const Byte* step_normal(const Byte* p, const Byte* end);
    const Byte* step_name(const Byte* p, const Byte* end);
    const Byte* end_name(const Byte* p);
    const Byte* begin_escape(const Byte* p, Target target, Mode back);
    const Byte* step_escape_hex(const Byte* p, const Byte* end);
    const Byte* step_comment(const Byte* p, const Byte* end);
    const Byte* step_string(const Byte* p, const Byte* end);
    const Byte* step_url_body(const Byte* p, const Byte* end);
    const Byte* step_bad_url(const Byte* p, const Byte* end);

    void start_name();
    void put_name(Byte c);
    bool name_is(std::string_view lowerName) const;
    void begin_string(Byte quoteChar, const Byte* after);
    void end_string();
    void open_paren(bool imageSet);
    void close_paren();
    bool in_image_set() const;

    void put_escaped_byte(Byte c);
    void put_code_point(std::uint32_t codePoint);
    void begin_reference(ReferenceKind kind, const Byte* at);
    void append(Byte c);
    void append_run(const Byte* from, const Byte* to);
    void append_replacement();

    bool collecting() const { return referenceOpen && !referenceFull; }

    void emit_reference();

    // The offset of p, a pointer into the piece being fed.
    std::uint64_t offset_of(const Byte* p) const
    {
        return pieceOffset + static_cast<std::uint64_t>(p - pieceBegin);
    }

    Sink sink;
    Mode mode = Mode::Normal;
    Mode escapeBack = Mode::Normal; // where an escape returns to
    Mode commentBack = Mode::Normal; // where a comment returns to
    Target escapeTarget = Target::Nowhere;
    std::uint32_t escapeValue = 0;
    std::uint8_t escapeDigits = 0;
    bool skipLf = false; // a CR just ended an escape: an LF right after is part of it

    NameKind pendingKind = NameKind::Ident; // set by '#' or '@' for the next character only
    NameKind nameKind = NameKind::Ident;
    char nameText[NAME_KEPT] = {};
    std::uint8_t nameLength = 0;
    bool nameLong = false;
    bool importPending = false; // "@import" seen, only blanks and comments since

    std::uint32_t depth = 0; // open parentheses and functions
    std::uint64_t imageSetDepths = 0; // bit n: the function at depth n is image-set()

    Byte quote = '"';
    bool referenceOpen = false;
    bool referenceFull = false; // nothing more is kept: data: URL or too long
    bool referenceData = false;
    bool referenceLong = false;
    ReferenceKind referenceKind = ReferenceKind::Other;
    std::size_t referenceEnd = 0; // length up to its last non-blank
    std::string reference;

    const Byte* pieceBegin = nullptr; // the piece being fed
    std::uint64_t pieceOffset = 0; // of its first byte
    SourceSpan span; // of the open reference
};

} // namespace tamrix
