// Whatever URL arrives, a stored file name lies inside "<data>/<host>/": no
// dot segment, NUL or separator trick may lead out of the host's folder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/ip_literal.h"
#include "base/storage_path.h"

namespace {

constexpr std::string_view DATA = "/data";

[[noreturn]] void fail(const char* what, const std::string& url, const std::string& name)
{
    std::fprintf(stderr, "%s\n  url:  %s\n  name: %s\n", what, url.c_str(), name.c_str());
    std::abort();
}

void check(const std::string& url)
{
    const tamrix::UrlParts parts = tamrix::parse_url(url);
    std::string name;
    const int result = tamrix::local_file_name(DATA, parts, name);
    if (result != 0) {
        if (result != -1 || !name.empty())
            fail("a refused URL must give -1 and no name", url, name);
        return;
    }
    const std::string_view host = parts.host;
    if (host.empty() || host.front() == '.' || host.find('/') != std::string_view::npos
        || host.find('\\') != std::string_view::npos)
        fail("host cannot be one folder", url, name);
    std::string hostFolder(host);
    if (host.front() == '[') {
        // An IPv6 literal's folder is its canonical form, ':' made '.'.
        const std::optional<std::string> literal = tamrix::canonical_ipv6_literal(host);
        if (!literal || host.back() != ']')
            fail("a folder for a bracketed host that is no IPv6 literal", url, name);
        hostFolder = "[" + *literal + "]";
        std::replace(hostFolder.begin(), hostFolder.end(), ':', '.');
    }
    const std::string folder = std::string(DATA) + "/" + hostFolder + "/";
    if (name.compare(0, folder.size(), folder) != 0)
        fail("name is not in the host folder", url, name);
    const std::string_view below = std::string_view(name).substr(folder.size());
    if (below.find('\0') != std::string_view::npos)
        fail("name holds a NUL", url, name);
    std::size_t from = 0;
    while (from <= below.size()) {
        std::size_t end = below.find('/', from);
        if (end == std::string_view::npos)
            end = below.size();
        const std::string_view segment = below.substr(from, end - from);
        if (segment == "." || segment == "..")
            fail("dot segment below the host folder", url, name);
        from = end + 1;
    }
    if (name.back() == '/')
        fail("name is a folder", url, name);
    const std::string normal = std::filesystem::path(name).lexically_normal().string();
    if (normal.compare(0, folder.size(), folder) != 0)
        fail("normalised name leaves the host folder", url, name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    check(input); // the whole URL, host included
    check("http://host/" + input); // a path below a fixed host
    return 0;
}
