#include "retrieval/job.h"

#include "retrieval/prefetch.h"

namespace tamrix {

RetrievalJob::RetrievalJob() = default;
RetrievalJob::~RetrievalJob() = default;

void send_status(RetrievalJob& job)
{
    job.status.url = job.currentUrl;
    job.status.pagesTried = job.queue.taken;
    job.status.pending = job.queue.pending;
    if (job.window)
        job.window->figures_changed(job.status);
}

} // namespace tamrix
