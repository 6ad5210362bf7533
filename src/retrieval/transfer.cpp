#include "retrieval/transfer.h"

#include <optional>
#include <string>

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

TransferResult transfer(
    RetrievalJob& job, const UrlParts& parts, ResponseInfo& info, ReceivedBody& body)
{
    UniqueFd connection = connect_to_server(job, parts);
    if (!connection.valid())
        return TransferResult::RETRY;
    job.connection.attach(std::move(connection));
    // A Stop that came while connecting found nothing to shut down yet.
    if (job.stopRequested && is_secure_schema(parts.schema)) {
        job.connection.close();
        return TransferResult::NOTHING;
    }
    if (is_secure_schema(parts.schema) && !secure(job, parts)) {
        job.connection.close();
        return TransferResult::RETRY;
    }
    load_stored_metadata(info);
    if (job.stopRequested) {
        job.connection.close();
        return TransferResult::NOTHING;
    }
    if (send_request(job, parts, info.lastModified, job.currentEntry->text) != 0)
        return TransferResult::NOTHING; // the connection is closed already
    const int result = receive_response(job, info, body);
    job.connection.close();
    if (result == RESPONSE_READ)
        return TransferResult::READ;
    return result == RESPONSE_RETRY ? TransferResult::RETRY : TransferResult::NOTHING;
}

} // namespace tamrix
