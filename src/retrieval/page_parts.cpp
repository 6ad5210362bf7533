#include "retrieval/page_parts.h"

#include <array>
#include <cstdint>
#include <optional>

#include "base/utf8_encode.h"
#include "retrieval/srcset.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// text against a lower-case name, in any letter case. Every tag of a page
// passes here, so it is kept where the compiler can inline it.
inline bool is_word(std::string_view text, std::string_view name)
{
    if (text.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (ascii_lower(text[i]) != name[i])
            return false;
    }
    return true;
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Attributes a part can come from; any other is read and passed over.
enum Attribute { SRC, SRCSET, POSTER, DATA, HREF, STYLE, REL, TYPE, ATTRIBUTE_COUNT };

constexpr std::array<std::string_view, ATTRIBUTE_COUNT> ATTRIBUTE_NAMES
    = { "src", "srcset", "poster", "data", "href", "style", "rel", "type" };

// Which of a tag's attributes name parts.
struct PartTag {
    std::string_view name;
    std::uint8_t attributes; // bits by Attribute
    PartDepth depth = PartDepth::INLINE;
};

constexpr std::uint8_t bit(Attribute attribute)
{
    return static_cast<std::uint8_t>(1u << attribute);
}

constexpr PartTag PART_TAGS[] = {
    { "link", bit(HREF) }, // when rel names a part
    { "script", bit(SRC) },
    { "iframe", bit(SRC), PartDepth::FRAME },
    { "img", bit(SRCSET) }, // SRC is an inline image
    { "source", bit(SRC) | bit(SRCSET) },
    { "video", bit(SRC) | bit(POSTER) },
    { "audio", bit(SRC) },
    { "track", bit(SRC) },
    { "input", bit(SRC) }, // when type is image
    { "object", bit(DATA) },
};

// Kinds of LINK whose target the page needs to look and work as it did.
constexpr std::string_view PART_RELATIONS[] = {
    "stylesheet",
    "icon",
    "apple-touch-icon",
    "apple-touch-icon-precomposed",
    "preload",
    "modulepreload",
};

// rel is a list of blank-separated keywords, in any letter case.
bool names_a_part(std::string_view rel)
{
    std::size_t at = 0;
    while (at < rel.size()) {
        while (at < rel.size() && is_blank(rel[at]))
            ++at;
        std::size_t end = at;
        while (end < rel.size() && !is_blank(rel[end]))
            ++end;
        const std::string_view keyword = rel.substr(at, end - at);
        for (const std::string_view relation : PART_RELATIONS) {
            if (equals_ignore_case(keyword, relation))
                return true;
        }
        at = end;
    }
    return false;
}

// The attributes of one tag that wanted names (bits by Attribute), as views
// into its text: the first of each name counts, as in a browser.
class TagAttributes {
public:
    TagAttributes(std::string_view tag, std::size_t nameEnd, std::uint8_t names)
        : text(tag)
        , at(nameEnd)
        , wanted(names)
    {
        while (next_attribute()) { }
    }

    bool has(Attribute attribute) const { return (present & bit(attribute)) != 0; }

    std::string_view value(Attribute attribute) const { return values[attribute]; }

private:
    bool next_attribute()
    {
        while (at < text.size() && (is_blank(text[at]) || text[at] == '/'))
            ++at;
        if (at == text.size())
            return false;
        const std::size_t start = at++; // a name may begin with '='
        while (at < text.size() && !is_blank(text[at]) && text[at] != '/' && text[at] != '=')
            ++at;
        const std::string_view attribute = text.substr(start, at - start);
        std::size_t after = at;
        while (after < text.size() && is_blank(text[after]))
            ++after;
        std::string_view value;
        if (after < text.size() && text[after] == '=') {
            at = after + 1;
            while (at < text.size() && is_blank(text[at]))
                ++at;
            value = read_value();
        }
        const std::uint8_t open = static_cast<std::uint8_t>(wanted & ~present);
        for (std::size_t i = 0; open != 0 && i < ATTRIBUTE_NAMES.size(); ++i) {
            const auto known = static_cast<Attribute>(i);
            if ((open & bit(known)) != 0 && is_word(attribute, ATTRIBUTE_NAMES[i])) {
                present = static_cast<std::uint8_t>(present | bit(known));
                values[i] = value;
                break;
            }
        }
        return true;
    }

    std::string_view read_value()
    {
        if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
            const char quote = text[at++];
            const std::size_t start = at;
            while (at < text.size() && text[at] != quote)
                ++at;
            const std::string_view value = text.substr(start, at - start);
            if (at < text.size())
                ++at;
            return value;
        }
        const std::size_t start = at;
        while (at < text.size() && !is_blank(text[at]))
            ++at;
        return text.substr(start, at - start);
    }

    std::string_view text;
    std::size_t at;
    const std::uint8_t wanted;
    std::uint8_t present = 0;
    std::array<std::string_view, ATTRIBUTE_COUNT> values {};
};

