// A running proxy over a private data folder, and a plain TCP client that
// talks to it the way a browser would: one request, then read until closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "proxy/interception.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tamrix::test {

// A loopback port nothing listens on, which the system keeps from its own
// picks for a while (see free_loopback_port): for a target that must refuse,
// or where a port must be named before anything binds it. A proxy to talk to
// listens where open_proxy_sockets_on_free_port puts it.
std::uint16_t unused_port();

// Connects to 127.0.0.1:port; an invalid fd (and a test failure) otherwise.
UniqueFd connect_loopback(std::uint16_t port);

// Whether ::1 can be listened on here; tests of IPv6 skip without it.
bool has_ipv6_loopback();

// Connects to address (a numeric IPv4 or IPv6 address) at port; an invalid
// fd (and a test failure) otherwise.
UniqueFd connect_to(std::string_view address, std::uint16_t port);

// Everything the peer sends until it closes or resets, or 10 s pass.
std::string read_until_closed(int socket);

// What write sends to one end of a socket pair, read from the other end.
std::string bytes_written(const std::function<void(int)>& write);

enum class Sending { KEEP_OPEN, THEN_SHUT_WRITE };

// Sends request to 127.0.0.1:port and returns the whole reply.
std::string exchange(
    std::uint16_t port, std::string_view request, Sending how = Sending::KEEP_OPEN);

// The same with the proxy at address (numeric, either family).
std::string exchange_at(std::string_view address, std::uint16_t port, std::string_view request,
    Sending how = Sending::KEEP_OPEN);

// Entries of /proc/self/fd right now.
std::size_t open_fd_count();

// Gives the file the origin attribute that a run writes with each copy.
void mark_as_stored(const std::string& file, std::string_view url);

// Waits (at most 10 s) until at most `open` proxy connections are open;
// false on timeout.
bool wait_until_open_at_most(std::size_t open = 0);

// The proxy listening on a loopback port the system picked (at every address of
// settings.listenAddress, 127.0.0.1 by default) with its own data folder
// (<dir>/data, so files can be put beside it). Fill settings, then start();
// the destructor stops it and waits for the connection threads.
class ProxyFixture {
    // Owned here, but given up (never freed) when a connection thread
    // outlives the wait, so that thread never reads freed settings.
    std::unique_ptr<Settings> ownedSettings;

public:
    ProxyFixture();
    ProxyFixture(const ProxyFixture&) = delete;
    ProxyFixture& operator=(const ProxyFixture&) = delete;
    ProxyFixture(ProxyFixture&&) = delete;
    ProxyFixture& operator=(ProxyFixture&&) = delete;
    ~ProxyFixture();

    void start();
    void stop();

    std::uint16_t port() const { return listenPort; }

    // One request through the proxy.
    std::string ask(std::string_view request, Sending how = Sending::KEEP_OPEN) const;

    // The same through the proxy's socket at address.
    std::string ask_at(std::string_view address, std::string_view request) const;

    // Writes bytes to <data>/relative, creating its folders, as a run stores
    // a copy (with its origin attribute); returns its path.
    std::string store(std::string_view relative, std::string_view bytes) const;

    // The same without the origin attribute: a file put there by other means.
    std::string put(std::string_view relative, std::string_view bytes) const;

    std::string data_path() const { return dir.file("data"); }

    TempDir dir;
    Settings& settings;
    // Answers CONNECTs to stored hosts while settings.interceptHttps is on;
    // owned by the test, set before start().
    Interception* interception = nullptr;

private:
    std::vector<UniqueFd> listening;
    std::thread acceptor;
    std::uint16_t listenPort = 0;
};

} // namespace tamrix::test
