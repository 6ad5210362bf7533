#include "export/stored_copies.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "base/storage_tree.h"
#include "base/unique_fd.h"
#include "http/metadata.h"

namespace tamrix {

namespace {

constexpr std::size_t URL_ATTRIBUTE_ROOM = 4096;

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

std::int64_t nanoseconds(const timespec& at)
{
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

// Reading a copy must not change its access time either: O_NOATIME where
// the file's owner allows it. What readdir called a file may have been
// replaced since: only a regular file is opened, never a FIFO or a device.
UniqueFd open_copy(int folderFd, const char* name)
{
    return open_regular_beneath(folderFd, name, O_RDONLY | O_NOCTTY | O_NOATIME);
}

UniqueFd open_folder(int folderFd, const std::string& name)
{
    return open_regular_beneath(folderFd, name, O_RDONLY | O_DIRECTORY);
}

// The URL as .SUBJECT holds it, else as desktop tools read it.
bool read_origin(int fd, std::string& url)
{
    if (read_text_ea(EA_SUBJECT, fd, url) == 0 && !url.empty())
        return true;
    char value[URL_ATTRIBUTE_ROOM];
    const ssize_t got = fgetxattr(fd, XDG_ORIGIN_URL, value, sizeof value);
    if (got <= 0)
        return false;
    url.assign(value, static_cast<std::size_t>(got));
    return true;
}

std::int64_t stored_time(int fd, const struct stat& status)
{
    struct statx extended { };

    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0
        && (extended.stx_mask & STATX_BTIME) != 0)
        return static_cast<std::int64_t>(extended.stx_btime.tv_sec) * 1'000'000'000
            + extended.stx_btime.tv_nsec;
    return nanoseconds(status.st_ctim);
}

class CopyWalk {
public:
    explicit CopyWalk(std::vector<ExportSource>& found, bool firstOnly = false)
        : copies(found)
        , stopAtFirst(firstOnly)
    { }

    // Walks the folder fd (consumed), whose name below the root is prefix.
    void walk(UniqueFd fd, const std::string& prefix)
    {
        std::unique_ptr<DIR, FolderCloser> folder(fdopendir(fd.get()));
        if (!folder)
            return;
        const int folderFd = fd.release();
        while (const dirent* entry = readdir(folder.get())) {
            if (entry->d_name[0] == '.')
                continue; // ".", "..", and the run's own hidden files
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat status { };

                if (fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
            }
            const std::string name = prefix + entry->d_name;
            if (type == DT_DIR) {
                UniqueFd inner = open_folder(folderFd, entry->d_name);
                if (inner.valid())
                    walk(std::move(inner), name + '/');
            } else if (type == DT_REG) {
                take_file(folderFd, entry->d_name, name);
            }
            if (stopAtFirst && !copies.empty())
                return;
        }
    }

private:
    void take_file(int folderFd, const char* leaf, const std::string& name)
    {
        const UniqueFd fd = open_copy(folderFd, leaf);
        if (!fd.valid())
            return;

        struct stat status { };

        if (fstat(fd.get(), &status) != 0)
            return;
        ExportSource copy;
        if (!read_origin(fd.get(), copy.url))
            return;
        read_text_ea(EA_CONTENT_TYPE, fd.get(), copy.contentType);
        copy.below = name;
        copy.stamp = { static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim), status.st_ino };
        copy.storedNs = stored_time(fd.get(), status);
        copies.push_back(std::move(copy));
    }

    std::vector<ExportSource>& copies;
    const bool stopAtFirst;
};

UniqueFd open_host(int rootFd, const std::string& host)
{
    return open_folder(rootFd, host);
}

std::vector<std::string> host_folders(int rootFd)
{
    std::vector<std::string> hosts;
    const int fd = openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return hosts;
    std::unique_ptr<DIR, FolderCloser> folder(fdopendir(fd));
    if (!folder) {
        close(fd);
        return hosts;
    }
    while (const dirent* entry = readdir(folder.get())) {
        if (entry->d_name[0] == '.')
            continue;
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
            hosts.emplace_back(entry->d_name);
    }
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

} // namespace

CopyStamp stamp_of(int fd)
{
    struct stat status { };

    if (fstat(fd, &status) != 0)
        return {};
    return { static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim),
        nanoseconds(status.st_ctim), status.st_ino };
}

std::vector<ExportSource> find_stored_copies(int rootFd, const std::vector<std::string>& hosts)
{
    std::vector<ExportSource> copies;
    CopyWalk walk(copies);
    for (const std::string& host : hosts.empty() ? host_folders(rootFd) : hosts) {
        if (host.empty() || host.front() == '.' || host.find('/') != std::string::npos)
            continue;
        UniqueFd fd = open_host(rootFd, host);
        if (fd.valid())
            walk.walk(std::move(fd), host + '/');
    }
    std::sort(copies.begin(), copies.end(),
        [](const ExportSource& a, const ExportSource& b) { return a.below < b.below; });
    return copies;
}

std::vector<std::string> hosts_with_copies(int rootFd)
{
    std::vector<std::string> hosts;
    for (const std::string& host : host_folders(rootFd)) {
        std::vector<ExportSource> first;
        CopyWalk walk(first, true);
        UniqueFd fd = open_host(rootFd, host);
        if (fd.valid())
            walk.walk(std::move(fd), host + '/');
        if (!first.empty())
            hosts.push_back(host);
    }
    return hosts;
}

} // namespace tamrix
