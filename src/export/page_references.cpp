#include "export/page_references.h"

#include <algorithm>

#include "base/fnv1a.h"
#include "base/storage_path.h"
#include "base/url.h"
#include "retrieval/link.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

constexpr std::string_view INDEX_NAME = "index.html";

} // namespace

std::uint64_t name_hash(std::string_view below)
{
    // A collision only costs a page written once more.
    return fnv1a(below);
}

PageReferences::PageReferences(
    const ExportedNames& exportedNames, std::string_view url, std::string_view exportedName)
    : names(exportedNames)
    , pageUrl(url)
    , exported(exportedName)
{ }

bool PageReferences::map(std::string_view reference, ReferenceRole role, std::string& replacement)
{
    while (!reference.empty() && is_blank(reference.front()))
        reference.remove_prefix(1);
    while (!reference.empty() && is_blank(reference.back()))
        reference.remove_suffix(1);
    const std::size_t hash = reference.find('#');
    const std::string_view target = reference.substr(0, hash);
    const std::string_view fragment
        = hash == std::string_view::npos ? std::string_view() : reference.substr(hash);
    // A place in the page itself, or the bytes themselves: nothing to change.
    if (target.empty() || starts_with_ignore_case(target, "data:"))
        return false;

    bool relative = true;
    if (target.size() > 2 && target[0] == '/' && target[1] == '/') {
        // A network-path reference takes the scheme of the page.
        absolute.assign(pageUrl.substr(0, pageUrl.find(':') + 1));
        absolute.append(target);
    } else if (is_relative_link(target)) {
        if (resolve_link(pageUrl, target, absolute) != 0)
            return false;
    } else if (starts_with_ignore_case(target, "http:")
        || starts_with_ignore_case(target, "https:")) {
        absolute.assign(target);
        relative = false;
    } else {
        return false;
    }
    if (role == ReferenceRole::FOLDER && absolute.back() != '/')
        absolute.push_back('/');

    const UrlParts parts = parse_url(absolute);
    const bool named = local_file_name(std::nullopt, parts, local) == 0;
    if (named) {
        met.push_back(name_hash(local));
        if (role == ReferenceRole::FILE) {
            if (const std::string* to = names.find(local)) {
                replacement.clear();
                append_relative_link(exported, *to, replacement);
                replacement.append(fragment);
                return true;
            }
        } else if (local.ends_with(INDEX_NAME)) {
            local.resize(local.size() - INDEX_NAME.size());
            if (names.has_folder(local)) {
                replacement.clear();
                append_relative_link(exported, local, replacement);
                return true;
            }
        }
    }
    if (!relative)
        return false; // already the live site's URL
    replacement.assign(absolute);
    replacement.append(fragment);
    return true;
}

std::vector<std::uint64_t> PageReferences::targets()
{
    std::sort(met.begin(), met.end());
    met.erase(std::unique(met.begin(), met.end()), met.end());
    return met;
}

} // namespace tamrix
