#include "base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/write_all.h"

namespace tamrix {

namespace {

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The pid is asked for each time: a forked child must not share its
// parent's names.
UniqueFd create_beside(const std::string& path, mode_t mode, std::string& name)
{
    static std::atomic<unsigned> counter { 0 };
    const long pid = static_cast<long>(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", pid, counter.fetch_add(1));
        name = path + suffix;
        UniqueFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (file.valid() || errno != EEXIST)
            return file;
    }
    return {};
}

// Moves temporary to path; without replace, only while path does not exist
// (EEXIST then). File systems without RENAME_NOREPLACE get a hard link,
// which refuses the same way. 0 or the errno value of the failure.
int move_into_place(const std::string& temporary, const std::string& path, bool replace)
{
    if (replace)
        return ::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(temporary.c_str(), path.c_str()) != 0)
        return errno;
    ::unlink(temporary.c_str());
    return 0;
}

} // namespace

AtomicFile::AtomicFile(
    std::string targetPath, std::string temporaryPath, UniqueFd open, bool mayReplace)
    : target(std::move(targetPath))
    , temporary(std::move(temporaryPath))
    , file(std::move(open))
    , replace(mayReplace)
{ }

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target(std::move(other.target))
    , temporary(std::exchange(other.temporary, {}))
    , file(std::move(other.file))
    , replace(other.replace)
{ }

AtomicFile::~AtomicFile()
{
    file.reset();
    if (!temporary.empty())
        ::unlink(temporary.c_str());
}

std::optional<AtomicFile> AtomicFile::create(
    const std::string& path, const AtomicFileOptions& options, int& error)
{
    std::string name;
    UniqueFd open = create_beside(path, options.exactMode ? 0600 : options.mode, name);
    if (!open.valid()) {
        error = errno;
        return std::nullopt;
    }
    AtomicFile made(path, std::move(name), std::move(open), options.replace);
    if (options.exactMode && ::fchmod(made.fd(), options.mode) != 0) {
        error = errno;
        return std::nullopt;
    }
    return made;
}

int AtomicFile::commit()
{
    int failure = ::fsync(file.get()) == 0 ? 0 : errno;
    if (const int closed = file.close(); failure == 0)
        failure = closed;
    if (failure == 0)
        failure = move_into_place(temporary, target, replace);
    if (failure != 0) {
        ::unlink(temporary.c_str());
        temporary.clear();
        return failure;
    }
    temporary.clear();
    const UniqueFd folder(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
    return 0;
}

int write_file_atomically(
    const std::string& path, std::string_view bytes, const AtomicFileOptions& options)
{
    int error = 0;
    std::optional<AtomicFile> file = AtomicFile::create(path, options, error);
    if (!file)
        return error;
    if (!write_all(file->fd(), bytes, error))
        return error;
    return file->commit();
}

} // namespace tamrix
