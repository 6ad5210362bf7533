// A tag reader that decides where tags, attributes and values begin and end
// the way a browser's tokenizer does (attributes in pairs, quotes that hide
// '>', comments and script text that hold no tags) and builds nothing else.
// The page is copied as it came up to each value it replaces: a value that
// keeps its reference is never decoded and written back.
#include "export/html_rewriter.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/percent_escape.h"
#include "export/css_rewriter.h"
#include "retrieval/page_parts.h"
#include "retrieval/srcset.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

// Blanks inside tags, as HTML defines them.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

enum class ValueKind : std::uint8_t { FILE, FOLDER, SRCSET, STYLE };

struct ReferenceAttribute {
    std::string_view tag;
    std::string_view attribute;
    ValueKind kind = ValueKind::FILE;
};

// The tags the copy follows links, images, applets and page parts from.
constexpr ReferenceAttribute REFERENCE_ATTRIBUTES[] = {
    { "a", "href" },
    { "area", "href" },
    { "link", "href" },
    { "img", "src" },
    { "img", "srcset", ValueKind::SRCSET },
    { "body", "background" },
    { "frame", "src" },
    { "iframe", "src" },
    { "embed", "src" },
    { "applet", "codebase", ValueKind::FOLDER },
    { "script", "src" },
    { "source", "src" },
    { "source", "srcset", ValueKind::SRCSET },
    { "video", "src" },
    { "video", "poster" },
    { "audio", "src" },
    { "track", "src" },
    { "input", "src" },
    { "object", "data" },
};

// style, and the references of one tag.
constexpr std::size_t MAX_WANTED = 3;

constexpr bool fits_wanted()
{
    for (const ReferenceAttribute& one : REFERENCE_ATTRIBUTES) {
        std::size_t count = 1;
        for (const ReferenceAttribute& other : REFERENCE_ATTRIBUTES)
            count += other.tag == one.tag ? 1u : 0u;
        if (count > MAX_WANTED)
            return false;
    }
    return true;
}

static_assert(fits_wanted(), "a tag with more references than MAX_WANTED holds");

// One attribute of a tag, as offsets into the page.
struct Attribute {
    std::size_t blanksBegin = 0; // the blanks right before its name
    std::size_t nameBegin = 0;
    std::size_t nameEnd = 0;
    std::size_t valueBegin = 0; // the value's own bytes, quotes left out
    std::size_t valueEnd = 0;
    std::size_t end = 0; // after its value and closing quote
    char quote = 0; // '"' or '\'', or 0 when unquoted
    bool hasValue = false;
};

// A srcset URL runs to the next blank, and commas at either end of it would
// be read as the list's: those are written percent-escaped.
void append_srcset_url(std::string_view url, std::string& out)
{
    std::size_t first = 0;
    while (first < url.size() && url[first] == ',')
        ++first;
    std::size_t last = url.size();
    while (last > first && url[last - 1] == ',')
        --last;
    for (std::size_t at = 0; at < url.size(); ++at) {
        const char c = url[at];
        if (is_blank(c) || at < first || at >= last)
            append_percent_escape(static_cast<unsigned char>(c), out);
        else
            out.push_back(c);
    }
}

class PageRewrite {
public:
    PageRewrite(std::string_view text, const ReferenceMap& referenceMap, std::string& output)
        : page(text)
        , map(referenceMap)
        , out(output)
    { }

    std::size_t run()
    {
        const std::size_t size = page.size();
        std::size_t at = 0;
        while (at < size) {
            const std::size_t open = page.find('<', at);
            if (open == NONE || open + 1 == size)
                break;
            const std::size_t next = open + 1;
            const char c = page[next];
            if (c == '!') {
                at = declaration_end(open);
            } else if (c == '?') {
                at = after_gt(next);
            } else if (c == '/') {
                // An end tag is read like a start tag, to find its end.
                at = next + 1 < size && is_letter(page[next + 1])
                    ? read_attributes(tag_name_end(next + 1))
                    : after_gt(next);
            } else if (is_letter(c)) {
                at = start_tag(next);
            } else {
                at = next; // a '<' of the text
            }
            if (at == NONE)
                break; // the rest of the page is one open tag or comment
        }
        out.append(page.substr(copied));
        return count;
    }

private:
    // Reads the start tag whose name begins at nameBegin, rewrites it, and
    // passes over a SCRIPT element's text or rewrites a STYLE element's.
    std::size_t start_tag(std::size_t nameBegin)
    {
        const std::size_t nameEnd = tag_name_end(nameBegin);
        const std::size_t end = read_attributes(nameEnd);
        if (end == NONE)
            return NONE;
        const std::string_view name = page.substr(nameBegin, nameEnd - nameBegin);
        rewrite_attributes(name);
        if (equals_ignore_case(name, "script"))
            return raw_text_end(end, "script");
        if (equals_ignore_case(name, "style")) {
            const std::size_t stop = raw_text_end(end, "style");
            rewrite_sheet(end, stop);
            return stop;
        }
        return end;
    }

