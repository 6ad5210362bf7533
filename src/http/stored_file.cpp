#include "http/stored_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

#include "base/storage_path.h"

namespace tamrix {

std::size_t tree_start(std::optional<std::string_view> dataPath, std::string_view localPath)
{
    return localPath.size() - split_tree_name(dataPath, localPath).below.size();
}

TreeName stored_tree_name(const ResponseInfo& info)
{
    const std::string_view name = info.localPath;
    const std::size_t start = std::min(info.treeStart, name.size());
    // The separator before the tree stays with neither part.
    const std::string_view root = start == 0 ? std::string_view() : name.substr(0, start - 1);
    return { root, name.substr(start) };
}

UniqueFd open_stored_file(const ResponseInfo& info)
{
    // Nothing but a regular file is opened: not a FIFO or a device that
    // someone put under the stored name.
    return open_in_tree(stored_tree_name(info), O_RDONLY | O_NOCTTY);
}

StoredFolder open_stored_folder(const ResponseInfo& info, bool create)
{
    StoredFolder stored;
    const TreeName name = stored_tree_name(info);
    UniqueFd root = open_tree_root(name.root);
    if (!root.valid() && errno == ENOENT && create && !name.root.empty()) {
        // The data folder is the user's: it is made as named, links and all.
        ensure_folders(std::string(name.root) + '/');
        root = open_tree_root(name.root);
    }
    if (!root.valid())
        return stored;
    stored.folder = open_folder_beneath(root.get(), name.below, create, stored.leaf);
    return stored;
}

} // namespace tamrix
