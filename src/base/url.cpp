#include "base/url.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "base/ip_literal.h"
#include "settings/ascii_case.h"
#include "settings/leading_decimal.h"

namespace tamrix {

namespace {

struct UrlView {
    std::optional<std::string_view> schema;
    std::optional<std::string_view> host;
    std::uint16_t port = DEFAULT_HTTP_PORT;
    bool portGiven = false;
    std::optional<std::string_view> path;
    std::optional<std::string_view> fragment;
};

// A port as the 32-bit standard conversion reads it: a sign wraps, an
// overflow saturates; then kept in 16 bits.
std::uint16_t read_port(std::string_view text)
{
    const LeadingDecimal number
        = read_leading_decimal(text, std::numeric_limits<std::uint32_t>::max());
    auto value = static_cast<std::uint32_t>(number.magnitude);
    if (number.negative && !number.overflow)
        value = 0u - value;
    return static_cast<std::uint16_t>(value & 0xFFFFu);
}

// Where the host that begins at hostStart ends. An IPv6 literal runs from its
// '[' to the ']' that closes it (RFC 3986 section 3.2.2), so that the ':' in
// it is no port's; one that is not closed before the path, or is followed by
// anything but a port, path, query, fragment or the end, leaves the URL
// without a host (npos). Any other host ends at ':', '/' or the end.
std::size_t host_end(std::string_view text, std::size_t hostStart)
{
    if (text[hostStart] != '[') {
        const std::size_t end = text.find_first_of(":/", hostStart);
        return end == std::string_view::npos ? text.size() : end;
    }
    const std::size_t close = text.find_first_of("]/?#", hostStart + 1);
    if (close == std::string_view::npos || text[close] != ']')
        return std::string_view::npos;
    const std::size_t end = close + 1;
    if (end < text.size() && std::string_view(":/?#").find(text[end]) == std::string_view::npos)
        return std::string_view::npos;
    return end;
}

// Splits without copying. The views end where parse_url writes its NULs.
UrlView split_url(std::string_view text)
{
    UrlView url;
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        start = text.size();
    const std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
        url.schema = text.substr(start);
        return url;
    }
    url.schema = text.substr(start, colon - start);
    if (text.substr(colon + 1, 2) != "//")
        return url;
    const std::size_t hostStart = colon + 3;
    if (hostStart >= text.size())
        return url;
    const std::size_t hostEnd = host_end(text, hostStart);
    if (hostEnd == std::string_view::npos)
        return url;
    if (equals_ignore_case(*url.schema, "https"))
        url.port = DEFAULT_HTTPS_PORT;
    url.host = text.substr(hostStart, hostEnd - hostStart);

