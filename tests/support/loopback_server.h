// LoopbackServer: a scripted HTTP peer on 127.0.0.1 for tests. It plays one canned
// reply per connection and records the exact bytes each client sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace tamrix::test {

struct ScriptedReply {
    enum Ending { CLOSE, STALL, RESET };

    std::string bytes; // sent after the request has been read
    // True: first read the request's header up to its empty line ("\r\n\r\n" or "\n\n"),
    // then as many body bytes as its Content-Length says, stopping early at EOF. False:
    // send at once; what the client sends is still recorded while the connection is open.
    bool waitForRequest = true;
    // After sending. CLOSE: FIN. STALL: stay open and silent until release_stalled() or
    // destruction. RESET: RST (SO_LINGER 0).
    Ending ending = CLOSE;
    std::chrono::milliseconds delayBeforeSend { 0 };
    // 0: send all at once; else pieces of this size 1 ms apart, so clients see partial reads.
    std::size_t chunkSize = 0;
};

// Binds 127.0.0.1:0 and serves from one thread of its own, one connection after another,
// script entry i for connection i; connections beyond the script are closed at once.
// Connections that were answered stay open for reading until the client closes, so the
// server never resets one by closing over unread bytes. Every public function may be
// called from any thread. All waits are bounded: a request that is not complete within
// 10 s is answered anyway, and a reply the client does not take within 10 s is dropped.
class LoopbackServer {
public:
    // On a socket failure the test fails and port() is 0.
    explicit LoopbackServer(std::vector<ScriptedReply> replies);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    LoopbackServer(LoopbackServer&&) = delete;
    LoopbackServer& operator=(LoopbackServer&&) = delete;
    // Stops the thread within milliseconds, even in a delay or a stalled send, and
    // closes every connection, stalled ones included.
    ~LoopbackServer();

    std::uint16_t port() const { return boundPort; }

    // "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "/") const;

    // The bytes received so far on each scripted connection, in accept order; a
    // connection's entry appears when it is accepted and grows while it is open.
    std::vector<std::string> requests() const;

    // Connections accepted so far, those beyond the script included.
    std::size_t connections() const;

    // True once count requests have been read (see ScriptedReply::waitForRequest; a
    // reply that does not wait counts once it has been sent); false after timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Sends FIN on every connection stalled so far; returns after the FINs are sent.
    void release_stalled();

private:
    // A connection whose reply has been sent; drained until the client closes it.
    struct Held {
        UniqueFd socket;
        std::size_t index = 0; // into received
        bool stalled = false; // STALL not yet released: never closed before destruction
        bool readEnded = false; // the client sent EOF or the socket failed
    };

    enum class Wait { READY, STOPPED, TIMED_OUT };

    void run();
    bool serve(UniqueFd socket, std::size_t index);
    bool read_request(int socket, std::size_t index);
    bool send_reply(int socket, const ScriptedReply& reply);
    void drain(Held& connection);
    void record(std::size_t index, std::string_view bytes);
    void count_request();
    Wait wait_for(int socket, short events, std::chrono::steady_clock::time_point deadline) const;
    bool pause(std::chrono::milliseconds duration) const;

    const std::vector<ScriptedReply> script;
    UniqueFd listener;
    UniqueFd stopEvent; // an eventfd, written once by the destructor and never read
    std::uint16_t boundPort = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable requestRead;
    std::vector<std::string> received; // guarded by mutex
    std::size_t requestsRead = 0; // guarded by mutex
    std::size_t accepted = 0; // guarded by mutex
    // Guarded by mutex; only the server thread adds, closes or removes entries.
    std::vector<Held> held;

    std::thread worker;
};

} // namespace tamrix::test
