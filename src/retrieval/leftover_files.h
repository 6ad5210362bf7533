// The half-written bodies an interrupted run left beside the copies it was
// fetching: removed when the run is continued, before anything is fetched.
#pragma once

#include <cstddef>

#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

// Looks in the folder of each stored copy that the entries from first on
// map to (each folder once) and removes the temporary files of runs that no
// longer run: regular files named ".tamrix-<pid>-..." whose process is gone.
// A live process's files, this one's included, stay. Follows no link below
// the data folder. Returns how many files it removed.
std::size_t remove_leftover_files(const Settings& settings, const StringEntry* first);

} // namespace tamrix
