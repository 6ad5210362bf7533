// Writing into the export folder. Each file is written beside its place
// under a temporary name and then renamed over it, so that an export cut
// short (a full disk, a cancel) leaves every exported file either as it was
// or complete. No link in the export folder is followed: one on the way, or
// where a file is to go, fails that file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "export/stored_copies.h"

namespace tamrix {

class ExportFolder {
public:
    // root: the export folder, opened.
    explicit ExportFolder(int rootFd);

    // Writes the bytes as the file name (below the folder), with the
    // modification time modifiedNs (0: now). Returns an empty text, or the
    // reason it failed; stamp receives the new file's.
    std::string write(
        std::string_view name, std::string_view bytes, std::int64_t modifiedNs, CopyStamp& stamp);

    // The same with the bytes of the open file source (read from its start),
    // cloned where the file system can.
    std::string copy(
        std::string_view name, int sourceFd, std::int64_t modifiedNs, CopyStamp& stamp);

    // Removes the file name when it is still the regular file that was
    // written as stamp (its inode and size), then the folders it leaves
    // empty up to the top one. False when something else is there.
    bool remove(std::string_view name, const CopyStamp& stamp);

    // The stamp of the regular file name; size 0 and inode 0 when there is
    // none or it is something else.
    CopyStamp stamp_of_file(std::string_view name) const;

private:
    template<typename Fill>
    std::string put(std::string_view name, std::int64_t modifiedNs, CopyStamp& stamp, Fill fill);

    int root;
    std::atomic<bool> tryClone { true };
};

} // namespace tamrix
