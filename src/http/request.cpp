#include "http/request.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <openssl/evp.h>

#include "base/percent_escape.h"
#include "base/send_all.h"
#include "base/transport.h"
#include "http/connection.h"
#include "http/socket_error.h"

namespace tamrix {

namespace {

// Bytes encoded per EVP_EncodeBlock call: a whole number of groups of three,
// so that only the last call pads.
constexpr std::size_t BASE64_CHUNK = std::size_t { 3 } * 1024;

constexpr std::string_view USER_AGENT_LINE = "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n";
constexpr std::string_view FIXED_LINES = "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n"
                                         "Connection: close\r\n"
                                         "Accept: image/gif, image/jpeg, */*\r\n"
                                         "Accept-Language: en\r\n";
// HTTP/1.1 keeps the connection unless told otherwise; gzip saves most of
// the bytes of pages and style sheets.
constexpr std::string_view KEEP_ALIVE_FIXED_LINES = "User-Agent: KTW-Tamrix/2.0 (OS/2)\r\n"
                                                    "Accept: image/gif, image/jpeg, */*\r\n"
                                                    "Accept-Language: en\r\n"
                                                    "Accept-Encoding: gzip\r\n";

bool is_control(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// Request-URI: blanks too, as a blank would end the request line's URI.
bool needs_escape_in_uri(unsigned char byte)
{
    return byte == ' ' || is_control(byte);
}

// Header values: control bytes only; a blank is an ordinary character there.
bool needs_escape_in_value(unsigned char byte)
{
    return is_control(byte);
}

// Percent-encodes the bytes that needsEscape picks, so that no byte of a URL
// or of a stored or typed text can end a line of the request.
template<class Pick> void append_escaped(std::string& out, std::string_view text, Pick needsEscape)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEscape(byte))
            append_percent_escape(byte, out);
        else
            out.push_back(c);
    }
}

// "host", or "host:port" for a port other than the schema's own (80 for
// http, 443 for https).
template<class Pick> void append_host(std::string& out, const UrlParts& parts, Pick needsEscape)
{
    append_escaped(out, parts.host ? parts.host : "", needsEscape);
    if (parts.port != default_port(parts)) {
        out.push_back(':');
        out.append(std::to_string(parts.port));
    }
}

bool has_line_end(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The request-URI, percent-encoded for sending or as written for the log.
std::string build_request_uri(const UrlParts& parts, bool throughProxy, bool escaped)
{
    const auto pick = [escaped](unsigned char byte) {
        return escaped && needs_escape_in_uri(byte);
    };
    std::string uri;
    if (throughProxy) {
        uri = "http://";
        append_host(uri, parts, pick);
    }
    uri.push_back('/');
    if (parts.path)
        append_escaped(uri, parts.path, pick);
    return uri;
}

void append_credentials(
    std::string& out, std::string_view lineStart, std::string_view user, std::string_view password)
{
    std::string credentials;
    credentials.reserve(user.size() + password.size() + 1);
    credentials.append(user);
    credentials.push_back(':');
    credentials.append(password);
    out.append(lineStart);
    const std::size_t at = out.size();
    out.resize(at + 4 * ((credentials.size() + 2) / 3));
    base64_encode(credentials.data(), credentials.size(), out.data() + at);
    out.append("\r\n");
}

void send_failed(FetchContext& fetch, int error)
{
    fail_entry(fetch);
    send_item_text(fetch, "send error");
    log_write(fetch.log, LOG_MAIN, "Can't send request: %s!", socket_error_text(error));
}

} // namespace

char* base64_encode(const char* data, std::size_t length, char* out)
{
    // EVP_EncodeBlock ends its output with a NUL, which out has no room for.
    unsigned char block[4 * BASE64_CHUNK / 3 + 1];
    while (length > 0) {
        const std::size_t chunk = std::min(length, BASE64_CHUNK);
        const int written = EVP_EncodeBlock(
            block, reinterpret_cast<const unsigned char*>(data), static_cast<int>(chunk));
        std::memcpy(out, block, static_cast<std::size_t>(written));
        out += written;
        data += chunk;
        length -= chunk;
    }
    return out;
}

bool through_proxy(const Settings& settings, const UrlParts& parts)
{
    return (settings.flags & OPT_PROXY) && settings.proxyHost.is_set()
        && !is_secure_schema(parts.schema);
}

std::string request_uri(const UrlParts& parts, bool throughProxy)
{
    return build_request_uri(parts, throughProxy, true);
}

