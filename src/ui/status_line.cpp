#include "ui/status_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tamrix {

std::string format_statistics(const RunStatistics& statistics)
{
    const char* url = statistics.url ? statistics.url : "";
    // Room for the URL, six numbers of at most 20 digits and the labels.
    std::string text(std::strlen(url) + 256, '\0');
    const int length = std::snprintf(text.data(), text.size(),
        "URL: %s\rBytes retr.: %6lld; Bytes this: %6lld; Bytes: %6lld; "
        "Pages retr.: %4d; Pages tried: %4d; Pending: %4d",
        url, static_cast<long long>(statistics.totalBytes),
        static_cast<long long>(statistics.itemSize), static_cast<long long>(statistics.itemBytes),
        statistics.pagesRetrieved, statistics.pagesTried, statistics.pending);
    text.resize(length > 0 ? std::min(static_cast<std::size_t>(length), text.size() - 1) : 0);
    return text;
}

} // namespace tamrix
