#include "http/connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

#include "http/socket_error.h"

namespace tamrix {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// The IPv4 address of name: a lookup first, then the dotted-decimal form.
// The all-ones address counts as none, as the dotted reading gives it for junk.
std::optional<in_addr> resolve(const std::string& name)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found) {
        std::unique_ptr<addrinfo, AddrInfoFree> list(found);
        for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET || !entry->ai_addr)
                continue;
            sockaddr_in address {};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            if (address.sin_addr.s_addr != INADDR_NONE)
                return address.sin_addr;
        }
    }
    in_addr dotted {};
    if (inet_pton(AF_INET, name.c_str(), &dotted) == 1 && dotted.s_addr != INADDR_NONE)
        return dotted;
    return std::nullopt;
}

// A connect interrupted by a signal goes on in the background; it is waited
// for rather than started again.
int connect_peer(int socket, const sockaddr_in& peer)
{
    if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return 0;
    if (errno != EINTR)
        return -1;
    pollfd wait { socket, POLLOUT, 0 };
    while (poll(&wait, 1, -1) < 0) {
        if (errno != EINTR)
            return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

void send_item_text(RetrievalJob& job, const char* text)
{
    if (job.window)
        job.window->status_text(job.currentRecord, text);
}

void fail_entry(RetrievalJob& job)
{
    if (job.currentEntry)
        job.currentEntry->state = ENTRY_FAILED;
}

UniqueFd connect_to_server(RetrievalJob& job, const UrlParts& parts)
{
    EventLog* log = job.log.get();
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket.valid()) {
        const int error = errno;
        fail_entry(job);
        send_item_text(job, "socket error");
        errno = error;
        log_write(log, LOG_MAIN, "Can't create socket: %s!", socket_error_text());
        return {};
    }

    const Settings& settings = *job.settings;
    std::string name = parts.host ? parts.host : "";
    std::uint16_t port = parts.port;
    if (settings.flags & OPT_PROXY) {
        if (auto proxy = settings.proxyHost.get()) {
            name = *proxy;
            port = settings.proxyPort;
        }
    }

    const std::optional<in_addr> address = resolve(name);
    if (!address) {
        fail_entry(job);
        send_item_text(job, "unknown host");
        log_write(log, LOG_MAIN, "Unknown host '%s'!", name.c_str());
        return {};
    }

    const timeval timeout { RECEIVE_TIMEOUT.count(), 0 };
    setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr = *address;
    if (connect_peer(socket.get(), peer) != 0) {
        const int error = errno;
        fail_entry(job);
        send_item_text(job, "Connection failed");
        errno = error;
        log_write(
            log, LOG_MAIN, "Connection to '%s' failed: %s!", name.c_str(), socket_error_text());
        return {};
    }
    send_item_text(job, "connected");
    log_write(log, LOG_INFO, "Connected to '%s'...", name.c_str());
    return socket;
}

} // namespace tamrix
