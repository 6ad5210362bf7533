// UniqueFd: the one owner of a file descriptor or socket; closes it exactly once.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

#include "base/non_copyable.h"

namespace tamrix {

// Move-only. close() is never retried after EINTR: on Linux the descriptor
// is released even then, and a retry could close one another thread opened.
class UniqueFd : NonCopyable {
public:
    UniqueFd() = default;

    explicit UniqueFd(int descriptor)
        : fd(descriptor)
    { }

    UniqueFd(UniqueFd&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    { }

    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd, -1));
        return *this;
    }

    ~UniqueFd() { reset(); }

    int get() const { return fd; }

    bool valid() const { return fd >= 0; }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd, -1); }

    // Closes the descriptor now and reports how: some file systems report
    // a failed write only here. 0, or the errno value of the failure.
    int close()
    {
        const int old = std::exchange(fd, -1);
        if (old < 0 || ::close(old) == 0)
            return 0;
        return errno;
    }

    void reset(int descriptor = -1)
    {
        const int old = std::exchange(fd, descriptor);
        if (old >= 0)
            ::close(old);
    }

private:
    int fd = -1;
};

} // namespace tamrix
