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
bool secure(RetrievalJob& job, const UrlParts& parts)
{
    const Settings& settings = *job.settings;
    if ((settings.flags & OPT_PROXY) && settings.proxyHost.is_set()
        && open_proxy_tunnel(job, parts) != 0)
        return false;
    return start_tls(job, parts) == 0;
}

} // namespace

int find_target(const Settings& settings, std::string_view url, UrlParts& parts, ResponseInfo& info)
{
    parse_url(url, parts);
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
// it failed (reported) or Stop came meanwhile; the slot is then empty.
bool open_connection(RetrievalJob& job, const UrlParts& parts, bool& stopped)
{
    UniqueFd connection = connect_to_server(job, parts);
    if (!connection.valid())
        return false;
    job.connection.attach(std::move(connection));
    // A Stop that came while connecting found nothing to shut down yet.
    if (job.stopRequested && is_secure_schema(parts.schema)) {
        job.connection.close();
        stopped = true;
        return false;
    }
    if (is_secure_schema(parts.schema) && !secure(job, parts)) {
        job.connection.close();
        return false;
    }
    return true;
}

// A kept connection for the URL's server, when the pool has one.
bool reuse_connection(RetrievalJob& job, const UrlParts& parts, const std::string& key)
{
    std::optional<KeptConnection> kept = job.pool->take(key);
    if (!kept)
        return false;
    job.connection.attach(std::move(kept->socket), std::move(kept->transport));
    report_reused_connection(job, parts);
    return true;
}

// After the reply: kept for the next URL when the reply allows it, else closed.
void end_connection(RetrievalJob& job, const std::string& key, bool keep)
{
    if (!keep || !job.pool) {
        job.connection.close();
        return;
    }
    KeptConnection connection;
    if (job.connection.release(connection.socket, connection.transport))
        job.pool->put(key, std::move(connection));
}

} // namespace

TransferResult transfer(
    RetrievalJob& job, const UrlParts& parts, ResponseInfo& info, ReceivedBody& body)
{
    const std::string key = job.pool ? connection_key(*job.settings, parts) : std::string();
    bool loaded = false;
    // A kept connection the server closed while it sat idle gets one more
    // try on a new connection, which is not a retry of the entry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        job.reusedConnection = job.pool && attempt == 0 && reuse_connection(job, parts, key);
        if (!job.reusedConnection) {
            bool stopped = false;
            if (!open_connection(job, parts, stopped))
                return stopped ? TransferResult::NOTHING : TransferResult::RETRY;
        }
        if (!loaded) {
            load_stored_metadata(info);
            loaded = true;
        }
        if (job.stopRequested) {
            job.connection.close();
            return TransferResult::NOTHING;
        }
        const int sent = send_request(job, parts, info.lastModified, job.currentEntry->text);
        if (sent == SEND_STALE)
            continue;
        if (sent != 0)
            return TransferResult::NOTHING; // the connection is closed already
        const int result = receive_response(job, info, body);
        if (result == RESPONSE_STALE) {
            job.connection.close();
            continue;
        }
        end_connection(job, key, result == RESPONSE_READ && info.keepConnection);
        job.reusedConnection = false;
        if (result == RESPONSE_READ)
            return TransferResult::READ;
        return result == RESPONSE_RETRY ? TransferResult::RETRY : TransferResult::NOTHING;
    }
    job.reusedConnection = false;
    return TransferResult::RETRY; // not reached: the second try is on a new connection
}

} // namespace tamrix