    std::size_t tag_name_end(std::size_t at) const
    {
        while (at < page.size() && !is_blank(page[at]) && page[at] != '/' && page[at] != '>')
            ++at;
        return at;
    }

    std::size_t after_gt(std::size_t from) const
    {
        const std::size_t gt = page.find('>', from);
        return gt == NONE ? NONE : gt + 1;
    }

    // "<!--" opens a comment that "-->" or "--!>" ends, even right away as in
    // "<!-->"; any other "<!" (DOCTYPE among them) ends at the next '>'.
    std::size_t declaration_end(std::size_t open) const
    {
        if (page.compare(open, 4, "<!--") != 0)
            return after_gt(open + 2);
        std::size_t from = open + 2;
        for (;;) {
            const std::size_t dashes = page.find("--", from);
            if (dashes == NONE)
                return NONE;
            const std::size_t at = dashes + 2;
            if (at < page.size() && page[at] == '>')
                return at + 1;
            if (page.compare(at, 2, "!>") == 0)
                return at + 2;
            from = dashes + 1;
        }
    }

    // Where the element's text from `from` ends: at "</name" followed by
    // what may end a tag name, in any letter case.
    std::size_t raw_text_end(std::size_t from, std::string_view name) const
    {
        for (;;) {
            const std::size_t open = page.find("</", from);
            if (open == NONE)
                return page.size();
            const std::size_t after = open + 2 + name.size();
            if (starts_with_ignore_case(page.substr(open + 2), name)
                && (after == page.size() || is_blank(page[after]) || page[after] == '/'
                    || page[after] == '>'))
                return open;
            from = open + 2;
        }
    }

    // Reads attributes from `at` to the end of the tag; returns the offset
    // after its '>', or NONE when the page ends first.
    std::size_t read_attributes(std::size_t at)
    {
        attributes.clear();
        const std::size_t size = page.size();
        for (;;) {
            std::size_t blanks = at;
            while (at < size && (is_blank(page[at]) || page[at] == '/')) {
                if (page[at] == '/')
                    blanks = at + 1;
                ++at;
            }
            if (at == size)
                return NONE;
            if (page[at] == '>')
                return at + 1;
            Attribute attribute;
            attribute.blanksBegin = blanks;
            attribute.nameBegin = at++; // a name may begin with '='
            while (at < size && !is_blank(page[at]) && page[at] != '/' && page[at] != '>'
                && page[at] != '=')
                ++at;
            attribute.nameEnd = at;
            std::size_t after = at;
            while (after < size && is_blank(page[after]))
                ++after;
            if (after < size && page[after] == '=') {
                at = after + 1;
                while (at < size && is_blank(page[at]))
                    ++at;
                if (at == size)
                    return NONE;
                const char c = page[at];
                if (c == '"' || c == '\'') {
                    const std::size_t close = page.find(c, at + 1);
                    if (close == NONE)
                        return NONE;
                    attribute.quote = c;
                    attribute.valueBegin = at + 1;
                    attribute.valueEnd = close;
                    attribute.hasValue = true;
                    at = close + 1;
                } else if (c != '>') {
                    attribute.valueBegin = at;
                    while (at < size && !is_blank(page[at]) && page[at] != '>')
                        ++at;
                    attribute.valueEnd = at;
                    attribute.hasValue = true;
                }
            }
            attribute.end = at;
            attributes.push_back(attribute);
        }
    }

    struct Wanted {
        std::string_view name;
        ValueKind kind;
    };

    void rewrite_attributes(std::string_view tag)
    {
        std::array<Wanted, MAX_WANTED> wanted {};
        std::size_t wantedCount = 0;
        wanted[wantedCount++] = { "style", ValueKind::STYLE };
        for (const ReferenceAttribute& reference : REFERENCE_ATTRIBUTES) {
            if (equals_ignore_case(tag, reference.tag))
                wanted[wantedCount++] = { reference.attribute, reference.kind };
        }
        const bool base = equals_ignore_case(tag, "base");
        bool baseRemoved = false;
        unsigned seen = 0; // bits by wanted: the first of a name counts
        for (const Attribute& attribute : attributes) {
            const std::string_view name
                = page.substr(attribute.nameBegin, attribute.nameEnd - attribute.nameBegin);
            if (base && equals_ignore_case(name, "href")) {
                // Every href goes: with the first gone, a second one would
                // be the base.
                remove(attribute);
                baseRemoved = true;
                continue;
            }
            for (std::size_t i = 0; i < wantedCount; ++i) {
                if (!equals_ignore_case(name, wanted[i].name))
                    continue;
                if ((seen & (1u << i)) == 0 && attribute.hasValue)
                    rewrite_value(attribute, wanted[i].kind);
                seen |= 1u << i;
                break;
            }
        }
        if (baseRemoved)
            ++count;
    }

