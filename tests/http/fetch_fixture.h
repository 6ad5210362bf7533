// One fetch as the run does it (connect, send, read the reply) against a
// test server, with everything it reported collected for checking.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/response_info.h"
#include "retrieval/job.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace tamrix::test {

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
        const std::function<void(RetrievalJob&)>& whileReading = {});
};

} // namespace tamrix::test
