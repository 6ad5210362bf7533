#include "export/export_folder.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error_text.h"
#include "base/storage_tree.h"
#include "base/write_all.h"

namespace tamrix {

namespace {

constexpr std::size_t COPY_BLOCK = std::size_t { 256 } * 1024;

std::atomic<std::uint64_t> temporaryCounter { 0 };

std::string reason_of(int error)
{
    if (error == ELOOP || error == EXDEV)
        return "a link or a \"..\" is in the way";
    return error_text(error);
}

// A clone shares blocks until either side writes, so nothing done to the
// exported file reaches the stored one. Else the kernel copies, else we do.
bool copy_bytes(int from, int to, std::atomic<bool>& tryClone)
{
    if (tryClone.load(std::memory_order_relaxed)) {
        if (ioctl(to, FICLONE, from) == 0)
            return true;
        // A file system that cannot clone says so for every file.
        if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL)
            tryClone.store(false, std::memory_order_relaxed);
    }
    if (lseek(from, 0, SEEK_SET) < 0)
        return false;
    for (;;) {
        const ssize_t moved = copy_file_range(from, nullptr, to, nullptr, COPY_BLOCK, 0);
        if (moved == 0)
            return true;
        if (moved > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        break;
    }
    // Nothing was copied by the kernel before it refused: copy_file_range
    // fails at once on file systems it cannot serve.
    if (lseek(from, 0, SEEK_SET) < 0 || lseek(to, 0, SEEK_SET) < 0 || ftruncate(to, 0) != 0)
        return false;
    std::string block(COPY_BLOCK, '\0');
    for (;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!write_all(to, std::string_view(block.data(), static_cast<std::size_t>(got))))
            return false;
    }
}

} // namespace

ExportFolder::ExportFolder(int rootFd)
    : root(rootFd)
{ }

template<typename Fill>
std::string ExportFolder::put(
    std::string_view name, std::int64_t modifiedNs, CopyStamp& stamp, Fill fill)
{
    std::string leaf;
    const UniqueFd folder = open_folder_beneath(root, name, true, leaf);
    if (!folder.valid())
        return reason_of(errno);

    struct stat present { };

    if (fstatat(folder.get(), leaf.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISREG(present.st_mode))
        return S_ISLNK(present.st_mode) ? "a link is in the way" : "something else is in the way";

    const std::string temporary = ".tamrix-export-" + std::to_string(getpid()) + '-'
        + std::to_string(temporaryCounter.fetch_add(1));
    UniqueFd out(openat(folder.get(), temporary.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid())
        return reason_of(errno);
    const auto fail = [&](int error) {
        out.reset();
        unlinkat(folder.get(), temporary.c_str(), 0);
        return reason_of(error);
    };
    if (!fill(out.get()))
        return fail(errno);
    if (modifiedNs != 0) {
        const timespec times[2]
            = { { 0, UTIME_OMIT }, { modifiedNs / 1'000'000'000, modifiedNs % 1'000'000'000 } };
        futimens(out.get(), times);
    }
    // Errors of delayed allocation show at close, not at write.
    if (::close(out.release()) != 0)
        return fail(errno);
    if (renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) != 0)
        return fail(errno);
    const UniqueFd written(openat(folder.get(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    stamp = written.valid() ? tamrix::stamp_of(written.get()) : CopyStamp {};
    return {};
}

std::string ExportFolder::write(
    std::string_view name, std::string_view bytes, std::int64_t modifiedNs, CopyStamp& stamp)
{
    return put(name, modifiedNs, stamp, [bytes](int fd) { return write_all(fd, bytes); });
}

std::string ExportFolder::copy(
    std::string_view name, int sourceFd, std::int64_t modifiedNs, CopyStamp& stamp)
{
    return put(name, modifiedNs, stamp,
        [this, sourceFd](int fd) { return copy_bytes(sourceFd, fd, tryClone); });
}

CopyStamp ExportFolder::stamp_of_file(std::string_view name) const
{
    const UniqueFd fd = open_beneath(root, name, O_PATH);
    if (!fd.valid())
        return {};

    struct stat status { };

    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return tamrix::stamp_of(fd.get());
}

bool ExportFolder::remove(std::string_view name, const CopyStamp& stamp)
{
    const CopyStamp present = stamp_of_file(name);
    if (present.inode != stamp.inode || present.size != stamp.size)
        return false;
    std::string leaf;
    {
        const UniqueFd folder = open_folder_beneath(root, name, false, leaf);
        if (!folder.valid() || unlinkat(folder.get(), leaf.c_str(), 0) != 0)
            return false;
    }
    // The folders the export made and nothing else uses any more.
    std::string_view path = name;
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/')) {
        path = path.substr(0, slash);
        const UniqueFd folder = open_folder_beneath(root, path, false, leaf);
        if (!folder.valid() || unlinkat(folder.get(), leaf.c_str(), AT_REMOVEDIR) != 0)
            break;
    }
    return true;
}

} // namespace tamrix