std::size_t compose_request(const Settings& settings, std::string_view requestUri, std::string& out,
    std::optional<std::string_view> ifModifiedSince, const ServerEntry* server,
    std::optional<std::string_view> referer, const UrlParts& parts, bool keepAlive)
{
    out.clear();
    out.reserve(REQUEST_BUFFER_SIZE);
    out.append("GET ").append(requestUri).append(keepAlive ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    out.append(keepAlive ? KEEP_ALIVE_FIXED_LINES : FIXED_LINES);
    out.append("Host: ");
    append_host(out, parts, needs_escape_in_value);
    out.append("\r\n");
    if (auto mail = settings.mailAddress.get()) {
        out.append("From: ");
        append_escaped(out, *mail, needs_escape_in_value);
        out.append("\r\n");
    }
    if (ifModifiedSince)
        out.append("If-Modified-Since: ").append(*ifModifiedSince).append("\r\n");
    if (referer) {
        out.append("Referer: ");
        append_escaped(out, *referer, needs_escape_in_value);
        out.append("\r\n");
    }
    if (through_proxy(settings, parts)) {
        const auto user = settings.proxyUser.get();
        const auto password = settings.proxyPass.get();
        if (user && password)
            append_credentials(out, "Proxy-Authorization: Basic ", *user, *password);
    }
    if (server) {
        append_credentials(
            out, "Authorization: Basic ", server->user.value_or(""), server->password.value_or(""));
    }
    out.append("\r\n");
    return out.size();
}

std::string compose_connect(const Settings& settings, const UrlParts& parts)
{
    std::string authority;
    append_escaped(authority, parts.host ? parts.host : "", needs_escape_in_uri);
    authority.push_back(':');
    authority.append(std::to_string(parts.port));
    std::string out;
    out.reserve(REQUEST_BUFFER_SIZE);
    out.append("CONNECT ").append(authority).append(" HTTP/1.0\r\n");
    out.append("Host: ").append(authority).append("\r\n");
    out.append(USER_AGENT_LINE);
    const auto user = settings.proxyUser.get();
    const auto password = settings.proxyPass.get();
    if (user && password)
        append_credentials(out, "Proxy-Authorization: Basic ", *user, *password);
    out.append("\r\n");
    return out;
}

const ServerEntry* find_credentials(const Settings& settings, std::string_view url)
{
    for (const ServerEntry& entry : settings.servers) {
        if (!entry.baseUrl)
            continue;
        // A password given for a TLS site never travels in clear; one given
        // for plain HTTP may also go over TLS.
        if (is_secure_url(*entry.baseUrl) && !is_secure_url(url))
            continue;
        if (same_server(*entry.baseUrl, url) && lies_below(*entry.baseUrl, url))
            return &entry;
    }
    return nullptr;
}

void log_request(FetchContext& fetch, const UrlParts& parts, std::string_view url)
{
    const bool proxy = through_proxy(*fetch.settings, parts);
    log_write(fetch.log, LOG_DEBUG, "* URI: %s", build_request_uri(parts, proxy, false).c_str());
    if (const ServerEntry* server = find_credentials(*fetch.settings, url))
        log_write(fetch.log, LOG_DEBUG, "* Auth found for %s.", server->baseUrl->c_str());
}

bool build_request(FetchContext& fetch, const UrlParts& parts, std::string_view lastModified,
    std::string_view url, std::string& request)
{
    const Settings& settings = *fetch.settings;
    const ServerEntry* server = find_credentials(settings, url);
    std::optional<std::string_view> ifModifiedSince;
    // The stored text comes from the file's attributes, which anyone may have
    // written: one with a line end would add header lines, so it is not sent.
    if ((settings.flags & OPT_MODIFIED_ONLY) && !lastModified.empty()
        && !has_line_end(lastModified))
        ifModifiedSince = lastModified;
    std::optional<std::string_view> referer;
    // As browsers do, a TLS page's address is not told over plain HTTP.
    if (fetch.referer && (is_secure_schema(parts.schema) || !is_secure_url(fetch.referer)))
        referer = fetch.referer;
    try {
        compose_request(settings, request_uri(parts, through_proxy(settings, parts)), request,
            ifModifiedSince, server, referer, parts, fetch.pool != nullptr);
    } catch (const std::bad_alloc&) {
        fail_entry(fetch);
        send_item_text(fetch, "out of memory");
        log_write(fetch.log, LOG_MAIN, "Dave, my memory is fading!");
        return false;
    }
    return true;
}

int send_request(
    FetchContext& fetch, const UrlParts& parts, std::string_view lastModified, std::string_view url)
{
    log_request(fetch, parts, url);
    std::string request;
    if (!build_request(fetch, parts, lastModified, url, request)) {
        fetch.connection.close();
        return 1;
    }
    const int error = send_bytes(fetch, request);
    if (error == 0)
        return 0;
    // A kept connection the server dropped is replaced without a word; one
    // that Stop or Skip ended is a failure as ever.
    const bool stale
        = fetch.reusedConnection && !fetch.connection.aborted() && !fetch.stopRequested;
    if (!stale)
        send_failed(fetch, error);
    fetch.connection.close();
    return stale ? SEND_STALE : 1;
}

int send_on_connection(FetchContext& fetch, std::string_view bytes)
{
    const int error = send_bytes(fetch, bytes);
    if (error == 0)
        return 0;
    send_failed(fetch, error);
    return 1;
}

int send_bytes(FetchContext& fetch, std::string_view bytes)
{
    if (Transport* transport = fetch.connection.transport())
        return transport->send(bytes.data(), bytes.size()) >= 0 ? 0 : errno;
    // A signal during a wait for room ends send with part of the bytes out.
    return send_all(fetch.connection.get(), bytes) ? 0 : errno;
}

} // namespace tamrix
