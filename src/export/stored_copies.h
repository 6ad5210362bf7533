// The stored copies of a data folder, found the way the export may read
// them: no link is followed and hidden names (the run's own files, half-
// written bodies) are passed over. A stored copy is a regular file that
// carries the URL it came from as an attribute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix {

// What tells whether an exported file is still up to date with its copy.
struct CopyStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint64_t inode = 0;

    bool operator==(const CopyStamp&) const = default;
};

// A stored copy as the export finds it.
struct ExportSource {
    std::string below; // "<host>/<path>" below the data folder
    std::string url; // as the run stored it
    std::string contentType; // the reply's Content-Type; may be empty
    CopyStamp stamp;
    std::int64_t storedNs = 0; // when the run stored it (birth, else change time)
};

// The copies below rootFd (the data folder, opened), sorted by name; only
// the host folders named in hosts, or every one when hosts is empty. Folders
// that cannot be read are passed over.
std::vector<ExportSource> find_stored_copies(int rootFd, const std::vector<std::string>& hosts);

// The stamp of an open file.
CopyStamp stamp_of(int fd);

// The host folders that hold at least one stored copy, sorted.
std::vector<std::string> hosts_with_copies(int rootFd);

} // namespace tamrix
