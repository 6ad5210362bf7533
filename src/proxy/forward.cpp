#include "proxy/forward.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

#include "base/unique_fd.h"
#include "http/peer.h"
#include "proxy/canned_replies.h"
#include "proxy/own_address.h"
#include "proxy/send_all.h"
#include "settings/leading_decimal.h"

namespace tamrix {

namespace {

constexpr std::string_view HTTP_SCHEME = "http://";
constexpr std::string_view CONTENT_LENGTH = "Content-Length: ";

// The digits behind the host's ':' as an unsigned number, kept to 16 bits.
std::uint16_t read_port(const char* digits)
{
    std::uint32_t value = 0;
    while (*digits >= '0' && *digits <= '9')
        value = value * 10 + static_cast<std::uint32_t>(*digits++ - '0');
    return static_cast<std::uint16_t>(value);
}

// The announced body length; a negative one counts as none.
std::int32_t body_length(std::string_view value)
{
    const LeadingDecimal number = read_leading_decimal(
        value, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
    if (number.negative)
        return 0;
    return static_cast<std::int32_t>(number.magnitude);
}

// Sends the request line, the client's header lines and its body; what the
// client fails to send is simply not passed on. False when the client is
// given up while its head is read (its deadline passed, or the listener cut
// it off): there is then no one to relay an answer to.
bool send_request(int server, SocketReader& reader, ProxyLineBuffer& line, HeadReaders::Entry* head)
{
    send_all(server, line.data(), std::strlen(line.data()));
    send_all(server, "\r\n");
    std::int32_t length = 0;
    for (;;) {
        if (!reader_read_line(reader, line.data(), static_cast<int>(line.size())))
            return !reader_failed(reader) && !(head && head->cut_off());
        const std::string_view header(line.data());
        if (header.empty())
            break;
        send_all(server, header);
        send_all(server, "\r\n");
        if (header.starts_with(CONTENT_LENGTH))
            length = body_length(header.substr(CONTENT_LENGTH.size()));
    }
    // The head is complete: from here on only the idle limit applies, and
    // the listener may cut the connection off when it has gone quiet.
    reader.deadline = std::chrono::steady_clock::time_point::max();
    if (head)
        head->relaying(server);
    send_all(server, "\r\n");
    // Bytes the client sends beyond the announced body are not passed on.
    std::int32_t left = length;
    while (left > 0) {
        const int piece = std::min(left, static_cast<std::int32_t>(line.size()));
        const int got = reader_read_block(reader, line.data(), piece);
        if (got < 0)
            break;
        send_all(server, line.data(), static_cast<std::size_t>(got));
        left -= got;
        if (head)
            head->moved();
    }
    return true;
}

void relay_answer(int server, int client, ProxyLineBuffer& buffer, HeadReaders::Entry* head)
{
    for (;;) {
        const ssize_t got = recv(server, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !send_all(client, buffer.data(), static_cast<std::size_t>(got)))
            return;
        if (head)
            head->moved();
    }
}

// No socket could be made for any address: the process or the system is
// out of descriptors or buffers, which is no fault of the server's.
bool is_lack_of_sockets(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

void set_relay_timeouts(int socket)
{
    const timeval limit { std::chrono::seconds(RELAY_IDLE_TIMEOUT).count(), 0 };
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

UniqueFd connect_onward(
    const ProxyRequestSettings& settings, int client, const std::string& host, std::uint16_t port)
{
    int failure = PROXY_INTERNAL;
    UniqueFd server = connect_onward(settings, host, port, failure);
    if (!server.valid())
        send_failure_page(client, failure);
    return server;
}

UniqueFd connect_onward(
    const ProxyRequestSettings& settings, const std::string& host, std::uint16_t port, int& failure)
{
    const std::vector<PeerAddress> addresses = resolve_peer(unbracketed(host), port);
    if (addresses.empty()) {
        failure = PROXY_HOST_NOT_FOUND;
        return {};
    }
    // However the target or the upstream proxy is written (a name for
    // loopback, a chain of "http://" prefixes, an IPv4 address in IPv6 form),
    // a connection to the proxy's own port would come back here and be
    // forwarded again. Any address of the name counts: the race may take any.
    if (settings.listening
        && std::any_of(addresses.begin(), addresses.end(), [&](const PeerAddress& address) {
               return reaches_own_listener(*settings.listening, address.storage);
           })) {
        failure = PROXY_LOOP;
        return {};
    }
    ConnectOutcome outcome = connect_race(addresses, nullptr, CONNECT_ATTEMPT_DELAY);
    if (!outcome.socket.valid()) {
        failure = is_lack_of_sockets(outcome.error) ? PROXY_NO_SOCKET : PROXY_CONNECT_FAILED;
        return {};
    }
    set_relay_timeouts(outcome.socket.get());
    return std::move(outcome.socket);
}

bool take_origin_target(ProxyLineBuffer& line, OriginTarget& origin)
{
    char* text = line.data();
    char* blank = std::strchr(text, ' ');
    if (!blank)
        return false;
    char* target = blank;
    while (*target == ' ')
        ++target;
    if (std::strncmp(target, HTTP_SCHEME.data(), HTTP_SCHEME.size()) != 0)
        return false;
    const char* host = target + HTTP_SCHEME.size();
    std::size_t hostEnd = std::strcspn(host, ":/");
    // An IPv6 literal keeps its brackets and the ':' inside them; a broken
    // one is cut as any host is, and is then found nowhere.
    if (*host == '[') {
        const std::size_t close = std::strcspn(host, "]/ ");
        if (host[close] == ']' && std::strchr(":/ ", host[close + 1]))
            hostEnd = close + 1;
    }
    const std::size_t kept = std::min(hostEnd, MAX_FORWARD_HOST_LENGTH);
    std::memcpy(origin.host, host, kept);
    origin.host[kept] = '\0';
    const char* rest = host + hostEnd;
    origin.port = 80;
    if (*rest == ':') {
        origin.port = read_port(rest + 1);
        rest += 1 + std::strspn(rest + 1, "0123456789");
    }
    // The path (and whatever follows it) moves to where the scheme began.
    std::memmove(target, rest, std::strlen(rest) + 1);
    return true;
}

void forward_request(const ProxyRequestSettings& settings, SocketReader& reader,
    ProxyLineBuffer& line, HeadReaders::Entry* head)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const int client = reader.socket;
    std::string host;
    std::uint16_t port = 80;
    if ((settings.flags & OPT_PROXY) && settings.proxyHost) {
        host = *settings.proxyHost;
        port = settings.proxyPort;
    } else {
        OriginTarget origin;
        if (!take_origin_target(line, origin)) {
            send_failure_page(client, PROXY_NOT_HTTP);
            return;
        }
        host = origin.host;
        port = origin.port;
    }

    const UniqueFd server = connect_onward(settings, client, host, port);
    if (!server.valid())
        return;
    const HeadReaders::ScopedLeave leaving(head);
    if (head && head->cut_off())
        return;
    // Finding the server is no delay of the client's: it does not count
    // against the time its head may take.
    if (reader.deadline != Clock::time_point::max())
        reader.deadline += Clock::now() - started;
    if (send_request(server.get(), reader, line, head))
        relay_answer(server.get(), client, line, head);
}

} // namespace tamrix
