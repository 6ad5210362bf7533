#include "http/body_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/storage_tree.h"
#include "base/write_all.h"
#include "http/metadata.h"
#include "http/stored_file.h"

namespace tamrix {

namespace {

std::uint32_t millisecond_clock()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// A new, empty file in folder under a name of its own, so that the stored
// copy stays whole until the body is complete.
UniqueFd create_temporary_in(int folder, std::string& name)
{
    static std::atomic<unsigned> counter { 0 };
    static const long pid = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tamrix-%ld-%u-%u", pid, counter.fetch_add(1),
            millisecond_clock());
        name = suffix;
        UniqueFd file(openat(
            folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.valid() || errno != EEXIST) {
            if (!file.valid())
                name.clear();
            return file;
        }
    }
    name.clear();
    return {};
}

// True when leaf in folder is in the way of the copy: a symbolic link (the
// copy's name leads elsewhere, and renaming over it would hide that instead
// of refusing it), or a FIFO, a device or a socket that someone put there.
bool in_the_way(int folder, const std::string& leaf)
{
    struct stat info { };

    return fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)
        && !S_ISDIR(info.st_mode);
}

// The old copy's attributes go to the new file; a copy that is not a plain
// file (a folder, a link, a FIFO) gives none, and is not even opened.
void carry_attributes_over(int folder, const std::string& leaf, int toFd)
{
    const UniqueFd old = open_regular_beneath(folder, leaf, O_RDONLY | O_NOCTTY);
    if (old.valid())
        copy_stored_attributes(old.get(), toFd);
}

} // namespace

bool lacks_room(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

BodyFile::~BodyFile()
{
    // Whatever ends the reply without success, the partial body goes.
    file.reset();
    if (!temporary.empty())
        unlinkat(folder.get(), temporary.c_str(), 0);
}

BodyFile::Opened BodyFile::open(const ResponseInfo& info)
{
    // Everything below goes through the folder's descriptor, opened without
    // following links: a link under the data folder leads nowhere.
    StoredFolder stored = open_stored_folder(info, true);
    if (!stored.folder.valid()) {
        failure = errno;
        return Opened::CANNOT_CREATE;
    }
    if (in_the_way(stored.folder.get(), stored.leaf)) {
        failure = 0;
        return Opened::CANNOT_CREATE;
    }
    folder = std::move(stored.folder);
    leaf = std::move(stored.leaf);
    file = create_temporary_in(folder.get(), temporary);
    if (!file.valid()) {
        failure = errno;
        return Opened::CANNOT_CREATE;
    }
    try {
        pending = std::make_unique_for_overwrite<char[]>(WRITE_CHUNK);
    } catch (const std::bad_alloc&) {
        return Opened::NO_MEMORY;
    }
    return Opened::OK;
}

bool BodyFile::commit(std::size_t size)
{
    filled += size;
    return filled + BODY_BLOCK_SIZE <= WRITE_CHUNK || flush();
}

bool BodyFile::append(std::string_view piece)
{
    while (!piece.empty()) {
        const std::size_t room = std::min(WRITE_CHUNK - filled, piece.size());
        std::memcpy(pending.get() + filled, piece.data(), room);
        filled += room;
        piece.remove_prefix(room);
        if (filled == WRITE_CHUNK && !flush())
            return false;
    }
    return true;
}

bool BodyFile::flush()
{
    const bool written = write_all(file.get(), std::string_view(pending.get(), filled), failure);
    filled = 0;
    return written;
}

void BodyFile::keep(const ResponseInfo& info, const char* url, std::int64_t bytes, double seconds,
    ReceivedBody& kept)
{
    // The new copy takes over what the old one knew and what this reply
    // says before it may replace the old one.
    if (!info.noStoredCopy)
        carry_attributes_over(folder.get(), leaf, file.get());
    store_response_metadata(info, url ? url : "", file.get());
    file.reset();
    kept.folder = std::move(folder);
    kept.leaf = std::move(leaf);
    kept.temporary = std::exchange(temporary, {});
    kept.bytes = bytes;
    kept.seconds = seconds;
}

} // namespace tamrix
