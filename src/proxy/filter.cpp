#include "proxy/filter.h"

#include <string>

#include "settings/ascii_case.h"

namespace tamrix {

namespace {

constexpr std::string_view HTTP_SCHEME = "http://";
constexpr std::string_view HTTPS_SCHEME = "https://";

// The text behind "http://" of the target, or nothing when the line has no
// blank or its target is not an "http://" URL.
bool text_behind_scheme(std::string_view line, std::string_view& rest)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return false;
    const std::string_view target = line.substr(blank + 1);
    if (!target.starts_with(HTTP_SCHEME))
        return false;
    rest = target.substr(HTTP_SCHEME.size());
    return true;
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
        int matches = 0;
        switch (entry.kind) {
        case FILTER_PREFIX:
            matches = filter_prefix_matches(requestLine, entry.pattern);
            break;
        case FILTER_SUFFIX:
            matches = filter_suffix_matches(requestLine, entry.pattern);
            break;
        case FILTER_SUBSTRING:
            matches = filter_substring_matches(requestLine, entry.pattern);
            break;
        default:
            break;
        }
        if (matches)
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

int url_is_filtered(const Settings& settings, std::string_view requestLine)
{
    return url_is_filtered(settings.filters, requestLine);
}

} // namespace tamrix
