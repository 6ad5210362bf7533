#include "fetch_fixture.h"

#include <cctype>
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

// Drops the "dd.mm.yyyy hh:mm:ss  " that begins each log line; by hand, as a
// regular expression takes seconds over the megabyte logs of long headers.
std::string without_timestamps(const std::string& log)
{
    static constexpr std::string_view PATTERN = "dd.dd.dddd dd:dd:dd  ";
    const auto is_stamp = [&](std::size_t at) {
        if (log.size() - at < PATTERN.size())
            return false;
        for (std::size_t i = 0; i < PATTERN.size(); ++i) {
            const char c = log[at + i];
            if (PATTERN[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != PATTERN[i])
                return false;
        }
        return true;
    };
    std::string out;
    out.reserve(log.size());
    for (std::size_t at = 0; at < log.size();) {
        if (is_stamp(at))
            at += PATTERN.size();
        std::size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        out.append(log, at, end - at);
        at = end;
    }
    return out;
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
    outcome.info.treeStart = tree_start(settings.dataPath.copy(), outcome.info.localPath);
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
    outcome.log = without_timestamps(read_file(logPath).value_or(""));
    outcome.stored = read_file(outcome.info.localPath);
    return outcome;
}

} // namespace tamrix::test
