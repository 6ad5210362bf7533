#include "base/storage_tree.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tamrix {

namespace {

constexpr char SEPARATOR = '/';
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Cleared once the kernel has said it has no openat2.
std::atomic<bool> haveOpenat2 { true };

// openat(2) through one component that must not be a link. O_NOFOLLOW alone
// does not say so for O_PATH or O_DIRECTORY opens, so a failure or a success
// on a link is turned into ELOOP here.
UniqueFd open_component(int folder, const std::string& name, int flags, mode_t mode)
{
    UniqueFd fd(openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    const int error = errno;
    if (fd.valid() ? !(flags & O_PATH) : error != ENOTDIR)
        return fd;

    struct stat info { };

    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        return {};
    }
    errno = error;
    return fd;
}

bool is_dot_dot(std::string_view component)
{
    return component == "..";
}

// Calls step(component, last) for each non-empty component of path that is
// not "."; stops at the first false. A ".." fails with EXDEV: the names of
// the tree never hold one, so meeting it means someone made the name up.
template<class Step> bool for_each_component(std::string_view path, Step step)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(SEPARATOR, start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        const bool last = path.find_first_not_of(SEPARATOR, end) == std::string_view::npos;
        start = end + 1;
        if (component.empty() || component == ".") {
            if (last)
                return step(std::string_view("."), true);
            continue;
        }
        if (is_dot_dot(component)) {
            errno = EXDEV;
            return false;
        }
        if (!step(component, last))
            return false;
        if (last)
            return true;
    }
    return true;
}

UniqueFd duplicate_folder(int folder)
{
    return UniqueFd(openat(folder, ".", FOLDER_FLAGS));
}

// Replaces folder by its subfolder name, made first when missing and create
// is set. False with errno set when that cannot be done without a link.
bool enter_folder(UniqueFd& folder, const std::string& name, bool create)
{
    UniqueFd next = open_component(folder.get(), name, FOLDER_FLAGS, 0);
    if (!next.valid() && errno == ENOENT && create) {
        if (mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        next = open_component(folder.get(), name, FOLDER_FLAGS, 0);
    }
    if (!next.valid())
        return false;
    folder = std::move(next);
    return true;
}

// The file that pathFd (an O_PATH descriptor) stands for, opened for I/O. The
// name under /proc/self/fd leads to that very file, whatever was put in its
// place since; O_NOFOLLOW would stop at that name.
UniqueFd reopen(int pathFd, int flags)
{
    char name[40];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", pathFd);
    UniqueFd fd(open(name, flags | O_CLOEXEC));
    if (!fd.valid() && errno == EPERM && (flags & O_NOATIME))
        fd.reset(open(name, (flags & ~O_NOATIME) | O_CLOEXEC));
    // The descriptor is open, so a missing name means a missing /proc.
    if (!fd.valid() && errno == ENOENT)
        errno = ENOSYS;
    return fd;
}

} // namespace

TreeName split_tree_name(std::optional<std::string_view> dataPath, std::string_view fileName)
{
    if (!dataPath || dataPath->empty())
        return { {}, fileName };
    const std::size_t start = std::min(fileName.size(), dataPath->size() + 1);
    return { *dataPath, fileName.substr(start) };
}

UniqueFd open_tree_root(std::string_view root)
{
    if (root.empty())
        return UniqueFd(open(".", FOLDER_FLAGS));
    return UniqueFd(open(std::string(root).c_str(), FOLDER_FLAGS));
}

UniqueFd open_beneath_by_steps(int rootFd, std::string_view below, int flags, mode_t mode)
{
    if (below.empty() || below.front() == SEPARATOR) {
        errno = EXDEV;
        return {};
    }
    UniqueFd folder = duplicate_folder(rootFd);
    if (!folder.valid())
        return {};
    UniqueFd result;
    const bool done = for_each_component(below, [&](std::string_view component, bool last) {
        const std::string name(component);
        if (last) {
            result = open_component(folder.get(), name, flags, mode);
            return result.valid();
        }
        return enter_folder(folder, name, false);
    });
    if (!done)
        return {};
    return result;
}

UniqueFd open_beneath(int rootFd, std::string_view below, int flags, mode_t mode)
{
    if (below.empty() || below.front() == SEPARATOR) {
        errno = EXDEV;
        return {};
    }
    if (haveOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how { };

        how.flags = static_cast<__u64>(static_cast<unsigned int>(flags | O_CLOEXEC));
        how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const std::string name(below);
        const long fd = syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how);
        if (fd >= 0) {
            UniqueFd opened(static_cast<int>(fd));

            // O_PATH without O_NOFOLLOW semantics can still hand back a link.
            struct stat info { };

            if ((flags & O_PATH) && fstat(opened.get(), &info) == 0 && S_ISLNK(info.st_mode)) {
                errno = ELOOP;
                return {};
            }
            return opened;
        }
        if (errno != ENOSYS)
            return {};
        haveOpenat2.store(false, std::memory_order_relaxed);
    }
    return open_beneath_by_steps(rootFd, below, flags, mode);
}

UniqueFd open_regular_beneath(int rootFd, std::string_view below, int flags)
{
    // With O_DIRECTORY the kernel refuses anything but a folder before it
    // opens it, so one walk is enough.
    if ((flags & O_DIRECTORY) && !(flags & O_PATH))
        return open_beneath(rootFd, below, flags);
    UniqueFd path = open_beneath(rootFd, below, O_PATH | (flags & O_DIRECTORY));
    if (!path.valid())
        return {};

    struct stat info { };

    if (fstat(path.get(), &info) != 0)
        return {};
    const bool folder = (flags & O_DIRECTORY) != 0;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        errno = folder ? ENOTDIR : ENXIO;
        return {};
    }
    if (flags & O_PATH)
        return path;
    return reopen(path.get(), flags & ~O_NOFOLLOW);
}

UniqueFd open_folder_beneath(int rootFd, std::string_view below, bool create, std::string& leaf)
{
    const std::size_t slash = below.rfind(SEPARATOR);
    leaf.assign(slash == std::string_view::npos ? below : below.substr(slash + 1));
    if (leaf.empty() || leaf == "." || is_dot_dot(leaf)) {
        errno = EISDIR;
        return {};
    }
    if (slash == std::string_view::npos)
        return duplicate_folder(rootFd);
    const std::string_view path = below.substr(0, slash);
    UniqueFd folder = open_beneath(rootFd, path, FOLDER_FLAGS);
    if (folder.valid() || errno != ENOENT || !create)
        return folder;

    // Top down, one level at a time, so that no link is followed on the way.
    folder = duplicate_folder(rootFd);
    if (!folder.valid())
        return {};
    const bool done = for_each_component(path, [&](std::string_view component, bool) {
        return enter_folder(folder, std::string(component), true);
    });
    if (!done)
        return {};
    return folder;
}

UniqueFd open_in_tree(const TreeName& name, int flags)
{
    const UniqueFd root = open_tree_root(name.root);
    if (!root.valid())
        return {};
    return open_regular_beneath(root.get(), name.below, flags);
}

} // namespace tamrix
