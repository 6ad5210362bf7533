// AtomicFile: a file written whole or not at all. The bytes go to a new
// temporary file beside the target, are synced, and only then take the
// target's name; a reader sees the old file or the new one, never a part.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/unique_fd.h"

namespace tamrix {

struct AtomicFileOptions {
    // The new file's permissions, less the umask as open(2) applies it. The
    // temporary has them from its creation, so a secret is never readable
    // by others, not even for a moment.
    mode_t mode = 0644;
    // Gives the file exactly mode, whatever the umask: it is created
    // owner-only and then opened up to mode.
    bool exactMode = false;
    // False: an existing file is never replaced; the move then fails with
    // EEXIST and leaves both files as they were.
    bool replace = true;
};

// One write under way. Not shared between threads; any number of them, in
// this process or others, may write the same target at once.
class AtomicFile {
public:
    // Creates the temporary "<path>.<pid>-<n>.tmp" with O_EXCL, under a name
    // no other writer uses: nothing in its place (a leftover, a symbolic
    // link) is opened or followed, and two writers never rename each
    // other's half-written file. nullopt with error set when it cannot.
    static std::optional<AtomicFile> create(
        const std::string& path, const AtomicFileOptions& options, int& error);

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;

    // Removes the temporary unless commit() moved it into place.
    ~AtomicFile();

    // The temporary's descriptor, for writing.
    int fd() const { return file.get(); }

    const std::string& temporary_path() const { return temporary; }

    // Syncs and closes the temporary, moves it to the target's name, then
    // syncs the folder so that the move lasts. 0, or the errno value of the
    // first failure; the temporary is then gone and the target as it was.
    // Call once.
    int commit();

private:
    AtomicFile(std::string target, std::string temporary, UniqueFd file, bool replace);

    std::string target;
    std::string temporary; // empty once moved into place or removed
    UniqueFd file;
    bool replace = true;
};

// Writes bytes to path through an AtomicFile: 0, or the errno value of the
// first failure, which leaves the old file (if any) as it was and no
// temporary behind.
int write_file_atomically(
    const std::string& path, std::string_view bytes, const AtomicFileOptions& options = {});

} // namespace tamrix
