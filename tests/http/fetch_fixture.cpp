#include "fetch_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "base/storage_path.h"
#include "http/connection.h"
#include "http/request.h"
#include "http/response_reader.h"
#include "http/stored_file.h"

namespace tamrix::test {

namespace {

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

RecordingFetch::RecordingFetch(const Settings& settings, std::uint32_t logMask)
{
    context.settings = &settings;
    context.events = this;
    context.log = &log;
    log.mask = logMask;
    log.divert = [this](std::uint32_t, std::string text) {
        lines.append(text).push_back('\n');
    };
}

FetchFixture::FetchFixture()
{
    settings.flags = DEFAULT_FLAGS;
    settings.logMask = 15;
    settings.dataPath.set((dir.path() / "data").string());
}

std::string FetchFixture::local_path(const std::string& url) const
{
    const UrlParts parts = parse_url(url);
    std::string name;
    local_file_name(settings.dataPath.copy(), parts, name);
    return name;
}

FetchOutcome FetchFixture::fetch(const std::string& url, const std::string& lastModified,
    const std::function<void(FetchContext&)>& whileReading)
{
    FetchOutcome outcome;
    RecordingFetch recording(settings, settings.logMask);
    FetchContext& fetch = recording.context;
    fetch.url = url.c_str();
    fetch.referer = referer ? referer->c_str() : nullptr;

    const UrlParts parts = parse_url(url);
    outcome.info.localPath = local_path(url);
    outcome.info.treeStart = tree_start(settings.dataPath.copy(), outcome.info.localPath);
    UniqueFd connection = connect_to_server(fetch, parts);
    if (connection.valid()) {
        outcome.connected = 1;
        fetch.connection.attach(std::move(connection));
        outcome.sent = send_request(fetch, parts, lastModified, url);
        if (outcome.sent == 0) {
            std::thread helper;
            if (whileReading)
                helper = std::thread([&] { whileReading(fetch); });
            outcome.result = read_response(fetch, outcome.info);
            if (helper.joinable())
                helper.join();
        }
        fetch.connection.close();
    }
    outcome.state = recording.state;
    outcome.itemTexts = recording.itemTexts;
    outcome.log = recording.lines;
    outcome.stored = read_file(outcome.info.localPath);
    return outcome;
}

} // namespace tamrix::test
