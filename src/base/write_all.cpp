#include "base/write_all.h"

#include <cerrno>
#include <unistd.h>

namespace tamrix {

bool write_all(int fd, std::string_view bytes, int& error)
{
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

bool write_all(int fd, std::string_view bytes)
{
    int error = 0;
    if (write_all(fd, bytes, error))
        return true;
    errno = error;
    return false;
}

} // namespace tamrix
