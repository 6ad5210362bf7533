// The scanner finds the references and where each is written; the rewriter
// copies the sheet up to each span it replaces and puts the new URL there,
// escaped so that the scanner (and a browser) reads back exactly that URL.
#include "export/css_rewriter.h"

#include "retrieval/css_scanner.h"

namespace tamrix {

namespace {

void append_hex_escape(unsigned char c, std::string& out)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    out.push_back('\\');
    if (c >= 0x10)
        out.push_back(DIGITS[c >> 4]);
    out.push_back(DIGITS[c & 0x0F]);
    // Ends the escape, so that a hex digit or blank after it stays a
    // character of its own.
    out.push_back(' ');
}

// '<' is escaped too: in a STYLE element a URL holding "</style" would end
// the element.
void append_string_text(std::string_view url, std::string& out)
{
    for (const char c : url) {
        switch (c) {
        case '"':
        case '\'':
        case '\\':
            out.push_back('\\');
            out.push_back(c);
            break;
        case '\n':
        case '\r':
        case '\f':
        case '<':
            append_hex_escape(static_cast<unsigned char>(c), out);
            break;
        default:
            out.push_back(c);
            break;
        }
    }
}

bool stops_unquoted_url(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == '\'' || c == '(' || c == ')'
        || c == '\\' || c == '<';
}

void append_unquoted_url(std::string_view url, std::string& out)
{
    for (const char c : url) {
        if (stops_unquoted_url(static_cast<unsigned char>(c)))
            append_hex_escape(static_cast<unsigned char>(c), out);
        else
            out.push_back(c);
    }
}

// One pass over one sheet. The sheet is fed whole, so the scanner's offsets
// are offsets into it, and references arrive in the order they are written.
class CssRewrite {
public:
    CssRewrite(std::string_view text, const ReferenceMap& referenceMap, std::string& output)
        : sheet(text)
        , map(referenceMap)
        , out(output)
        , scanner([this](std::string_view reference, bool complete) { take(reference, complete); })
    { }

    std::size_t run()
    {
        scanner.feed(sheet);
        scanner.finish();
        out.append(sheet.substr(copied));
        return replaced;
    }

private:
    void take(std::string_view reference, bool complete)
    {
        if (!complete)
            return;
        replacement.clear();
        if (!map(reference, ReferenceRole::FILE, replacement))
            return;
        const CssScanner::SourceSpan span = scanner.reference_span();
        const auto begin = static_cast<std::size_t>(span.begin);
        const auto end = static_cast<std::size_t>(span.end);
        out.append(sheet.substr(copied, begin - copied));
        // A string's span starts right after its quote; an unquoted URL's
        // after '(' or a blank.
        const char before = sheet[begin - 1];
        if (before == '"' || before == '\'')
            append_string_text(replacement, out);
        else
            append_unquoted_url(replacement, out);
        copied = end;
        ++replaced;
    }

    std::string_view sheet;
    const ReferenceMap& map;
    std::string& out;
    CssScanner scanner;
    std::string replacement;
    std::size_t copied = 0;
    std::size_t replaced = 0;
};

} // namespace

std::size_t rewrite_css(std::string_view sheet, const ReferenceMap& map, std::string& out)
{
    return CssRewrite(sheet, map, out).run();
}

} // namespace tamrix
