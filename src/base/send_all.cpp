#include "base/send_all.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace tamrix {

bool send_all(int socket, const char* data, std::size_t size, bool more)
{
    const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, flags);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool send_all(int socket, std::string_view text, bool more)
{
    return send_all(socket, text.data(), text.size(), more);
}

} // namespace tamrix
