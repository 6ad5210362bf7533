#include "retrieval/fetch_report.h"

#include <new>
#include <optional>
#include <utility>

namespace tamrix {

void FetchReport::figures(std::int64_t itemBytes, std::int64_t itemSize)
{
    ReportedEvent event;
    event.kind = ReportedEvent::FIGURES;
    event.itemBytes = itemBytes;
    event.itemSize = itemSize;
    add(std::move(event));
}

void FetchReport::item_state(std::int32_t state)
{
    const std::lock_guard guard(lock);
    entryState = state;
}

namespace {

std::optional<ReportedEvent> text_event(const char* text)
{
    ReportedEvent event;
    event.kind = ReportedEvent::ITEM_TEXT;
    try {
        event.text = text ? text : "";
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return event;
}

} // namespace

void FetchReport::item_text(const char* text)
{
    if (std::optional<ReportedEvent> event = text_event(text))
        add(std::move(*event));
}

void FetchReport::item_text_locked(const char* text)
{
    if (std::optional<ReportedEvent> event = text_event(text))
        add_locked(std::move(*event));
}

void FetchReport::log_line(std::uint32_t category, std::string text)
{
    ReportedEvent event;
    event.kind = ReportedEvent::LOG_LINE;
    event.category = category;
    event.text = std::move(text);
    add(std::move(event));
}

void FetchReport::add(ReportedEvent event)
{
    const std::lock_guard guard(lock);
    add_locked(std::move(event));
}

void FetchReport::add_locked(ReportedEvent event)
{
    // Progress while nobody looks only needs its latest figures: a large
    // body fetched ahead must not pile up one event per block.
    if (event.kind == ReportedEvent::FIGURES && !events.empty()
        && events.back().kind == ReportedEvent::FIGURES) {
        events.back() = std::move(event);
    } else {
        try {
            events.push_back(std::move(event));
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    if (watched)
        changed.notify_all();
}

std::vector<ReportedEvent> FetchReport::take()
{
    return std::exchange(events, {});
}

void replay_report(RetrievalJob& job, const std::vector<ReportedEvent>& events)
{
    for (const ReportedEvent& event : events) {
        switch (event.kind) {
        case ReportedEvent::LOG_LINE:
            log_write_text(job.log.get(), event.category, event.text);
            break;
        case ReportedEvent::ITEM_TEXT:
            send_item_text(job.fetch, event.text.c_str());
            break;
        case ReportedEvent::FIGURES:
            job.fetch.itemBytes = event.itemBytes;
            job.fetch.itemSize = event.itemSize;
            send_figures(job.fetch);
            break;
        }
    }
}

} // namespace tamrix
