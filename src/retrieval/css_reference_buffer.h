// The reference the style sheet scanner is collecting: its decoded text, kept
// up to MAX_URL_LENGTH bytes, and what decides how it is reported at its end:
// a data: URL or an empty one never, a longer one cut, any other whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tamrix {

// Holds at most MAX_URL_LENGTH bytes and allocates nothing once constructed.
class CssReferenceBuffer {
public:
    // As CssScanner::Sink: the text, and false when it was cut at the limit.
    using Sink = std::function<void(std::string_view reference, bool complete)>;

    CssReferenceBuffer();

    // Opens a new reference, forgetting whatever the last one held.
    void begin();

    // Closes the open reference without reporting it: it turned out to be
    // none (a bad URL, an unclosed string, url() with more than a URL).
    void drop() { isOpen = false; }

    // Forgets everything, as at construction.
    void reset();

    bool is_open() const { return isOpen; }

    // True once the text begins with "data:" (in any case): nothing more is
    // kept and it is never reported.
    bool is_data() const { return data; }

    // Adds one decoded byte. Leading blanks are never kept; trailing ones are
    // kept within the limit and cut when the reference is reported, so a
    // reference of exactly MAX_URL_LENGTH bytes followed by blanks is still
    // complete. Past the limit only whether a non-blank follows matters.
    // Nothing happens when no reference is open.
    void append(unsigned char c);

    // append() for each byte of [from, to), in bulk.
    void append_run(const unsigned char* from, const unsigned char* to);

    // append() for each byte of the UTF-8 form of codePoint.
    void append_code_point(std::uint32_t codePoint);

    // Closes the open reference and hands it to sink, unless it is a data:
    // URL or holds only blanks. Nothing happens when none is open.
    void emit(const Sink& sink);

private:
    bool collecting() const { return isOpen && !full; }

    std::string text;
    std::size_t textEnd = 0; // length up to its last non-blank
    bool isOpen = false;
    bool full = false; // nothing more is kept: data: URL or too long
    bool data = false;
    bool tooLong = false;
};

} // namespace tamrix
