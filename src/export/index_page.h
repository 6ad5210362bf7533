// The export folder's own first page: the exported hosts, each linked to its
// start page, and when they were exported.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "export/export_manifest.h"

namespace tamrix {

inline constexpr const char* INDEX_PAGE_NAME = "index.html";

// hosts sorted by name; when is the time of the export (UTC).
std::string index_page(const std::vector<ManifestHost>& hosts, std::time_t when);

} // namespace tamrix