    void rewrite_value(const Attribute& attribute, ValueKind kind)
    {
        decoded.clear();
        decode_character_references(
            page.substr(attribute.valueBegin, attribute.valueEnd - attribute.valueBegin), decoded);
        switch (kind) {
        case ValueKind::FILE:
        case ValueKind::FOLDER:
            replacement.clear();
            if (!map(decoded,
                    kind == ValueKind::FOLDER ? ReferenceRole::FOLDER : ReferenceRole::FILE,
                    replacement))
                return;
            write_value(attribute, replacement);
            ++count;
            return;
        case ValueKind::SRCSET:
            rewrite_srcset(attribute);
            return;
        case ValueKind::STYLE: {
            rebuilt.clear();
            const std::size_t replaced = rewrite_css(decoded, map, rebuilt);
            if (replaced == 0)
                return;
            write_value(attribute, rebuilt);
            count += replaced;
            return;
        }
        }
    }

    // The decoded list is rebuilt with the replaced URLs in place and
    // written whole.
    void rewrite_srcset(const Attribute& attribute)
    {
        rebuilt.clear();
        std::size_t done = 0;
        std::size_t replaced = 0;
        for_each_srcset_url(decoded, [&](std::string_view url) {
            replacement.clear();
            if (!map(url, ReferenceRole::FILE, replacement))
                return;
            const auto offset = static_cast<std::size_t>(url.data() - decoded.data());
            rebuilt.append(decoded, done, offset - done);
            append_srcset_url(replacement, rebuilt);
            done = offset + url.size();
            ++replaced;
        });
        if (replaced == 0)
            return;
        rebuilt.append(decoded, done);
        write_value(attribute, rebuilt);
        count += replaced;
    }

    void rewrite_sheet(std::size_t begin, std::size_t end)
    {
        out.append(page.substr(copied, begin - copied));
        count += rewrite_css(page.substr(begin, end - begin), map, out);
        copied = end;
    }

    // An unquoted value is written in double quotes, whatever it holds.
    void write_value(const Attribute& attribute, std::string_view text)
    {
        const char quote = attribute.quote != 0 ? attribute.quote : '"';
        encoded.clear();
        if (attribute.quote == 0)
            encoded.push_back(quote);
        for (const char c : text) {
            if (c == '&')
                encoded.append("&amp;");
            else if (c == quote)
                encoded.append(quote == '"' ? "&quot;" : "&#39;");
            else
                encoded.push_back(c);
        }
        if (attribute.quote == 0)
            encoded.push_back(quote);
        replace(attribute.valueBegin, attribute.valueEnd, encoded);
    }

    // The attribute and the blanks before it, unless what precedes would then
    // run into what follows: an unquoted value into a '/', a name into the
    // name that may follow a closing quote at once. An '=' that begins the next
    // name would become the value of a name before it: a '/' keeps them apart.
    void remove(const Attribute& attribute)
    {
        std::size_t after = attribute.end;
        while (is_blank(page[after]))
            ++after;
        if (page[after] == '=') {
            replace(attribute.nameBegin, attribute.end, "/");
            return;
        }
        const char next = page[attribute.end];
        const bool separated = is_blank(next) || next == '>';
        replace(separated ? attribute.blanksBegin : attribute.nameBegin, attribute.end, {});
    }

    void replace(std::size_t begin, std::size_t end, std::string_view text)
    {
        out.append(page.substr(copied, begin - copied));
        out.append(text);
        copied = end;
    }

    std::string_view page;
    const ReferenceMap& map;
    std::string& out;
    std::size_t copied = 0; // the page is in out up to here
    std::size_t count = 0;
    std::vector<Attribute> attributes; // of the tag being read
    std::string decoded;
    std::string replacement;
    std::string rebuilt;
    std::string encoded;
};

} // namespace

std::size_t rewrite_html(std::string_view page, const ReferenceMap& map, std::string& out)
{
    return PageRewrite(page, map, out).run();
}

} // namespace tamrix
