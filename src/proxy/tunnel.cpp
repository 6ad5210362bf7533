#include "proxy/tunnel.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>

#include "base/ip_literal.h"
#include "base/unique_fd.h"
#include "proxy/canned_replies.h"
#include "proxy/filter.h"
#include "proxy/forward.h"
#include "proxy/intercepted_session.h"
#include "proxy/send_all.h"
#include "proxy/two_way_relay.h"
#include "settings/ascii_case.h"
#include "settings/tunnel_ports.h"

namespace tamrix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_PORT_DIGITS = 5;
constexpr std::uint32_t HIGHEST_PORT = 65535;

bool is_host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '-' || c == '_';
}

// The port of the target, or 0 when digits is no decimal number in range.
std::uint16_t read_port(std::string_view digits)
{
    if (digits.empty() || digits.size() > MAX_PORT_DIGITS)
        return 0;
    std::uint32_t value = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return 0;
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    return value > HIGHEST_PORT ? 0 : static_cast<std::uint16_t>(value);
}

enum class HeadEnd {
    COMPLETE, // the empty line came
    CLIENT_CLOSED, // the client ended its sending half first
    GIVEN_UP, // its deadline passed, it failed, or the listener cut it off
};

// Reads the client's header lines up to the empty line, sending each with
// CR LF to server when there is one (>= 0), else dropping it. Once the head
// is over, only the relay's idle limit applies.
HeadEnd pass_header_lines(
    int server, SocketReader& reader, ProxyLineBuffer& line, HeadReaders::Entry* head)
{
    HeadEnd end = HeadEnd::COMPLETE;
    for (;;) {
        if (!reader_read_line(reader, line.data(), static_cast<int>(line.size()))) {
            if (reader_failed(reader) || (head && head->cut_off()))
                return HeadEnd::GIVEN_UP;
            end = HeadEnd::CLIENT_CLOSED;
            break;
        }
        const std::string_view header(line.data());
        if (header.empty())
            break;
        if (server >= 0) {
            send_all(server, header, true);
            send_all(server, std::string_view("\r\n"), true);
        }
    }
    reader.deadline = Clock::time_point::max();
    if (head)
        head->leave();
    if (server >= 0 && end == HeadEnd::COMPLETE)
        send_all(server, "\r\n");
    return end;
}

struct RequestWords {
    std::string_view method;
    std::string_view target;
    std::string_view rest; // behind the target and its blanks
};

std::string_view skip_blanks(std::string_view text)
{
    text.remove_prefix(std::min(text.find_first_not_of(CONNECT_BLANKS), text.size()));
    return text;
}

std::string_view take_word(std::string_view& text)
{
    const std::string_view word = text.substr(0, text.find_first_of(CONNECT_BLANKS));
    text = skip_blanks(text.substr(word.size()));
    return word;
}

RequestWords split_request_line(std::string_view line)
{
    RequestWords words;
    line = skip_blanks(line);
    words.method = take_word(line);
    words.target = take_word(line);
    words.rest = line;
    return words;
}

} // namespace

bool is_connect_request(std::string_view requestLine)
{
    const RequestWords words = split_request_line(requestLine);
    return equals_ignore_case(words.method, CONNECT_METHOD);
}

bool take_tunnel_target(std::string_view requestLine, TunnelTarget& target)
{
    const RequestWords words = split_request_line(requestLine);
    if (!equals_ignore_case(words.method, CONNECT_METHOD))
        return false;
    const std::string_view authority = words.target;
    // An IPv6 literal's ':' are its own: the port's comes behind its ']'.
    const bool literal = authority.starts_with('[');
    const std::size_t colon = authority.find(':', literal ? authority.find(']') : 0);
    if (colon == std::string_view::npos)
        return false;
    const std::string_view written = authority.substr(0, colon);
    std::string canonical;
    std::string_view host = written;
    if (literal) {
        // Checked and passed on in canonical form: a filter entry meets one
        // spelling of the address, however the client wrote it.
        const std::optional<Ipv6Text> address = bracketed_ipv6(written);
        if (!address)
            return false;
        canonical.append("[").append(address->view()).append("]");
        host = canonical;
    } else if (host.empty() || host.size() > MAX_FORWARD_HOST_LENGTH
        || !std::all_of(host.begin(), host.end(), is_host_character)) {
        return false;
    }
    const std::uint16_t port = read_port(authority.substr(colon + 1));
    if (port == 0)
        return false;
    std::memcpy(target.host, host.data(), host.size());
    target.host[host.size()] = '\0';
    target.port = port;
    return true;
}

