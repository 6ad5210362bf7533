#include "support/recording_window.h"

namespace tamrix::test {

void RecordingWindow::run_ended()
{
    if (onRunEnded)
        onRunEnded();
    std::lock_guard guard(lock);
    seen.emplace_back(Notification::RUN_ENDED);
    runEnded = true;
    ended.notify_all();
}

bool RecordingWindow::wait_for_end(std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(lock);
    return ended.wait_for(guard, timeout, [this] { return runEnded; });
}

void RecordingWindow::figures_changed(const RunStatistics& status)
{
    Notification note { Notification::FIGURES };
    note.figures = status;
    note.figures.url = nullptr;
    note.url = status.url ? status.url : "";
    std::lock_guard guard(lock);
    seen.push_back(std::move(note));
}

void RecordingWindow::entries_queued(StringEntry* first, std::int32_t count)
{
    Notification note { Notification::QUEUED };
    for (StringEntry* entry = first; entry && count > 0; entry = entry->next, --count)
        note.queued.push_back(entry->text);
    std::lock_guard guard(lock);
    seen.push_back(std::move(note));
}

void RecordingWindow::entries_restored(
    StringEntry* first, std::int32_t count, const std::vector<std::string>& texts)
{
    Notification note { Notification::RESTORED };
    for (StringEntry* entry = first; entry && count > 0; entry = entry->next, --count)
        note.queued.push_back(entry->text);
    note.texts = texts;
    std::lock_guard guard(lock);
    seen.push_back(std::move(note));
}

void RecordingWindow::next_entry(RecordHandle& currentRecord)
{
    std::lock_guard guard(lock);
    Notification note { Notification::NEXT_ENTRY };
    note.record = currentRecord;
    seen.push_back(std::move(note));
    currentRecord = nextRecord < records.size() ? records[nextRecord++] : nullptr;
}

void RecordingWindow::status_text(RecordHandle record, const char* text)
{
    Notification note { Notification::STATUS_TEXT };
    note.record = record;
    note.text = text ? text : "";
    std::lock_guard guard(lock);
    seen.push_back(std::move(note));
}

std::vector<Notification> RecordingWindow::notifications() const
{
    std::lock_guard guard(lock);
    return seen;
}

} // namespace tamrix::test
