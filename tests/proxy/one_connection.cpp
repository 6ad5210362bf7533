#include "one_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace tamrix::test {

SocketPair::SocketPair()
{
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    near = UniqueFd(ends[0]);
    far = UniqueFd(ends[1]);
}

OneConnection::OneConnection(std::chrono::milliseconds headTimeout,
    const std::function<void(Settings&, ProxyConnection&)>& prepare)
    : record(std::make_shared<ProxyConnection>())
{
    record->socket = std::move(pair.near);
    record->settings = &settings;
    record->headTimeout = headTimeout;
    if (prepare)
        prepare(settings, *record);
    ended = finished.get_future();
    thread = std::thread([this] {
        proxy_connection(*record);
        finished.set_value();
    });
}

OneConnection::~OneConnection()
{
    client().reset();
    thread.join();
}

bool OneConnection::ends_within(std::chrono::milliseconds wait) const
{
    return ended.wait_for(wait) == std::future_status::ready;
}

void OneConnection::send_text(std::string_view text)
{
    send(client().get(), text.data(), text.size(), MSG_NOSIGNAL);
}

} // namespace tamrix::test
