#include "ui/run_controller.h"

#include <iterator>
#include <string_view>

#include <QThread>

#include "retrieval/run.h"

namespace tamrix {

namespace {

QMetaMethod invokable(const char* signature)
{
    const QMetaObject& meta = RunController::staticMetaObject;
    return meta.method(meta.indexOfMethod(signature));
}

} // namespace

RunController::RunController(
    Settings& programSettings, StringList& queuedStartUrls, UrlListModel& listRecords)
    : settings(programSettings)
    , startUrls(queuedStartUrls)
    , records(listRecords)
    , callDelivery(invokable("deliver_call()"))
    , listDelivery(invokable("apply_list_changes()"))
    , figuresDelivery(invokable("schedule_figures()"))
{
    figuresTimer.setSingleShot(true);
    connect(&figuresTimer, &QTimer::timeout, this, &RunController::show_latest_figures);
}

RunController::~RunController()
{
    if (runState != RunState::IDLE) {
        // The window is going: nobody hears of the end, which starts nothing.
        blockSignals(true);
        runState = RunState::CLOSING;
        stop_run(*job);
        serve_calls_until_idle();
    }
    free_run(job);
}

void RunController::set_state(RunState state)
{
    runState = state;
    Q_EMIT state_changed(state);
}

void RunController::start(std::string url, JournalChoice choice)
{
    journalChoices[url] = choice;
    switch (runState) {
    case RunState::IDLE:
        replace_job_and_launch(url);
        return;
    case RunState::RUNNING:
        list_add(startUrls, url, 1, nullptr, false);
        return;
    case RunState::STOPPING:
    case RunState::CLOSING:
        waitingForEnd.push_back(std::move(url));
        return;
    }
}

void RunController::stop()
{
    if (runState != RunState::RUNNING)
        return;
    stop_run(*job);
    set_state(RunState::STOPPING);
}

void RunController::skip()
{
    if (runState != RunState::IDLE)
        skip_item(*job);
}

void RunController::start_batch()
{
    while (const StringEntry* next = list_take(startUrls)) {
        if (launch(next->text))
            return;
    }
    set_state(RunState::IDLE);
    Q_EMIT batch_over();
}

bool RunController::close()
{
    switch (runState) {
    case RunState::RUNNING:
        return false;
    case RunState::STOPPING:
        set_state(RunState::CLOSING);
        return true;
    case RunState::IDLE:
    case RunState::CLOSING:
        return true;
    }
    return true;
}

bool RunController::launch(const std::string& url)
{
    {
        const std::lock_guard<std::mutex> hold(recordsLock);
        queuedRecords.clear();
        nextRecord = 0;
        entryInWork = nullptr;
    }
    JournalChoice choice = JournalChoice::BY_SETTINGS;
    if (const auto chosen = journalChoices.find(url); chosen != journalChoices.end()) {
        choice = chosen->second;
        journalChoices.erase(chosen);
    }
    job = start_run(settings, url, *this, choice);
    if (!job)
        return false;
    set_state(RunState::RUNNING);
    return true;
}

void RunController::replace_job_and_launch(const std::string& url)
{
    records.clear();
    free_run(job);
    launch(url);
}

void RunController::end_of_run()
{
    const RunState ended = runState;
    // No worker any more; what follows says whether the window goes idle.
    runState = RunState::IDLE;
    if (ended == RunState::CLOSING) {
        set_state(RunState::IDLE);
        Q_EMIT closed_run_ended();
        return;
    }
    // The run's last figures and rows, whatever the pace of the updates.
    figuresTimer.stop();
    show_latest_figures();
    records.flush();
    // A stopped run drops what was queued behind it.
    if (ended == RunState::RUNNING && run_next_start_url())
        return;
    runs_over();
}

bool RunController::run_next_start_url()
{
    while (const StringEntry* next = list_take(startUrls)) {
        replace_job_and_launch(next->text);
        if (runState != RunState::IDLE)
            return true;
    }
    return false;
}

void RunController::runs_over()
{
    if (settings.urlsOnCommandLine) {
        set_state(RunState::IDLE);
        Q_EMIT batch_over();
        return;
    }
    // URLs queued during a stopped run are dropped.
    list_clear(startUrls);
    journalChoices.clear();
    set_state(RunState::IDLE);
    Q_EMIT run_over();

    if (waitingForEnd.empty())
        return;
    // Start pressed while the stopped run was ending: the first URL gets its
    // run now, the others wait behind it as if queued during that run.
    std::vector<std::string> waiting;
    waiting.swap(waitingForEnd);
    for (std::size_t i = 1; i < waiting.size(); ++i)
        list_add(startUrls, waiting[i], 1, nullptr, false);
    replace_job_and_launch(waiting.front());
    // One that cannot start is passed over as a run that ended would be.
    if (runState == RunState::IDLE && !run_next_start_url())
        runs_over();
}

// The worker waits on the call's own condition, which it shares: once done
// is set it may return at once, and with run_ended the controller may be
// gone. So the call is posted under callsLock, and after that lock the
// worker touches nothing of the controller.
void RunController::run_on_gui_thread(const std::function<void()>& work)
{
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    const auto call = std::make_shared<PendingCall>();
    call->work = &work;
    {
        const std::lock_guard<std::mutex> hold(callsLock);
        calls.push_back(call);
        callDelivery.invoke(this, Qt::QueuedConnection);
        callsPosted.notify_one();
    }
    std::unique_lock<std::mutex> hold(call->lock);
    call->ended.wait(hold, [&call] { return call->done; });
}

void RunController::make_call(const std::shared_ptr<PendingCall>& call)
{
    (*call->work)();
    {
        const std::lock_guard<std::mutex> hold(call->lock);
        call->done = true;
    }
    call->ended.notify_one();
}

// One call per posted event, so the calls keep their place among the list
// changes and figures posted around them.
void RunController::deliver_call()
{
    std::shared_ptr<PendingCall> call;
    {
        const std::lock_guard<std::mutex> hold(callsLock);
        if (calls.empty())
            return;
        call = std::move(calls.front());
        calls.pop_front();
    }
    make_call(call);
}

void RunController::serve_calls_until_idle()
{
    while (runState != RunState::IDLE) {
        std::shared_ptr<PendingCall> call;
        {
            std::unique_lock<std::mutex> hold(callsLock);
            callsPosted.wait(hold, [this] { return !calls.empty(); });
            call = std::move(calls.front());
            calls.pop_front();
        }
        // The worker waits in this call, so every list change it made is
        // older: shown first, as the event queue would have shown it.
        apply_list_changes();
        make_call(call);
    }
}

void RunController::run_ended()
{
    run_on_gui_thread([this] { end_of_run(); });
}

void RunController::figures_changed(const RunStatistics& status)
{
    if (QThread::currentThread() == thread()) {
        Q_EMIT figures_ready(status);
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(figuresLock);
        latestFigures = status;
        latestFigures.url = nullptr;
        latestUrl = status.url ? std::optional<std::string>(status.url) : std::nullopt;
        if (figuresPosted)
            return;
        figuresPosted = true;
    }
    figuresDelivery.invoke(this, Qt::QueuedConnection);
}

void RunController::schedule_figures()
{
    const qint64 since = figuresShown.isValid() ? figuresShown.elapsed() : FIGURES_INTERVAL_MS;
    if (since >= FIGURES_INTERVAL_MS) {
        show_latest_figures();
        return;
    }
    if (!figuresTimer.isActive())
        figuresTimer.start(static_cast<int>(FIGURES_INTERVAL_MS - since));
}

void RunController::show_latest_figures()
{
    RunStatistics figures;
    std::optional<std::string> url;
    {
        const std::lock_guard<std::mutex> hold(figuresLock);
        figures = latestFigures;
        url = latestUrl;
        figuresPosted = false;
    }
    figures.url = url ? url->c_str() : nullptr;
    Q_EMIT figures_ready(figures);
    figuresShown.start();
}

void RunController::add_rows(std::vector<UrlRecord> rows, std::vector<RecordHandle>* handles)
{
    run_on_gui_thread([this, &rows, handles] {
        const std::size_t before = records.size();
        records.add_records(std::move(rows));
        if (!handles)
            return;
        for (std::size_t row = before; row < records.size(); ++row)
            handles->push_back(records.handle(row));
    });
}

// The rows get copies of the texts, made here on the worker's thread; the
// entries stay with the worker, which reads their states in next_entry.
void RunController::entries_queued(StringEntry* first, std::int32_t count)
{
    std::vector<UrlRecord> rows;
    std::vector<const StringEntry*> entries;
    for (const StringEntry* entry = first; entry && std::ssize(entries) < count;
         entry = entry->next) {
        rows.push_back(UrlRecord { RecordIcon::NONE, entry->text, {}, 0 });
        entries.push_back(entry);
    }
    if (rows.empty())
        return;
    std::vector<RecordHandle> handles;
    add_rows(std::move(rows), &handles);
    const std::lock_guard<std::mutex> hold(recordsLock);
    for (std::size_t i = 0; i < handles.size() && i < entries.size(); ++i)
        queuedRecords.push_back(QueuedRecord { handles[i], entries[i] });
}

// Rows that are never in work: they stay out of the records next_entry hands out.
void RunController::entries_restored(
    StringEntry* first, std::int32_t count, const std::vector<std::string>& texts)
{
    std::vector<UrlRecord> rows;
    for (const StringEntry* entry = first; entry && std::ssize(rows) < count; entry = entry->next) {
        UrlRecord& row = rows.emplace_back(
            UrlRecord { UrlListModel::icon_for_state(entry->state), entry->text, {}, 0 });
        if (rows.size() <= texts.size())
            row.statusText.assign(
                std::string_view(texts[rows.size() - 1]).substr(0, MAX_STATUS_TEXT));
    }
    if (!rows.empty())
        add_rows(std::move(rows), nullptr);
}

// The worker does not wait for the list: it takes the next record itself,
// and the icons follow with the status texts in the list's change queue,
// each finished record with the state its entry ended in.
void RunController::next_entry(RecordHandle& currentRecord)
{
    ListChange change;
    change.moves = true;
    change.finished = currentRecord;
    {
        const std::lock_guard<std::mutex> hold(recordsLock);
        if (currentRecord && entryInWork)
            change.finishedState = entryInWork->state;
        entryInWork = nullptr;
        currentRecord = nullptr;
        if (nextRecord < queuedRecords.size()) {
            currentRecord = queuedRecords[nextRecord].record;
            entryInWork = queuedRecords[nextRecord].entry;
            ++nextRecord;
        }
    }
    change.now = currentRecord;
    queue_list_change(std::move(change));
}

void RunController::status_text(RecordHandle record, const char* text)
{
    ListChange change;
    change.record = record;
    if (text)
        change.text.emplace(text);
    queue_list_change(std::move(change));
}

// Changes come in order and are shown in order, a batch per posted event:
// the rows and status texts of the worker's entries cost the GUI thread
// one event now and then, not several for every entry. The records stay
// valid: the rows are cleared only after the run's end, which comes behind
// the posted batch.
void RunController::queue_list_change(ListChange change)
{
    if (QThread::currentThread() == thread()) {
        apply_list_changes();
        apply_list_change(change);
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(listChangesLock);
        listChanges.push_back(std::move(change));
        if (listChangesPosted)
            return;
        listChangesPosted = true;
    }
    listDelivery.invoke(this, Qt::QueuedConnection);
}

void RunController::apply_list_changes()
{
    std::vector<ListChange> batch;
    {
        const std::lock_guard<std::mutex> hold(listChangesLock);
        batch.swap(listChanges);
        listChangesPosted = false;
    }
    for (const ListChange& change : batch)
        apply_list_change(change);
}

void RunController::apply_list_change(const ListChange& change)
{
    if (!change.moves) {
        records.set_record_status(change.record, change.text ? change.text->c_str() : nullptr);
        return;
    }
    records.move_current_record(change.finished, change.finishedState, change.now);
    const auto* done = static_cast<const UrlRecord*>(change.finished);
    if (done && itemFinished && done->icon != RecordIcon::NONE && done->icon != RecordIcon::IN_WORK)
        itemFinished(*done);
}

} // namespace tamrix
