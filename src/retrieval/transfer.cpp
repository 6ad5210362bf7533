#include "retrieval/transfer.h"

#include <optional>
#include <string>

#include "base/connection_pool.h"
#include "base/storage_path.h"
#include "http/connection.h"
#include "http/metadata.h"
#include "http/proxy_tunnel.h"
#include "http/request.h"
#include "http/response_reader.h"
#include "http/stored_file.h"
#include "http/tls.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

// An https URL goes through a tunnel when a proxy is set, then TLS. Both
// steps wait on the connection already attached, so Stop and Skip end them.
bool secure(FetchContext& fetch, const UrlParts& parts)
{
    const Settings& settings = *fetch.settings;
    if ((settings.flags & OPT_PROXY) && settings.proxyHost.is_set()
        && open_proxy_tunnel(fetch, parts) != 0)
        return false;
    return start_tls(fetch, parts) == 0;
}

} // namespace

int find_target(const Settings& settings, std::string_view url, UrlParts& parts, ResponseInfo& info)
{
    parts = parse_url(url);
    if (!parts.schema
        || (!equals_ignore_case(parts.schema, "http") && !is_secure_schema(parts.schema)))
        return TARGET_NOT_HTTP;
    const auto dataPath = settings.dataPath.get();
    const std::optional<std::string_view> data
        = dataPath ? std::optional<std::string_view>(*dataPath) : std::nullopt;
    if (!parts.host || local_file_name(data, parts, info.localPath) != 0)
        return TARGET_NO_HOST;
    if (info.localPath.size() > MAX_LOCAL_NAME_LENGTH)
        return TARGET_TOO_LONG;
    info.treeStart = tree_start(data, info.localPath);
    return TARGET_OK;
}

namespace {

// A new connection for the URL, tunnelled and secured for https. False when
// it failed (reported) or Stop came meanwhile (stopped); the slot is then
// empty.
bool open_connection(FetchContext& fetch, const UrlParts& parts, bool& stopped)
{
    UniqueFd connection = connect_to_server(fetch, parts);
    if (!connection.valid())
        return false;
    fetch.connection.attach(std::move(connection));
    // A Stop that came while connecting found nothing to shut down yet.
    if (fetch.stopRequested && is_secure_schema(parts.schema)) {
        fetch.connection.close();
        stopped = true;
        return false;
    }
    if (is_secure_schema(parts.schema) && !secure(fetch, parts)) {
        fetch.connection.close();
        return false;
    }
    return true;
}

bool reuse_connection(
    FetchContext& fetch, const UrlParts& parts, const std::string& key, bool& pipelines)
{
    std::optional<KeptConnection> kept = fetch.pool->take(key);
    if (!kept)
        return false;
    pipelines = kept->pipelines;
    fetch.connection.attach(std::move(kept->socket), std::move(kept->transport));
    report_reused_connection(fetch, parts);
    return true;
}

} // namespace

void end_connection(FetchContext& fetch, const std::string& key, bool keep, bool pipelines)
{
    if (!keep || !fetch.pool) {
        fetch.connection.close();
        return;
    }
    KeptConnection connection;
    connection.pipelines = pipelines;
    if (fetch.connection.release(connection.socket, connection.transport))
        fetch.pool->put(key, std::move(connection));
}

bool connect_and_send(FetchContext& fetch, const UrlParts& parts, const std::string& key,
    ResponseInfo& info, bool mayReuse, SendState& state, TransferResult& result,
    const std::function<void()>& attached)
{
    // Waited for before a kept connection is taken: one taken first would
    // sit idle through the wait.
    if (!wait_for_start(fetch, parts, state.start)) {
        result = fetch.stopRequested ? TransferResult::NOTHING : TransferResult::RETRY;
        return false;
    }
    // A kept connection the server closed while it sat idle gets one more
    // try on a new connection, which is not a retry of the entry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        state.pipelines = false;
        fetch.reusedConnection = fetch.pool && mayReuse && attempt == 0
            && reuse_connection(fetch, parts, key, state.pipelines);
        if (!fetch.reusedConnection) {
            bool stopped = false;
            if (!open_connection(fetch, parts, stopped)) {
                result = stopped ? TransferResult::NOTHING : TransferResult::RETRY;
                return false;
            }
        }
        if (attached)
            attached();
        if (!state.metadataLoaded) {
            load_stored_metadata(info);
            state.metadataLoaded = true;
        }
        if (fetch.stopRequested) {
            fetch.connection.close();
            result = TransferResult::NOTHING;
            return false;
        }
        const int sent = send_request(fetch, parts, info.lastModified, fetch.url);
        if (sent == SEND_STALE)
            continue;
        if (sent != 0) {
            result = TransferResult::NOTHING; // the connection is closed already
            return false;
        }
        return true;
    }
    result = TransferResult::RETRY; // not reached: the second try is on a new connection
    return false;
}

TransferResult transfer(FetchContext& fetch, const UrlParts& parts, ResponseInfo& info,
    ReceivedBody& body, const PacedStart& start)
{
    const std::string key = fetch.pool ? connection_key(*fetch.settings, parts) : std::string();
    SendState state;
    state.start = start;
    TransferResult result = TransferResult::NOTHING;
    // A reply that never began on a kept connection is asked for again on a
    // new one.
    for (bool mayReuse : { true, false }) {
        if (!connect_and_send(fetch, parts, key, info, mayReuse, state, result)) {
            fetch.reusedConnection = false;
            return result;
        }
        const int response = receive_response(fetch, info, body);
        if (response == RESPONSE_STALE) {
            fetch.connection.close();
            continue;
        }
        end_connection(
            fetch, key, response == RESPONSE_READ && info.keepConnection, info.pipelining);
        fetch.reusedConnection = false;
        if (response == RESPONSE_READ) {
            keep_pause(state.start, parts, info);
            return TransferResult::READ;
        }
        return response == RESPONSE_RETRY ? TransferResult::RETRY : TransferResult::NOTHING;
    }
    fetch.reusedConnection = false;
    return TransferResult::RETRY; // not reached: the second try is on a new connection
}

} // namespace tamrix