    std::size_t slash = hostEnd;
    // A query or fragment right behind a literal's ']' makes no path, as one
    // behind a port does not.
    if (hostEnd < text.size() && (text[hostEnd] == '?' || text[hostEnd] == '#'))
        slash = text.size();
    if (hostEnd < text.size() && text[hostEnd] == ':') {
        url.port = read_port(text.substr(hostEnd + 1));
        url.portGiven = true;
        slash = text.find('/', hostEnd + 1);
        if (slash == std::string_view::npos)
            slash = text.size();
    }
    if (slash >= text.size())
        return url;
    // Only a text behind the slash makes a path; a bare trailing slash does not.
    const std::size_t pathStart = slash + 1;
    if (pathStart == text.size())
        return url;
    const std::size_t hash = text.find('#', pathStart);
    if (hash == std::string_view::npos) {
        url.path = text.substr(pathStart);
        return url;
    }
    url.path = text.substr(pathStart, hash - pathStart);
    url.fragment = text.substr(hash + 1);
    return url;
}

std::string_view up_to_nul(std::string_view text)
{
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

bool is_web_schema(std::string_view schema)
{
    return equals_ignore_case(schema, "http") || equals_ignore_case(schema, "https");
}

// The text behind the "//" that ends the schema.
std::string_view behind_slashes(std::string_view url)
{
    const std::size_t slashes = url.find("//");
    return slashes == std::string_view::npos ? url : url.substr(slashes + 2);
}

bool is_list_separator(char c)
{
    return c == ' ' || c == ',' || c == ';';
}

// lies_below on the texts as they are.
int lies_below_as_written(std::string_view baseUrl, std::string_view url)
{
    const std::size_t last = baseUrl.rfind('/');
    if (last == std::string_view::npos)
        return 0;
    if (starts_with_ignore_case(url, baseUrl.substr(0, last + 1)))
        return 1;
    const UrlView base = split_url(up_to_nul(baseUrl));
    const UrlView target = split_url(up_to_nul(url));
    if (!base.host || !target.host || base.portGiven || target.portGiven
        || !is_web_schema(*base.schema) || !is_web_schema(*target.schema)
        || equals_ignore_case(*base.schema, *target.schema))
        return 0;
    const std::string_view folder = baseUrl.substr(0, last + 1);
    return starts_with_ignore_case(behind_slashes(url), behind_slashes(folder)) ? 1 : 0;
}

// url with its host, an IPv6 literal, in canonical form; nothing when its
// host is none.
std::optional<std::string> with_canonical_literal(std::string_view url)
{
    url = up_to_nul(url);
    const UrlView view = split_url(url);
    if (!view.host)
        return std::nullopt;
    const std::optional<Ipv6Text> literal = bracketed_ipv6(*view.host);
    if (!literal)
        return std::nullopt;
    const std::size_t hostStart = static_cast<std::size_t>(view.host->data() - url.data());
    std::string canonical(url.substr(0, hostStart));
    canonical.append("[").append(literal->view()).append("]");
    canonical.append(url.substr(hostStart + view.host->size()));
    return canonical;
}

} // namespace

UrlParts::UrlParts(UrlParts&& other) noexcept
    : schema(std::exchange(other.schema, nullptr))
    , host(std::exchange(other.host, nullptr))
    , port(std::exchange(other.port, 0))
    , path(std::exchange(other.path, nullptr))
    , fragment(std::exchange(other.fragment, nullptr))
    , buffer(std::move(other.buffer))
{ }

UrlParts& UrlParts::operator=(UrlParts&& other) noexcept
{
    if (this == &other)
        return *this;
    schema = std::exchange(other.schema, nullptr);
    host = std::exchange(other.host, nullptr);
    port = std::exchange(other.port, 0);
    path = std::exchange(other.path, nullptr);
    fragment = std::exchange(other.fragment, nullptr);
    buffer = std::move(other.buffer);
    return *this;
}

UrlParts parse_url(std::string_view text)
{
    UrlParts parts;
    text = up_to_nul(text);
    std::unique_ptr<char[]> copy;
    try {
        copy = std::make_unique_for_overwrite<char[]>(text.size() + 1);
    } catch (const std::bad_alloc&) {
        return parts; // empty
    }
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';

    char* base = copy.get();
    const UrlView url = split_url(std::string_view(base, text.size()));
    // Each part ends at a separator (or the end); a NUL there makes the part
    // a text of its own.
    auto place = [base](const std::optional<std::string_view>& part) -> const char* {
        if (!part)
            return nullptr;
        char* start = base + (part->data() - base);
        start[part->size()] = '\0';
        return start;
    };
    parts.port = url.port;
    parts.fragment = place(url.fragment);
    parts.path = place(url.path);
    parts.host = place(url.host);
    parts.schema = place(url.schema);
    parts.buffer = std::move(copy);
    return parts;
}

bool is_secure_schema(const char* schema)
{
    return schema && equals_ignore_case(schema, "https");
}

bool is_secure_url(std::string_view url)
{
    const UrlView view = split_url(up_to_nul(url));
    return view.schema && equals_ignore_case(*view.schema, "https");
}

std::uint16_t default_port(const UrlParts& parts)
{
    return is_secure_schema(parts.schema) ? DEFAULT_HTTPS_PORT : DEFAULT_HTTP_PORT;
}

int same_server(std::string_view urlA, std::string_view urlB)
{
    const UrlView a = split_url(up_to_nul(urlA));
    const UrlView b = split_url(up_to_nul(urlB));
    return a.host && b.host && same_host(*a.host, *b.host) ? 1 : 0;
}

int lies_below(std::string_view baseUrl, std::string_view url)
{
    // Every spelling of an address is one folder tree: both texts are then
    // compared with their literals in canonical form.
    if (std::optional<std::string> base = with_canonical_literal(baseUrl)) {
        if (std::optional<std::string> target = with_canonical_literal(url))
            return lies_below_as_written(*base, *target);
    }
    return lies_below_as_written(baseUrl, url);
}

int has_listed_extension(std::string_view url, std::optional<std::string_view> list)
{
    if (!list)
        return 0;
    std::string_view extension = "html";
    const std::size_t slash = url.rfind('/');
    if (slash != std::string_view::npos) {
        const std::size_t dot = url.rfind('.');
        if (dot != std::string_view::npos && dot > slash)
            extension = url.substr(dot + 1);
    }
    std::string_view rest = *list;
    while (!rest.empty()) {
        std::size_t i = 0;
        while (i < rest.size() && is_list_separator(rest[i]))
            ++i;
        std::size_t end = i;
        while (end < rest.size() && !is_list_separator(rest[end]))
            ++end;
        const std::string_view item = rest.substr(i, end - i);
        if (!item.empty() && equals_ignore_case(item, extension))
            return 1;
        rest = rest.substr(end);
    }
    return 0;
}

} // namespace tamrix