std::string upstream_connect_line(std::string_view requestLine, const TunnelTarget& target)
{
    std::string line(CONNECT_METHOD);
    line.append(" ").append(target.host).append(":").append(std::to_string(target.port));
    const std::string_view rest = split_request_line(requestLine).rest;
    if (!rest.empty())
        line.append(" ").append(rest);
    return line;
}

void tunnel_request(const ProxyRequestSettings& settings, SocketReader& reader,
    ProxyLineBuffer& line, HeadReaders::Entry* head)
{
    const int client = reader.socket;
    TunnelTarget target;
    if (!take_tunnel_target(line.data(), target)) {
        send_failure_page(client, PROXY_NOT_HTTP);
        return;
    }
    if (settings.filters && connect_is_filtered(*settings.filters, target.host, target.port)) {
        send_filtered_page(client);
        return;
    }
    const std::string_view ports
        = settings.tunnelPorts ? std::string_view(*settings.tunnelPorts) : DEFAULT_TUNNEL_PORTS;
    if (!tunnel_port_allowed(ports, target.port)) {
        send_failure_page(client, PROXY_TUNNEL_PORT);
        return;
    }

    if (intercepts(settings, target)) {
        intercept_connect(settings, reader, line, target, head);
        return;
    }

    const bool upstream = (settings.flags & OPT_PROXY) && settings.proxyHost;
    UniqueFd server;
    if (upstream) {
        const auto started = Clock::now();
        server = connect_onward(settings, client, *settings.proxyHost, settings.proxyPort);
        if (!server.valid() || (head && head->cut_off()))
            return;
        // Finding the upstream proxy is no delay of the client's.
        if (reader.deadline != Clock::time_point::max())
            reader.deadline += Clock::now() - started;
        // The upstream proxy reads the target we checked, however the
        // client spelt it.
        send_all(server.get(), upstream_connect_line(line.data(), target) + "\r\n", true);
        if (pass_header_lines(server.get(), reader, line, head) == HeadEnd::GIVEN_UP)
            return;
    } else {
        // The head goes nowhere: it is read before the target is reached, so
        // a failure page never meets unread header lines.
        if (pass_header_lines(-1, reader, line, head) == HeadEnd::GIVEN_UP)
            return;
        server = connect_onward(settings, client, target.host, target.port);
        if (!server.valid())
            return;
    }

    // Bytes the client sent right behind its head (a TLS ClientHello, say)
    // already sit in the reader: they go to the server first. The reader's
    // buffer is then free and carries the other direction.
    const std::size_t early = static_cast<std::size_t>(reader.count - reader.position);
    std::memcpy(line.data(), reader.buffer.data() + reader.position, early);
    reader.position = reader.count = 0;
    std::size_t answer = 0;
    if (!upstream) {
        std::memcpy(reader.buffer.data(), TUNNEL_ESTABLISHED.data(), TUNNEL_ESTABLISHED.size());
        answer = TUNNEL_ESTABLISHED.size();
    }
    const HeadReaders::ScopedLeave leaving(head);
    if (head)
        head->relaying(server.get());
    relay_both_ways(client, server.get(), RelayBuffer { line, early },
        RelayBuffer { reader.buffer, answer },
        RelayLimits { RELAY_IDLE_TIMEOUT, TUNNEL_CLIENT_GONE_GRACE }, [head] {
            if (head)
                head->moved();
        });
}

} // namespace tamrix