// Most tags name no part: only a style attribute could, and most tags have
// none, so a look for the word spares reading their attributes.
bool may_have_style(std::string_view text)
{
    for (std::size_t at = 0; at + 5 <= text.size(); ++at) {
        if ((text[at] | 0x20) == 's' && is_word(text.substr(at, 5), "style"))
            return true;
    }
    return false;
}

// The code point of a numeric reference's digits; none when they are not
// digits. Beyond Unicode's range is U+FFFD.
std::optional<std::uint32_t> numeric_reference(std::string_view digits, bool hex)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (hex && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f')
            digit = static_cast<std::uint32_t>(ascii_lower(c) - 'a' + 10);
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF)
            return 0xFFFD;
    }
    return value;
}

void append_utf8(std::uint32_t code, std::string& out)
{
    // NUL is no character a page may name: it becomes U+FFFD, as surrogates do.
    for (const unsigned char byte : encode_utf8(code == 0 ? UTF8_REPLACEMENT : code))
        out.push_back(static_cast<char>(byte));
}

constexpr std::pair<std::string_view, char> NAMED_REFERENCES[] = {
    { "amp", '&' },
    { "lt", '<' },
    { "gt", '>' },
    { "quot", '"' },
    { "apos", '\'' },
};

} // namespace

void decode_character_references(std::string_view text, std::string& out)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t amp = text.find('&', at);
        if (amp == std::string_view::npos) {
            out.append(text.substr(at));
            return;
        }
        out.append(text.substr(at, amp - at));
        at = amp + 1;
        const std::size_t semicolon = text.find(';', at);
        if (semicolon == std::string_view::npos || semicolon - at > 10) {
            out.push_back('&');
            continue;
        }
        const std::string_view body = text.substr(at, semicolon - at);
        bool decoded = false;
        if (body.size() > 1 && body[0] == '#') {
            const bool hex = body[1] == 'x' || body[1] == 'X';
            if (const auto code = numeric_reference(body.substr(hex ? 2 : 1), hex)) {
                append_utf8(*code, out);
                decoded = true;
            }
        } else {
            for (const auto& [name, character] : NAMED_REFERENCES) {
                if (equals_ignore_case(body, name)) {
                    out.push_back(character);
                    decoded = true;
                    break;
                }
            }
        }
        if (decoded)
            at = semicolon + 1;
        else
            out.push_back('&');
    }
}

bool find_page_parts(std::string_view tag, const PartFinder& found, std::string& scratch)
{
    if (tag.empty() || !is_letter(tag[0]))
        return false; // an end tag, a comment or a declaration
    std::size_t nameEnd = 1;
    while (nameEnd < tag.size() && !is_blank(tag[nameEnd]) && tag[nameEnd] != '/')
        ++nameEnd;
    const std::string_view name = tag.substr(0, nameEnd);
    const bool opensStyle = is_word(name, "style");

    const PartTag* partTag = nullptr;
    for (const PartTag& candidate : PART_TAGS) {
        if (is_word(name, candidate.name)) {
            partTag = &candidate;
            break;
        }
    }
    const std::string_view rest = tag.substr(nameEnd);
    if (!partTag && !may_have_style(rest))
        return opensStyle;
    std::uint8_t wanted = bit(STYLE);
    if (partTag) {
        wanted = static_cast<std::uint8_t>(wanted | partTag->attributes);
        if (partTag->name == "link")
            wanted = static_cast<std::uint8_t>(wanted | bit(REL));
        if (partTag->name == "input")
            wanted = static_cast<std::uint8_t>(wanted | bit(TYPE));
    }
    const TagAttributes attributes(tag, nameEnd, wanted);
    const auto decoded = [&](Attribute attribute) -> std::string_view {
        scratch.clear();
        decode_character_references(attributes.value(attribute), scratch);
        return scratch;
    };

    if (partTag) {
        std::uint8_t parts = partTag->attributes;
        if (partTag->name == "link" && !names_a_part(attributes.value(REL)))
            parts = 0;
        if (partTag->name == "input" && !equals_ignore_case(attributes.value(TYPE), "image"))
            parts = 0;
        for (const Attribute attribute : { SRC, SRCSET, POSTER, DATA, HREF }) {
            if ((parts & bit(attribute)) == 0 || !attributes.has(attribute))
                continue;
            const std::string_view value = decoded(attribute);
            if (attribute == SRCSET) {
                for_each_srcset_url(
                    value, [&](std::string_view url) { found.part(url, partTag->depth); });
            } else {
                found.part(value, partTag->depth);
            }
        }
    }
    if (attributes.has(STYLE))
        found.style(decoded(STYLE));
    return opensStyle;
}

} // namespace tamrix
