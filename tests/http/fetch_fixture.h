// One fetch as the run does it (connect, send, read the reply) against a
// test server, with everything it reported collected for checking.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/fetch_context.h"
#include "http/response_info.h"
#include "settings/string_list.h"
#include "support/temp_dir.h"

namespace tamrix::test {

// A fetch context whose events and log lines are kept in memory.
class RecordingFetch : public FetchEvents {
public:
    explicit RecordingFetch(const Settings& settings, std::uint32_t logMask = 15);

    void item_text(const char* text) override { itemTexts.emplace_back(text); }

    void item_state(std::int32_t itemState) override { state = itemState; }

    void figures(std::int64_t itemBytes, std::int64_t) override { lastBytes = itemBytes; }

    FetchContext context;
    EventLog log;
    std::vector<std::string> itemTexts;
    // Every line logged, each after a line end, so that "\n<line>\n" finds
    // the first one too.
    std::string lines = "\n";
    std::int32_t state = ENTRY_PENDING;
    std::int64_t lastBytes = 0;
};

struct FetchOutcome {
    int connected = 0; // 1 when a connection was made
    int sent = -1; // send_request's result
    int result = -1; // read_response's result
    ResponseInfo info;
    std::int32_t state = ENTRY_PENDING;
    std::vector<std::string> itemTexts;
    std::string log; // the run's log, timestamps removed
    std::optional<std::string> stored; // the file's bytes, when it exists
};

class FetchFixture {
public:
    FetchFixture();

    Settings settings;
    TempDir dir;
    // The URL of the page the fetched one was found on (sent as Referer).
    std::optional<std::string> referer;

    // The stored file of url (under dir/data).
    std::string local_path(const std::string& url) const;

    // Fetches url. whileReading runs on another thread once the reply is
    // being read (for Stop and Skip); lastModified is the stored text sent
    // as If-Modified-Since when OPT_MODIFIED_ONLY is set.
    FetchOutcome fetch(const std::string& url, const std::string& lastModified = {},
        const std::function<void(FetchContext&)>& whileReading = {});
};

} // namespace tamrix::test
