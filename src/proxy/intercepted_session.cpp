#include "proxy/intercepted_session.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "base/non_copyable.h"
#include "proxy/canned_replies.h"
#include "proxy/filter.h"
#include "proxy/interception.h"
#include "proxy/send_all.h"
#include "proxy/session_forward.h"
#include "proxy/session_head.h"
#include "proxy/stored_copy.h"

namespace tamrix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view STORED_STATUS_LINES
    = "HTTP/1.1 200 Local file served\r\nServer: Tamrix/2.0\r\n";
// A stored body goes out in pieces of one full TLS record.
constexpr std::size_t STORED_BODY_PIECE = std::size_t { 16 } * 1024;

// The reader reads the session while it lasts, from an empty buffer.
class ReadingSession : NonMovable {
public:
    ReadingSession(SocketReader& reading, Transport& session)
        : reader(reading)
    {
        reader.transport = &session;
        reader.position = reader.count = 0;
    }

    ~ReadingSession()
    {
        reader.transport = nullptr;
        reader.position = reader.count = 0;
    }

private:
    SocketReader& reader;
};

// Reads and drops a body the client sent with a request that a stored copy
// answers. False when it has no announced length or did not all come.
bool drop_body(SocketReader& reader, const SessionRequest& request, ProxyLineBuffer& buffer)
{
    if (request.fields.transferEncoding)
        return false;
    for (std::uint64_t left = request.fields.contentLength.value_or(0); left > 0;) {
        const int piece = static_cast<int>(std::min<std::uint64_t>(left, buffer.size()));
        const int got = reader_read_block(reader, buffer.data(), piece);
        if (got <= 0)
            return false;
        left -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// The stored copy with its headers, and for GET its bytes, the head sharing
// its record with the body's start. True when all that was announced went out.
bool send_stored_answer(Transport& client, const StoredCopy& copy, bool withBody, bool keep)
{
    std::string out(STORED_STATUS_LINES);
    append_stored_headers(out, copy.file.get(), &copy.info);
    out.append(keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
    for (off_t left = withBody ? copy.info.st_size : 0; left > 0;) {
        const std::size_t at = out.size();
        const auto want
            = static_cast<std::size_t>(std::min(left, static_cast<off_t>(STORED_BODY_PIECE)));
        out.resize(at + want);
        ssize_t got = 0;
        do {
            got = read(copy.file.get(), out.data() + at, want);
        } while (got < 0 && errno == EINTR);
        // A copy cut short meanwhile cannot keep the length announced: the
        // session ends with what there is.
        if (got <= 0) {
            out.resize(at);
            send_all(client, out);
            return false;
        }
        out.resize(at + static_cast<std::size_t>(got));
        left -= got;
        if (!send_all(client, out))
            return false;
        out.clear();
    }
    return out.empty() || send_all(client, out);
}

// One request of the session. True when the session may go on.
bool answer(const ProxyRequestSettings& settings, SessionClient& client,
    const SessionRequest& request, ProxyLineBuffer& line, HeadReaders::Entry* head)
{
    const std::optional<std::string> urlLine
        = https_request_line(request, client.target.host, client.target.port);
    if (!urlLine) {
        send_all(client.session, failure_page(failure_reason_text(PROXY_NOT_HTTP)));
        return false;
    }
    if (urlLine->starts_with("GET ") || urlLine->starts_with("HEAD ")) {
        if (settings.filters && https_url_is_filtered(*settings.filters, *urlLine)) {
            send_all(client.session, filtered_page());
            return false;
        }
        if (const std::optional<StoredCopy> copy = open_stored_copy(settings.dataPath, *urlLine)) {
            const bool bodyRead = drop_body(client.reader, request, line);
            const bool keep = request.keepAlive && bodyRead;
            return send_stored_answer(client.session, *copy, urlLine->starts_with("GET "), keep)
                && keep;
        }
    }
    return forward_in_session(
        settings, settings.interception->origins(), client, request, line, head);
}

} // namespace

bool intercepts(const ProxyRequestSettings& settings, const TunnelTarget& target)
{
    return settings.interception && has_stored_host(settings.dataPath, target.host);
}

void intercept_connect(const ProxyRequestSettings& settings, SocketReader& reader,
    ProxyLineBuffer& line, const TunnelTarget& target, HeadReaders::Entry* head)
{
    const int socket = reader.socket;
    const std::string connectLine(line.data());
    std::string connectLines;
    switch (read_header_lines(reader, line, connectLines)) {
    case HeadRead::COMPLETE:
        break;
    case HeadRead::TOO_LARGE:
        send_failure_page(socket, PROXY_NOT_HTTP);
        return;
    case HeadRead::CLOSED:
    case HeadRead::GIVEN_UP:
        return;
    }
    // A client speaks TLS only once its tunnel is granted; bytes sent before
    // would be read by nobody.
    if (reader.position < reader.count || (head && head->cut_off()))
        return;
    Interception& interception = *settings.interception;
    const std::shared_ptr<const HostCertificate> certificate
        = interception.certificates().for_host(target.host);
    if (!certificate) {
        send_failure_page(socket, PROXY_INTERNAL);
        return;
    }
    if (!send_all(socket, TUNNEL_ESTABLISHED))
        return;
    std::string error;
    const std::unique_ptr<TlsSession> session
        = interception.browsers().accept(socket, certificate->certificate.get(),
            certificate->key.get(), Clock::now() + settings.headTimeout, error);
    if (!session)
        return;

    const ReadingSession reading(reader, *session);
    SessionClient client { *session, reader, target, connectLine, connectLines };
    SessionRequest request;
    for (;;) {
        if (head)
            head->reading();
        reader.deadline = Clock::now() + settings.headTimeout;
        const RequestRead read = read_session_request(reader, line, request);
        if (read == RequestRead::CLOSED || read == RequestRead::GIVEN_UP
            || (head && head->cut_off()))
            return;
        reader.deadline = Clock::time_point::max();
        if (head)
            head->leave();
        if (read == RequestRead::MALFORMED) {
            send_all(*session, failure_page(failure_reason_text(PROXY_NOT_HTTP)));
            return;
        }
        if (!answer(settings, client, request, line, head))
            return;
    }
}

} // namespace tamrix
