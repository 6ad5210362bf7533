// RunController: the main window's retrieval runs, one at a time, with an
// explicit run state; the RunWindow their workers report to; and the
// mailboxes that carry those reports to the GUI thread. The window keeps the
// controls and follows the state.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QObject>
#include <QTimer>

#include "retrieval/job.h"
#include "retrieval/run_window.h"
#include "settings/settings.h"
#include "settings/string_list.h"
#include "ui/url_list_model.h"

namespace tamrix {

// The figures are shown at most this often during a run (and the last ones
// at its end): redrawing the status line for every block received cost more
// than receiving the block.
inline constexpr int FIGURES_INTERVAL_MS = LIST_UPDATE_INTERVAL_MS;

// A worker runs exactly in the states other than IDLE.
enum class RunState {
    IDLE, // no worker; the last run's job and rows may still be there
    RUNNING, // a URL started now waits in startUrls for its turn
    STOPPING, // Stop was pressed; a URL started now runs after the end
    CLOSING, // the window went while the run ends: its end starts nothing
};

// GUI thread for everything but the RunWindow calls, which come from a run's
// worker. Those that hand over something of the job (the end, queued and
// restored entries) are carried out on the GUI thread while the worker
// waits; the rows get copies of the entries' texts, made on the worker's
// side. Figures, status texts and the moves from one record to the next
// come with every block and every entry: they are copied into mailboxes and
// shown in order without holding the worker up, the states of finished
// entries with them, so the GUI thread never reads the queue.
class RunController
    : public QObject
    , public RunWindow {
    Q_OBJECT

public:
    // Called for every record whose work ended (done, failed or skipped).
    using ItemFinished = std::function<void(const UrlRecord& record)>;

    // startUrls holds the URLs waiting for a run; records shows the rows.
    // Both must outlive the controller.
    RunController(Settings& settings, StringList& startUrls, UrlListModel& records);
    // A run still going is stopped, and its worker's calls are carried out
    // here until its last one: no event loop runs meanwhile, and no signal
    // tells of the end. The job is freed.
    ~RunController() override;

    RunState state() const { return runState; }

    RetrievalJob* current_job() const { return job.get(); }

    // The user started url, choice being the answer to the continue
    // question. IDLE: the rows and the job of the last run go and url runs
    // (the state stays IDLE when it cannot start). RUNNING: url waits in
    // startUrls. STOPPING: it runs once the stopped run has ended.
    void start(std::string url, JournalChoice choice);
    // RUNNING becomes STOPPING; the worker is told to stop.
    void stop();
    // The entry in work is given up, in any state with a worker.
    void skip();
    // Runs the URLs of startUrls one after another; batch_over when none
    // could start or the last has ended or the batch was stopped.
    void start_batch();
    // The window is to close: refused (false) while RUNNING. A stopped run
    // still ending lets the window go and becomes CLOSING; closed_run_ended
    // follows its end.
    bool close();

    void set_item_finished(ItemFinished handler) { itemFinished = std::move(handler); }

    // RunWindow, called on the worker thread.
    void run_ended() override;
    void figures_changed(const RunStatistics& status) override;
    void entries_queued(StringEntry* first, std::int32_t count) override;
    void entries_restored(
        StringEntry* first, std::int32_t count, const std::vector<std::string>& texts) override;
    void next_entry(RecordHandle& currentRecord) override;
    void status_text(RecordHandle record, const char* text) override;

Q_SIGNALS:
    void state_changed(RunState state);
    // The figures to show; status is valid for the call only.
    void figures_ready(const RunStatistics& status);
    // A run outside a batch ended, and nothing queued took its place.
    void run_over();
    // Nothing more to run from the command line.
    void batch_over();
    // The stopped run of a closed window has ended.
    void closed_run_ended();

private:
    // A call from the worker, which waits until the GUI thread has made it.
    // Shared: the worker may return and go as soon as done is set.
    struct PendingCall {
        const std::function<void()>* work = nullptr;
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };

    // A change of the URL list from the worker: a new status text for
    // record, or (moves) the move from record finished, its entry then in
    // finishedState, to record now.
    struct ListChange {
        bool moves = false;
        RecordHandle record = nullptr;
        std::optional<std::string> text;
        RecordHandle finished = nullptr;
        std::int32_t finishedState = ENTRY_PENDING;
        RecordHandle now = nullptr;
    };

    // A queued entry's record, in queue order, as the worker sees it.
    struct QueuedRecord {
        RecordHandle record = nullptr;
        const StringEntry* entry = nullptr; // read on the worker thread only
    };

    void set_state(RunState state);
    // Starts a run of url and keeps its job; false when it could not start.
    // The run continues url's interrupted run as the user chose when Start
    // was pressed for it, else as the settings say.
    bool launch(const std::string& url);
    void replace_job_and_launch(const std::string& url);
    // The worker's last call, on the GUI thread.
    void end_of_run();
    // Runs the next URL of startUrls that starts; false when none does.
    bool run_next_start_url();
    // Nothing more runs now: the batch is over, or the window goes idle and
    // a URL started while the stopped run ended gets its run.
    void runs_over();

    // The worker's side of a call: returns when the GUI thread has made it.
    void run_on_gui_thread(const std::function<void()>& work);
    void make_call(const std::shared_ptr<PendingCall>& call);
    // Makes the oldest pending call; posted for each call.
    Q_INVOKABLE void deliver_call();
    // The destructor's wait: makes the worker's calls until its end.
    void serve_calls_until_idle();
    // Appends rows on the GUI thread; their handles go to handles, when given.
    void add_rows(std::vector<UrlRecord> rows, std::vector<RecordHandle>* handles);

    void queue_list_change(ListChange change);
    Q_INVOKABLE void apply_list_changes();
    void apply_list_change(const ListChange& change);
    Q_INVOKABLE void schedule_figures();
    void show_latest_figures();

    Settings& settings;
    StringList& startUrls;
    UrlListModel& records;
    // The worker wakes the GUI thread through these, posted by name: they
    // carry no data (that waits in the mailboxes below, under their locks),
    // and no functor of ours is made on one thread and called on the other.
    const QMetaMethod callDelivery;
    const QMetaMethod listDelivery;
    const QMetaMethod figuresDelivery;
    RunState runState = RunState::IDLE;
    std::unique_ptr<RetrievalJob> job; // current or last run
    // Start pressed after Stop while the stopped run was still ending.
    std::vector<std::string> waitingForEnd;
    // The answers to the continue question for URLs started but not yet run.
    std::map<std::string, JournalChoice> journalChoices;
    ItemFinished itemFinished;

    // The worker's calls waiting for the GUI thread, oldest first.
    std::mutex callsLock;
    std::condition_variable callsPosted;
    std::deque<std::shared_ptr<PendingCall>> calls;

    // The run's records in the order of its queue, so the worker learns the
    // next record in work without waiting for this thread: appended on the
    // worker's side of entries_queued, taken in order by next_entry, reset
    // by launch before the worker starts.
    std::mutex recordsLock;
    std::vector<QueuedRecord> queuedRecords;
    std::size_t nextRecord = 0;
    const StringEntry* entryInWork = nullptr; // the entry of the record in work

    // List changes from the worker not yet shown; one batch is posted at a time.
    std::mutex listChangesLock;
    std::vector<ListChange> listChanges;
    bool listChangesPosted = false;

    // The newest figures from the worker, waiting for the GUI thread; only
    // one showing is posted at a time.
    std::mutex figuresLock;
    RunStatistics latestFigures;
    std::optional<std::string> latestUrl;
    bool figuresPosted = false;
    QElapsedTimer figuresShown; // GUI thread
    QTimer figuresTimer;
};

} // namespace tamrix
