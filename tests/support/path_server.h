// PathServer: an HTTP peer on 127.0.0.1 for tests that answers many
// connections at once, each by its request's path and after a delay of its
// own, so replies can end in another order than they were asked for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace tamrix::test {

struct PathReply {
    std::string bytes; // sent whole after the delay; the server then closes
    std::chrono::milliseconds delay { 0 };
    // True: after the bytes, the connection stays open and silent until the
    // server is destroyed (or the client closes).
    bool stall = false;
};

// A request as it came: its path and the whole head.
struct SeenRequest {
    std::string path;
    std::string head;
};

class PathServer {
public:
    // answer(path, head, nth): the reply to the nth request (0-based) for path.
    using Answer = std::function<PathReply(const std::string&, const std::string&, std::size_t)>;

    explicit PathServer(Answer answer);
    PathServer(const PathServer&) = delete;
    PathServer& operator=(const PathServer&) = delete;
    PathServer(PathServer&&) = delete;
    PathServer& operator=(PathServer&&) = delete;
    // Ends delays and stalls at once, closes every connection, joins its threads.
    ~PathServer();

    std::uint16_t port() const { return boundPort; }

    // "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "/") const;

    // Requests in the order their heads were complete.
    std::vector<SeenRequest> requests() const;

    // The most connections that were open at one time.
    std::size_t most_at_once() const;

    // True once count request heads have come; false after timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void accept_loop();
    void serve(UniqueFd socket);
    bool pause(std::chrono::milliseconds duration) const; // false when stopping

    Answer answer;
    UniqueFd listener;
    UniqueFd stopEvent;
    std::uint16_t boundPort = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::vector<SeenRequest> seen;
    std::map<std::string, std::size_t> perPath;
    std::size_t open = 0;
    std::size_t mostOpen = 0;
    std::vector<std::thread> handlers; // joined by the destructor
    std::thread acceptor;
};

} // namespace tamrix::test
