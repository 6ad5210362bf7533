// BodyFile: the temporary file beside a URL's stored copy that a 200 body is
// written into, in large pieces, until the whole body is in and the file is
// handed over as a ReceivedBody; removed when the body fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/non_copyable.h"
#include "base/unique_fd.h"
#include "http/received_body.h"
#include "http/response_info.h"

namespace tamrix {

// A body is received in blocks of at most this size: small for progress
// figures and the size limit, while the file sees writes of 64 KiB.
inline constexpr std::size_t BODY_BLOCK_SIZE = 4096;

// True for the errors of a file system without room (ENOSPC, EDQUOT).
bool lacks_room(int error);

class BodyFile : NonMovable {
public:
    BodyFile() = default;
    // Removes the temporary file unless it was kept.
    ~BodyFile();

    enum class Opened : std::uint8_t {
        OK,
        CANNOT_CREATE, // no folder, a symbolic link on the way or as the copy's name, no file
        NO_MEMORY,
    };

    // Opens the copy's folder below the data folder (info.treeStart) without
    // following a symbolic link, creating missing folders, and a new file in
    // it under a name of its own. error() says why when it fails.
    Opened open(const ResponseInfo& info);

    // Where the next block goes; room for BODY_BLOCK_SIZE bytes.
    char* next_block() { return pending.get() + filled; }

    // The block of size bytes at next_block() is complete. False when
    // writing failed.
    bool commit(std::size_t size);

    // Copies piece in, writing whenever the buffer fills. False when writing failed.
    bool append(std::string_view piece);

    // Writes what is buffered. False when writing failed.
    bool flush();

    // errno of the last failure.
    int error() const { return failure; }

    // The body is whole: the file takes over the old copy's attributes (when
    // there was one) and those of this reply, is closed and goes to kept with
    // its figures, to take the copy's name later.
    void keep(const ResponseInfo& info, const char* url, std::int64_t bytes, double seconds,
        ReceivedBody& kept);

private:
    static constexpr std::size_t WRITE_CHUNK = std::size_t { 64 } * 1024;

    UniqueFd folder; // O_PATH, holds both names
    std::string leaf; // the stored copy's name in folder
    std::string temporary; // empty once kept
    UniqueFd file;
    std::unique_ptr<char[]> pending;
    std::size_t filled = 0;
    int failure = 0;
};

} // namespace tamrix
