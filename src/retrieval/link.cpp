#include "retrieval/link.h"

#include "settings/ascii_case.h"
#include "settings/limits.h"

namespace tamrix {

namespace {

constexpr std::string_view HTTP_COLON = "http:";
constexpr std::size_t SCHEME_AND_SLASHES = 7; // "http://"

// Where the host of an absolute URL begins: behind its "://", so that the
// base's own scheme ("https://" too) is kept.
std::size_t host_start(std::string_view url)
{
    const std::size_t colon = url.find("://");
    return colon == std::string_view::npos ? SCHEME_AND_SLASHES : colon + 3;
}

// Cuts text at its last '/', removing it, unless another '/' stands in front
// of it: the "//" of the scheme is never cut, so the host stays.
std::size_t folder_end(std::string_view text)
{
    const std::size_t last = text.rfind('/');
    if (last == std::string_view::npos || (last > 0 && text[last - 1] == '/'))
        return text.size();
    return last;
}

} // namespace

int is_relative_link(std::string_view link)
{
    if (starts_with_ignore_case(link, HTTP_COLON))
        link.remove_prefix(HTTP_COLON.size());
    for (std::size_t i = 0; i < link.size(); ++i) {
        switch (link[i]) {
        case ':':
            return 0;
        case '.':
            return 1;
        case '/':
            return (i + 1 < link.size() && link[i + 1] == '/') ? 0 : 1;
        default:
            break;
        }
    }
    return 1;
}

int resolve_link(std::string_view baseUrl, std::string_view link, std::string& out)
{
    out.clear();
    std::string_view base = baseUrl.substr(0, folder_end(baseUrl));
    if (starts_with_ignore_case(link, HTTP_COLON))
        link.remove_prefix(HTTP_COLON.size());

    std::size_t separator = 0; // 1 when a '/' goes between base and link
    if (!link.empty() && link.front() == '/') {
        // Absolute path: keep scheme, host and port of the base.
        const std::size_t pathStart = base.find('/', host_start(base));
        if (pathStart != std::string_view::npos)
            base = base.substr(0, pathStart);
    } else {
        while (!link.empty() && link.front() == '.') {
            const bool up = link.size() > 1 && link[1] == '.';
            link.remove_prefix(up ? 2 : 1);
            if (!link.empty() && link.front() == '/')
                link.remove_prefix(1);
            if (up)
                base = base.substr(0, folder_end(base));
        }
        separator = 1;
    }
    if (base.size() + separator + link.size() > MAX_URL_LENGTH)
        return -1;
    out.reserve(base.size() + separator + link.size());
    out.append(base);
    if (separator)
        out.push_back('/');
    out.append(link);
    return 0;
}

} // namespace tamrix
