#include "retrieval/style_sheet_scan.h"

#include <cerrno>
#include <memory>
#include <new>
#include <unistd.h>

#include "base/event_log.h"
#include "retrieval/css_scanner.h"
#include "retrieval/job.h"
#include "retrieval/scan_queue.h"

namespace tamrix {

namespace {

// The sheet is read in blocks of this size, never whole.
constexpr std::size_t READ_BLOCK = std::size_t { 64 } * 1024;

} // namespace

void scan_style_sheet(
    RetrievalJob& job, const std::string& fileName, UniqueFd sheet, StringList& queue)
{
    ScanQueue parts(job, queue);
    std::unique_ptr<char[]> block;
    try {
        block = std::make_unique_for_overwrite<char[]>(READ_BLOCK);
    } catch (const std::bad_alloc&) {
        sheet.reset();
    }
    // Without memory for the buffers the sheet is as unreadable as a missing one.
    if (!sheet.valid() || !parts.reserve()) {
        log_write(job.log.get(), LOG_MAIN, "Can't open '%s'!", fileName.c_str());
        return;
    }
    CssScanner scanner([&parts](std::string_view reference, bool complete) {
        if (complete)
            parts.take_part(reference, PartDepth::FROM_SHEET);
        else
            parts.refuse_too_long(reference);
    });
    for (;;) {
        const ssize_t got = ::read(sheet.get(), block.get(), READ_BLOCK);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        scanner.feed(std::string_view(block.get(), static_cast<std::size_t>(got)));
    }
    scanner.finish();
    sheet.reset();
    parts.notify();
}

} // namespace tamrix
