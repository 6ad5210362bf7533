// The stored file of a reply, reached from the data folder without following
// symbolic links: where a run reads the old copy's metadata and puts the new
// copy. A link below the data folder leads nowhere, not even inside it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/storage_tree.h"
#include "base/unique_fd.h"
#include "http/response_info.h"

namespace tamrix {

// Where the data folder ends in localPath, which local_file_name made with
// dataPath: the value for ResponseInfo::treeStart.
std::size_t tree_start(std::optional<std::string_view> dataPath, std::string_view localPath);

// info.localPath split at info.treeStart.
TreeName stored_tree_name(const ResponseInfo& info);

// The stored file, opened for reading it and its attributes. Invalid with
// errno set on failure: ENOENT when there is no stored copy, ELOOP (or EXDEV)
// when a link or ".." is in the way, ENXIO when the name is not a regular
// file (which is then not opened at all).
UniqueFd open_stored_file(const ResponseInfo& info);

// The folder that holds the stored file, with the file's name in it; with
// create, missing folders are made on the way. folder is invalid with errno
// set on failure (ELOOP when a link is in the way).
struct StoredFolder {
    UniqueFd folder; // an O_PATH descriptor, for the *at calls
    std::string leaf;
};

StoredFolder open_stored_folder(const ResponseInfo& info, bool create);

} // namespace tamrix
