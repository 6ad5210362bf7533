#include "retrieval/leftover_files.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "base/storage_tree.h"
#include "http/response_info.h"
#include "retrieval/transfer.h"

namespace tamrix {

namespace {

constexpr std::string_view TEMPORARY_PREFIX = ".tamrix-";

struct CloseDir {
    void operator()(DIR* folder) const { closedir(folder); }
};

// The process that made a temporary file of this name, when it names one.
bool writer_gone(std::string_view name)
{
    if (name.substr(0, TEMPORARY_PREFIX.size()) != TEMPORARY_PREFIX)
        return false;
    name.remove_prefix(TEMPORARY_PREFIX.size());
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() || end == name.data() + name.size()
        || *end != '-' || pid <= 0)
        return false;
    if (pid == static_cast<long>(getpid()))
        return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::size_t clean_folder(int root, const std::string& below)
{
    UniqueFd folder = open_regular_beneath(root, below, O_RDONLY | O_DIRECTORY);
    if (!folder.valid())
        return 0;
    const int fd = folder.get();
    const std::unique_ptr<DIR, CloseDir> listing(fdopendir(folder.release()));
    if (!listing)
        return 0;
    std::size_t removed = 0;
    while (const dirent* item = readdir(listing.get())) {
        if (!writer_gone(item->d_name))
            continue;

        struct stat info { };

        if (fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && unlinkat(fd, item->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace

std::size_t remove_leftover_files(const Settings& settings, const StringEntry* first)
{
    const auto dataPath = settings.dataPath.get();
    const UniqueFd root
        = open_tree_root(dataPath ? std::string_view(*dataPath) : std::string_view());
    if (!root.valid())
        return 0;
    std::unordered_set<std::string> folders;
    std::size_t removed = 0;
    for (const StringEntry* entry = first; entry; entry = entry->next) {
        UrlParts parts;
        ResponseInfo info;
        if (find_target(settings, entry->text, parts, info) != TARGET_OK)
            continue;
        const std::string_view below = std::string_view(info.localPath).substr(info.treeStart);
        const std::size_t slash = below.rfind('/');
        if (slash == std::string_view::npos)
            continue;
        std::string folder(below.substr(0, slash));
        if (folders.insert(folder).second)
            removed += clean_folder(root.get(), folder);
    }
    return removed;
}

} // namespace tamrix
