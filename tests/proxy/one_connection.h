// One proxy connection run on its own thread over a socket pair, as the
// listener would run it, with settings and a head deadline of the test's.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "proxy/connection.h"
#include "settings/settings.h"

namespace tamrix::test {

struct SocketPair {
    SocketPair();

    UniqueFd near;
    UniqueFd far;
};

class OneConnection {
public:
    // prepare, when given, fills the settings and the record before the
    // connection starts.
    explicit OneConnection(std::chrono::milliseconds headTimeout,
        const std::function<void(Settings&, ProxyConnection&)>& prepare = {});
    OneConnection(const OneConnection&) = delete;
    OneConnection& operator=(const OneConnection&) = delete;
    OneConnection(OneConnection&&) = delete;
    OneConnection& operator=(OneConnection&&) = delete;
    // Ends a connection still waiting for the client.
    ~OneConnection();

    UniqueFd& client() { return pair.far; }

    bool ends_within(std::chrono::milliseconds wait) const;

    void send_text(std::string_view text);

private:
    Settings settings;
    SocketPair pair;
    std::shared_ptr<ProxyConnection> record;
    std::promise<void> finished;
    std::future<void> ended;
    std::thread thread;
};

} // namespace tamrix::test
