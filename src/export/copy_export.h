// One stored copy written to the export folder: a page or style sheet with
// its references rewritten, anything else copied as it is.
#pragma once

#include <cstddef>
#include <string>

#include "export/export_folder.h"
#include "export/export_manifest.h"
#include "export/export_names.h"
#include "export/stored_copies.h"

namespace tamrix {

// Pages and sheets larger than this are copied without their links
// rewritten: each is held whole in memory twice while it is rewritten.
inline constexpr std::size_t MAX_REWRITTEN_BYTES = std::size_t { 16 } * 1024 * 1024;

// Buffers one thread reuses from copy to copy.
struct CopyBuffers {
    std::string input;
    std::string output;
};

struct CopyOutcome {
    std::string failure; // empty when exported
    ManifestFile record;
};

// Exports copy from the data folder dataRoot as exported; names are the
// copies of the whole export, which its references are looked up in.
CopyOutcome export_copy(int dataRoot, ExportFolder& destination, const ExportSource& copy,
    const std::string& exported, const ExportedNames& names, CopyBuffers& buffers);

} // namespace tamrix
