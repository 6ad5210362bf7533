#include "proxy/filter.h"

#include <string>

#include "settings/ascii_case.h"

namespace tamrix {

namespace {

constexpr std::string_view HTTP_SCHEME = "http://";
constexpr std::string_view HTTPS_SCHEME = "https://";

// The text behind scheme of the target, or nothing when the line has no
// blank or its target does not begin with scheme.
bool text_behind_scheme(
    std::string_view line, std::string_view& rest, std::string_view scheme = HTTP_SCHEME)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return false;
    const std::string_view target = line.substr(blank + 1);
    if (!target.starts_with(scheme))
        return false;
    rest = target.substr(scheme.size());
    return true;
}

// One entry against a request line whose URL begins with scheme.
bool entry_matches(const FilterEntry& entry, std::string_view requestLine, std::string_view scheme)
{
    std::string_view rest;
    switch (entry.kind) {
    case FILTER_PREFIX:
        return text_behind_scheme(requestLine, rest, scheme) && rest.starts_with(entry.pattern);
    case FILTER_SUFFIX:
        return filter_suffix_matches(requestLine, entry.pattern) != 0;
    case FILTER_SUBSTRING:
        return text_behind_scheme(requestLine, rest, scheme)
            && rest.find(entry.pattern) != std::string_view::npos;
    default:
        return false;
    }
}

// Where pattern occurs in text, ignoring the case of ASCII letters.
bool contains_ignore_case(std::string_view text, std::string_view pattern)
{
    for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at) {
        if (starts_with_ignore_case(text.substr(at), pattern))
            return true;
    }
    return false;
}

bool ends_with_ignore_case(std::string_view text, std::string_view pattern)
{
    return text.size() >= pattern.size()
        && equals_ignore_case(text.substr(text.size() - pattern.size()), pattern);
}

} // namespace

int filter_prefix_matches(std::string_view requestLine, std::string_view pattern)
{
    std::string_view rest;
    return text_behind_scheme(requestLine, rest) && rest.starts_with(pattern) ? 1 : 0;
}

int filter_suffix_matches(std::string_view requestLine, std::string_view pattern)
{
    std::size_t end = requestLine.find('?');
    if (end == std::string_view::npos)
        end = requestLine.rfind(' ');
    if (end == std::string_view::npos || end < pattern.size())
        return 0;
    return requestLine.substr(end - pattern.size(), pattern.size()) == pattern ? 1 : 0;
}

int filter_substring_matches(std::string_view requestLine, std::string_view pattern)
{
    std::string_view rest;
    return text_behind_scheme(requestLine, rest) && rest.find(pattern) != std::string_view::npos
        ? 1
        : 0;
}

int url_is_filtered(const std::vector<FilterEntry>& filters, std::string_view requestLine)
{
    for (const FilterEntry& entry : filters) {
        if (entry_matches(entry, requestLine, HTTP_SCHEME))
            return 1;
    }
    return 0;
}

int connect_is_filtered(
    const std::vector<FilterEntry>& filters, std::string_view host, std::uint16_t port)
{
    std::string withoutPort(host);
    withoutPort += '/';
    std::string withPort(host);
    withPort += ':';
    withPort += std::to_string(port);
    withPort += '/';
    // Host names have no letter case: "A.TEST" is the host a.test names.
    // Nothing but the host, its port and the slash is compared.
    for (const std::string_view rest :
        { std::string_view(withoutPort), std::string_view(withPort) }) {
        for (const FilterEntry& entry : filters) {
            bool matches = false;
            switch (entry.kind) {
            case FILTER_PREFIX:
                matches = starts_with_ignore_case(rest, entry.pattern);
                break;
            case FILTER_SUFFIX:
                // The URL ends in front of the version's blank; it holds no '?'.
                matches = ends_with_ignore_case(
                    "CONNECT " + std::string(HTTPS_SCHEME) + std::string(rest), entry.pattern);
                break;
            case FILTER_SUBSTRING:
                matches = contains_ignore_case(rest, entry.pattern);
                break;
            default:
                break;
            }
            if (matches)
                return 1;
        }
    }
    return 0;
}

int https_url_is_filtered(const std::vector<FilterEntry>& filters, std::string_view requestLine)
{
    for (const FilterEntry& entry : filters) {
        if (entry_matches(entry, requestLine, HTTPS_SCHEME))
            return 1;
    }
    return 0;
}

int url_is_filtered(const Settings& settings, std::string_view requestLine)
{
    return url_is_filtered(settings.filters, requestLine);
}

} // namespace tamrix
