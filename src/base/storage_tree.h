// Opening names of the local storage tree without following symbolic links:
// a link that someone put under the data folder must lead neither a run's
// writes nor the proxy's reads to a file outside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/unique_fd.h"

namespace tamrix {

// A name that local_file_name made, split where the data folder ends.
struct TreeName {
    std::string_view root; // the data folder as configured; empty: the current folder
    std::string_view below; // "<host>/<path>", never absolute
};

// Splits fileName, which local_file_name made with dataPath. The data folder
// itself is the user's choice and may be reached through links; only what
// lies below it is checked.
TreeName split_tree_name(std::optional<std::string_view> dataPath, std::string_view fileName);

// Opens the data folder (the current folder when root is empty) for use as
// the starting point of the calls below. Invalid on failure, with errno set.
UniqueFd open_tree_root(std::string_view root);

// Opens below, relative to rootFd, with flags and mode as open(2) takes them
// (O_CLOEXEC is added). No component may be a symbolic link and none may lead
// above rootFd. Invalid on failure with errno set: ELOOP (or EXDEV) when a
// link or a ".." is in the way, else what open(2) gives.
UniqueFd open_beneath(int rootFd, std::string_view below, int flags, mode_t mode = 0);

// The same by opening one component at a time with O_NOFOLLOW; used where the
// kernel has no openat2. Public so that tests reach it on any kernel.
UniqueFd open_beneath_by_steps(int rootFd, std::string_view below, int flags, mode_t mode = 0);

// Opens the folder that holds the last component of below and puts that
// component into leaf. With create, missing folders on the way are made
// (mode 0777 less the umask). A link on the way fails with ELOOP; a
// component that exists as something other than a folder with ENOTDIR.
UniqueFd open_folder_beneath(int rootFd, std::string_view below, bool create, std::string& leaf);

// Opens below as open_beneath does, but only when it is a regular file (a
// folder when flags hold O_DIRECTORY). Opening a device or a FIFO has effects
// of its own (a tape rewinds, a FIFO's writer wakes), so the type is looked
// at first, on an O_PATH descriptor of the same walk, and only a regular
// file is then opened, through /proc/self/fd. flags are open(2)'s for a name
// that exists (no O_CREAT); O_PATH in them gives the looked-at descriptor
// itself, and O_NOATIME is dropped where the file's owner does not allow it.
// Invalid on failure with errno set: as open_beneath; ENXIO when below is
// there but is not a regular file (a folder, a FIFO, a device, a socket),
// ENOTDIR when a folder was wanted, and ENOSYS when /proc is not mounted.
UniqueFd open_regular_beneath(int rootFd, std::string_view below, int flags);

// open_tree_root and open_regular_beneath in one: the stored file of name.
UniqueFd open_in_tree(const TreeName& name, int flags);

} // namespace tamrix
