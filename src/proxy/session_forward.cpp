#include "proxy/session_forward.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/socket.h>

#include "base/unique_fd.h"
#include "http/proxy_tunnel.h"
#include "proxy/canned_replies.h"
#include "proxy/forward.h"
#include "proxy/send_all.h"

namespace tamrix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view NOT_HTTP_ANSWER = "The server's answer is not HTTP";
constexpr std::string_view NO_ANSWER = "The server closed the connection without an answer";
constexpr std::string_view UNKNOWN_BODY_LENGTH
    = "A request body without a Content-Length cannot be passed on";
constexpr std::string_view TLS_REFUSED = "TLS to the server failed: ";

// The 504 page ends the session: its length is not announced.
bool fail(SessionClient& client, std::string_view reason)
{
    send_all(client.session, failure_page(reason));
    return false;
}

// "METHOD /path VERSION" from the request, its target in origin form.
std::string origin_request_line(const SessionRequest& request)
{
    std::string_view path = request.target;
    if (!path.starts_with('/')) {
        const std::size_t authority = path.find("//");
        const std::size_t slash
            = authority == std::string_view::npos ? authority : path.find('/', authority + 2);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
    }
    std::string line = request.method;
    line.append(" ").append(path).append(" ").append(request.version).append("\r\n");
    return line;
}

// The upstream proxy's answer to CONNECT, read up to its empty line (what
// follows belongs to the TLS session). True when it opened the tunnel.
bool upstream_grants(int server)
{
    std::string statusLine;
    const auto receive = [server](char& c) {
        ssize_t got = 0;
        do {
            got = recv(server, &c, 1, 0);
        } while (got < 0 && errno == EINTR);
        return got;
    };
    return read_tunnel_answer(receive, statusLine) == TunnelAnswer::COMPLETE
        && grants_tunnel(statusLine);
}

// A connected socket to the origin itself or, through the upstream proxy, a
// tunnel to it; invalid with the 504 reason otherwise.
UniqueFd reach_origin(
    const ProxyRequestSettings& settings, const SessionClient& client, std::string& reason)
{
    int failure = PROXY_INTERNAL;
    const bool upstream = (settings.flags & OPT_PROXY) && settings.proxyHost;
    UniqueFd server = upstream
        ? connect_onward(settings, *settings.proxyHost, settings.proxyPort, failure)
        : connect_onward(settings, client.target.host, client.target.port, failure);
    if (server.valid() && upstream) {
        // The upstream proxy sees the CONNECT as the client sent it, its
        // credentials included, for the target that was checked.
        std::string ask = upstream_connect_line(client.connectLine, client.target);
        ask.append("\r\n").append(client.connectLines).append("\r\n");
        if (!send_all(server.get(), ask) || !upstream_grants(server.get())) {
            server.reset();
            failure = PROXY_CONNECT_FAILED;
        }
    }
    if (!server.valid())
        reason = failure_reason_text(failure);
    return server;
}

