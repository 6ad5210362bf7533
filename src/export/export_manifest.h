// The export's record of its own files in the export folder: which stored
// copy each came from and as what, so that a later export into the same
// folder writes only what changed and removes only what it wrote. Files not
// in it are never touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/stored_copies.h"

namespace tamrix {

// The file's name in the export folder.
inline constexpr const char* MANIFEST_NAME = ".tamrix-export";

struct ManifestFile {
    std::string exported; // below the export folder
    std::string below; // the stored copy's name below the data folder
    CopyStamp source; // the stored copy when it was exported
    CopyStamp written; // the exported file as written
    // The name hashes a page's or sheet's references met (sorted); empty for
    // a copied file.
    std::vector<std::uint64_t> targets;
};

struct ManifestHost {
    std::string host;
    std::string start; // the exported name its index entry links to
};

struct Manifest {
    std::vector<ManifestFile> files;
    std::vector<ManifestHost> hosts;
    CopyStamp index; // DEST/index.html as written; size 0 when none
};

// Text form: a first line "tamrix export 1", then one line per record, its
// fields separated by tabs; names percent-encoded where they hold '%', a tab
// or a line end.
std::string format_manifest(const Manifest& manifest);

// nullopt when text is no manifest (another first line); lines that cannot
// be read are passed over.
std::optional<Manifest> parse_manifest(std::string_view text);

} // namespace tamrix
