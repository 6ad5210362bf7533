#include "retrieval/job.h"

#include "retrieval/journal_keeper.h"
#include "retrieval/prefetch.h"
#include "retrieval/request_pacing.h"

namespace tamrix {

RetrievalJob::RetrievalJob()
{
    fetch.events = &events;
}

RetrievalJob::~RetrievalJob() = default;

void send_status(RetrievalJob& job)
{
    job.status.url = job.currentUrl;
    job.status.pagesTried = job.queue.taken;
    job.status.pending = job.queue.pending;
    if (job.window)
        job.window->figures_changed(job.status);
}

void RetrievalJob::Events::item_text(const char* text)
{
    job.currentText.assign(text ? text : "");
    if (job.window)
        job.window->status_text(job.currentRecord, text);
}

void RetrievalJob::Events::item_state(std::int32_t state)
{
    if (job.currentEntry)
        job.currentEntry->state = state;
}

void RetrievalJob::Events::figures(std::int64_t itemBytes, std::int64_t itemSize)
{
    job.status.itemBytes = itemBytes;
    job.status.itemSize = itemSize;
    send_status(job);
}

} // namespace tamrix