// The request's body of announced length, from the session to the origin.
bool pass_body(SessionClient& client, Transport& origin, std::uint64_t length,
    ProxyLineBuffer& buffer, HeadReaders::Entry* head)
{
    for (std::uint64_t left = length; left > 0;) {
        const int piece = static_cast<int>(std::min<std::uint64_t>(left, buffer.size()));
        const int got = reader_read_block(client.reader, buffer.data(), piece);
        if (got <= 0
            || !send_all(origin, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return false;
        left -= static_cast<std::uint64_t>(got);
        if (head)
            head->moved();
    }
    return true;
}

// The status code of "HTTP/1.x NNN ...", or -1.
int status_code(std::string_view statusLine)
{
    if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ')
        return -1;
    int code = 0;
    for (std::size_t at = 9; at < 12; ++at) {
        if (statusLine[at] < '0' || statusLine[at] > '9')
            return -1;
        code = code * 10 + (statusLine[at] - '0');
    }
    return code;
}

struct Answer {
    std::string statusLine;
    std::string lines;
    HeadFields fields;
    int code = 0;
};

enum class AnswerRead { READ, NONE, NOT_HTTP };

// The origin's final answer head; interim 1xx answers are dropped, as the
// request asked for none (its Expect is not passed on).
AnswerRead read_answer(SocketReader& origin, ProxyLineBuffer& buffer, Answer& answer)
{
    for (;;) {
        if (!reader_read_line(origin, buffer.data(), static_cast<int>(buffer.size())))
            return AnswerRead::NONE;
        answer.statusLine = buffer.data();
        answer.code = status_code(answer.statusLine);
        answer.lines.clear();
        if (answer.code < 0
            || read_header_lines(origin, buffer, answer.lines) != HeadRead::COMPLETE)
            return AnswerRead::NOT_HTTP;
        if (answer.code >= 200 || answer.code == 101)
            break;
    }
    answer.fields = read_head_fields(answer.lines);
    return answer.fields.badLength ? AnswerRead::NOT_HTTP : AnswerRead::READ;
}

// Relays the body: length bytes when it is known, else up to the origin's
// close. True when all of a known length went through.
bool pass_answer_body(SocketReader& origin, Transport& client, std::optional<std::uint64_t> length,
    ProxyLineBuffer& buffer, HeadReaders::Entry* head)
{
    std::uint64_t left = length.value_or(UINT64_MAX);
    while (left > 0) {
        const int piece = static_cast<int>(std::min<std::uint64_t>(left, buffer.size()));
        const int got = reader_read_block(origin, buffer.data(), piece);
        if (got <= 0)
            return false;
        if (!send_all(client, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return false;
        left -= static_cast<std::uint64_t>(got);
        if (head)
            head->moved();
    }
    return length.has_value();
}

} // namespace

bool forward_in_session(const ProxyRequestSettings& settings, const OriginTls& origins,
    SessionClient& client, const SessionRequest& request, ProxyLineBuffer& buffer,
    HeadReaders::Entry* head)
{
    if (request.fields.transferEncoding)
        return fail(client, UNKNOWN_BODY_LENGTH);
    std::string reason;
    const UniqueFd server = reach_origin(settings, client, reason);
    if (!server.valid())
        return fail(client, reason);
    // Leaves before the server's socket closes (it is declared after it).
    const HeadReaders::ScopedLeave leaving(head);
    if (head)
        head->relaying(server.get());
    const std::unique_ptr<TlsSession> origin = origins.connect(
        server.get(), client.target.host, Clock::now() + ORIGIN_HANDSHAKE_TIMEOUT, reason);
    if (head && head->cut_off())
        return false;
    if (!origin)
        return fail(client, std::string(TLS_REFUSED) + reason);

    std::string ask = origin_request_line(request);
    ask.append(without_fields(request.lines, REQUEST_HOP_FIELDS))
        .append("Connection: close\r\n\r\n");
    if (!send_all(*origin, ask))
        return false;
    const std::uint64_t bodyLength = request.fields.contentLength.value_or(0);
    // The client holds its body back until it hears that it is wanted; the
    // origin never asked, as Expect is not passed on.
    if (request.fields.expectContinue && bodyLength > 0
        && !send_all(client.session, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    if (!pass_body(client, *origin, bodyLength, buffer, head))
        return false;

    const std::unique_ptr<SocketReader> reader = reader_create(server.get(), nullptr, origin.get());
    if (!reader)
        return fail(client, failure_reason_text(PROXY_INTERNAL));
    Answer answer;
    switch (read_answer(*reader, buffer, answer)) {
    case AnswerRead::READ:
        break;
    case AnswerRead::NONE:
        return fail(client, NO_ANSWER);
    case AnswerRead::NOT_HTTP:
        return fail(client, NOT_HTTP_ANSWER);
    }
    std::optional<std::uint64_t> length;
    const bool bodiless = request.method == "HEAD" || answer.code == 204 || answer.code == 304;
    if (bodiless)
        length = 0;
    else if (!answer.fields.transferEncoding)
        length = answer.fields.contentLength;
    const bool keep = request.keepAlive && length.has_value() && answer.code != 101;

    std::string reply(answer.statusLine);
    reply.append("\r\n").append(without_fields(answer.lines, REPLY_HOP_FIELDS));
    reply.append(keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
    if (!send_all(client.session, reply))
        return false;
    return pass_answer_body(*reader, client.session, length, buffer, head) && keep;
}

} // namespace tamrix
