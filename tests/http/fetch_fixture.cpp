#include "fetch_fixture.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "http/connection.h"
#include "http/request.h"
#include "http/response_reader.h"
#include "retrieval/storage_path.h"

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

FetchFixture::FetchFixture()
{
    settings.flags = DEFAULT_FLAGS;
    settings.logMask = 15;
    settings.dataPath.set((dir.path() / "data").string());
}

std::string FetchFixture::local_path(const std::string& url) const
{
    UrlParts parts;
    parse_url(url, parts);
    std::string name;
    local_file_name(settings.dataPath.copy(), parts, name);
    return name;
}

FetchOutcome FetchFixture::fetch(const std::string& url, const std::string& lastModified,
    const std::function<void(RetrievalJob&)>& whileReading)
{
    FetchOutcome outcome;
    RecordingWindow window;
    RetrievalJob job;
    const std::string logPath = dir.file("run.log");
    std::remove(logPath.c_str());
    job.log = log_open(logPath, settings.logMask);
    job.settings = &settings;
    job.window = &window;
    StringEntry* parent = referer ? list_add(job.queue, *referer, 1, nullptr, true) : nullptr;
    job.currentEntry = list_add(job.queue, url, 1, parent, true);
    job.currentUrl = job.currentEntry->text.c_str();

    UrlParts parts;
    parse_url(url, parts);
    outcome.info.localPath = local_path(url);
    UniqueFd connection = connect_to_server(job, parts);
    if (connection.valid()) {
        outcome.connected = 1;
        job.connection.attach(std::move(connection));
        outcome.sent = send_request(job, parts, lastModified, url);
        if (outcome.sent == 0) {
            std::thread helper;
            if (whileReading)
                helper = std::thread([&] { whileReading(job); });
            outcome.result = read_response(job, outcome.info);
            if (helper.joinable())
                helper.join();
        }
        job.connection.close();
    }
    outcome.state = job.currentEntry->state;
    log_close(job.log);

    for (const auto& note : window.notifications()) {
        if (note.kind == Notification::STATUS_TEXT)
            outcome.itemTexts.push_back(note.text);
    }
    static const std::regex stamp(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d  ", std::regex::multiline);
    outcome.log = std::regex_replace(read_file(logPath).value_or(""), stamp, "");
    outcome.stored = read_file(outcome.info.localPath);
    return outcome;
}

} // namespace tamrix::test
