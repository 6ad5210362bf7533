#include "export/export_names.h"

#include <array>

#include "base/percent_escape.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

bool ends_with_ignore_case(std::string_view text, std::string_view end)
{
    return text.size() >= end.size()
        && equals_ignore_case(text.substr(text.size() - end.size()), end);
}

std::string_view media_type(std::string_view contentType)
{
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t'))
        contentType.remove_prefix(1);
    while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t'))
        contentType.remove_suffix(1);
    return contentType;
}

std::string_view leaf_of(std::string_view name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The extension a kind wants, or nothing when the name has one it takes.
std::string_view added_extension(CopyKind kind, std::string_view below)
{
    const std::string_view leaf = leaf_of(below);
    if (kind == CopyKind::PAGE && !ends_with_ignore_case(leaf, ".html")
        && !ends_with_ignore_case(leaf, ".htm"))
        return ".html";
    if (kind == CopyKind::STYLE_SHEET && !ends_with_ignore_case(leaf, ".css"))
        return ".css";
    return {};
}

// Characters a relative link carries as they are: unreserved ones and the
// sub-delimiters that mean nothing in a path, less those a style sheet's
// unquoted url() or an HTML attribute would have to escape.
constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain {};
    for (int c = 'a'; c <= 'z'; ++c)
        plain[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        plain[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        plain[static_cast<std::size_t>(c)] = true;
    for (const char c : { '-', '.', '_', '~', '!', '$', '&', '*', '+', ',', ';', '=', '@', '/' })
        plain[static_cast<unsigned char>(c)] = true;
    return plain;
}();

} // namespace

CopyKind kind_of(std::string_view contentType, std::string_view below)
{
    const std::string_view type = media_type(contentType);
    if (!type.empty()) {
        if (equals_ignore_case(type, "text/html"))
            return CopyKind::PAGE;
        if (equals_ignore_case(type, "text/css"))
            return CopyKind::STYLE_SHEET;
        return CopyKind::OTHER;
    }
    const std::string_view leaf = leaf_of(below);
    if (ends_with_ignore_case(leaf, ".html") || ends_with_ignore_case(leaf, ".htm"))
        return CopyKind::PAGE;
    if (ends_with_ignore_case(leaf, ".css"))
        return CopyKind::STYLE_SHEET;
    return CopyKind::OTHER;
}

std::vector<std::string> export_names(const std::vector<ExportSource>& copies)
{
    // Every stored name and every folder on the way is taken already.
    std::unordered_set<std::string> taken;
    for (const ExportSource& copy : copies) {
        taken.insert(copy.below);
        for (std::size_t slash = copy.below.find('/'); slash != std::string::npos;
             slash = copy.below.find('/', slash + 1))
            taken.insert(copy.below.substr(0, slash));
    }
    std::vector<std::string> names;
    names.reserve(copies.size());
    for (const ExportSource& copy : copies) {
        const std::string_view extension
            = added_extension(kind_of(copy.contentType, copy.below), copy.below);
        if (extension.empty()) {
            names.push_back(copy.below);
            continue;
        }
        std::string name = copy.below + std::string(extension);
        for (unsigned number = 1; taken.contains(name); ++number)
            name = copy.below + '.' + std::to_string(number) + std::string(extension);
        taken.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

void ExportedNames::add(const std::string& below, const std::string& exported)
{
    names.emplace(below, exported);
    for (std::size_t slash = below.find('/'); slash != std::string::npos;
         slash = below.find('/', slash + 1))
        folders.insert(below.substr(0, slash + 1));
}

const std::string* ExportedNames::find(const std::string& below) const
{
    const auto found = names.find(below);
    return found == names.end() ? nullptr : &found->second;
}

bool ExportedNames::has_folder(const std::string& folder) const
{
    return folders.contains(folder);
}

void append_path_encoded(std::string_view text, std::string& out)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (PLAIN[byte])
            out.push_back(c);
        else
            append_percent_escape(byte, out);
    }
}

void append_relative_link(std::string_view from, std::string_view to, std::string& out)
{
    // The common folders: whole components only.
    std::size_t common = 0;
    for (std::size_t at = 0; at < from.size() && at < to.size() && from[at] == to[at]; ++at) {
        if (from[at] == '/')
            common = at + 1;
    }
    for (std::size_t at = common; at < from.size(); ++at) {
        if (from[at] == '/')
            out.append("../");
    }
    const std::string_view rest = to.substr(common);
    if (rest.empty()) {
        out.append("./"); // the page's own folder
        return;
    }
    append_path_encoded(rest, out);
}

} // namespace tamrix
