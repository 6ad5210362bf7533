// What the references of one exported page or sheet become: resolved as a
// run resolves them, a reference to an exported copy turns into the
// relative link to it, one to anything else into its absolute URL, so that
// it still reaches the live site. References a run would not follow
// (fragments only, data:, mailto:, ...) are left as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_names.h"
#include "export/reference_map.h"

namespace tamrix {

// Which stored name a reference was resolved to, whether exported or not:
// a page is written anew when one of them comes or goes.
std::uint64_t name_hash(std::string_view below);

class PageReferences {
public:
    // names must outlive the object. pageUrl is the URL the file was stored
    // from, exported its name below the export folder.
    PageReferences(const ExportedNames& names, std::string_view pageUrl, std::string_view exported);

    // As a ReferenceMap.
    bool map(std::string_view reference, ReferenceRole role, std::string& replacement);

    ReferenceMap as_map()
    {
        return [this](std::string_view reference, ReferenceRole role, std::string& replacement) {
            return map(reference, role, replacement);
        };
    }

    // The name hashes of every reference met, sorted, each once.
    std::vector<std::uint64_t> targets();

private:
    const ExportedNames& names;
    const std::string pageUrl;
    const std::string exported;
    std::string absolute;
    std::string local;
    std::vector<std::uint64_t> met;
};

} // namespace tamrix
