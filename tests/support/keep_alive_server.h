// KeepAliveServer: a scripted HTTP/1.1 peer on 127.0.0.1 for tests that keeps
// its connections open and answers many requests on each, on many
// connections at once; it can also play an HTTP proxy, as requests in
// absolute form are taken as they come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace tamrix::test {

// One request head as it came.
struct KeptRequest {
    std::size_t connection = 0; // accept order, 0-based
    std::size_t number = 0; // the request's place on its connection, 0-based
    // The request-target as sent: "/p" or, to a proxy, "http://host:port/p".
    std::string target;
    std::string path; // origin form: the target without scheme and authority
    std::string head; // the whole head, up to and including its empty line
    // The head had come whole before the reply to the request before it on
    // the connection was sent: the client pipelines.
    bool pipelined = false;
};

struct KeptReply {
    // After sending. KEEP: wait for the next request on this connection.
    // CLOSE: FIN. STALL: open and silent until the server is destroyed or the
    // client closes. RESET: RST (SO_LINGER 0).
    enum Ending { KEEP, CLOSE, STALL, RESET };

    std::string bytes;
    // 0: all at once; else pieces of this size a millisecond apart, so that
    // clients see partial reads.
    std::size_t pieceSize = 0;
    std::chrono::milliseconds delay { 0 }; // before the first byte
    Ending ending = KEEP;
    // After the delay: the reply waits until the next request's head has
    // come on the connection, for at most this long.
    std::chrono::milliseconds holdForNext { 0 };
};

// Binds 127.0.0.1:0; one thread accepts, one thread serves each connection.
// Request heads end with "\r\n\r\n" and carry no body; bytes after a head are
// the start of the next request. Every public function may be called from any
// thread, the answer callback included. The callback runs on the connection's
// thread without the server's lock, on several connections at once. All waits
// are bounded: a connection that sends nothing for a minute, or does not take
// a reply for 10 s, is closed.
class KeepAliveServer {
public:
    using Answer = std::function<KeptReply(const KeptRequest&)>;

    // On a socket failure the test fails and port() is 0.
    explicit KeepAliveServer(Answer answer);
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;
    KeepAliveServer(KeepAliveServer&&) = delete;
    KeepAliveServer& operator=(KeepAliveServer&&) = delete;
    // Ends delays, pieces and stalls at once, closes every connection and
    // joins every thread.
    ~KeepAliveServer();

    std::uint16_t port() const { return boundPort; }

    // "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "/") const;

    // Connections accepted so far.
    std::size_t connections() const;

    // Requests in the order their heads were complete.
    std::vector<KeptRequest> requests() const;

    // True once count request heads have come; false after timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // True once count connections wait for their next request with nothing
    // of it received; false after timeout.
    bool wait_for_idle(std::size_t count, std::chrono::milliseconds timeout) const;

    // Request heads that had come on connections a CLOSE reply ended, and
    // were never answered.
    std::size_t unanswered() const;

    // Sends FIN on every connection kept after a reply that waits for its next
    // request and has received no byte of it, as a server does to connections
    // left idle; such
    // a connection answers nothing more. Returns how many it closed, once
    // their FINs are sent.
    std::size_t close_idle();

private:
    struct Connection {
        std::size_t number = 0;
        UniqueFd socket; // reset under the lock, by the connection's thread only
        // Kept after a reply and waiting for a request with nothing of it received.
        bool idle = false;
        bool closedIdle = false; // close_idle shut it
    };

    enum class Wait { READY, STOPPED, TIMED_OUT };

    void accept_loop();
    void serve(Connection& connection);
    // kept: the connection has answered a request already.
    bool read_head(Connection& connection, bool kept, std::string& pending, std::string& head);
    bool send_reply(int socket, const KeptReply& reply);
    // Reads and drops what comes until the client closes or deadline; into
    // pending, when given.
    void drain(
        int socket, std::chrono::steady_clock::time_point deadline, std::string* pending = nullptr);
    // Receives what has come, without waiting, and until deadline while no
    // whole head is in pending. False when the client closed or failed.
    bool gather(int socket, std::string& pending, std::chrono::steady_clock::time_point deadline);
    void close(Connection& connection, bool reset);
    Wait wait_for(int socket, short events, std::chrono::steady_clock::time_point deadline) const;
    bool pause(std::chrono::milliseconds duration) const; // false when stopping

    const Answer answer;
    UniqueFd listener;
    UniqueFd stopEvent; // an eventfd, written once by the destructor and never read
    std::uint16_t boundPort = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable requestSeen;
    std::vector<KeptRequest> seen; // guarded by mutex
    std::size_t unansweredHeads = 0; // guarded by mutex
    std::vector<std::unique_ptr<Connection>> open; // guarded by mutex; entries live to the end
    std::vector<std::thread> handlers; // added by the acceptor, joined by the destructor
    std::thread acceptor;
};

} // namespace tamrix::test
