// The main window: menu, client area and the run control. One run at a time;
// further start URLs wait in startUrls. With URLs from the command line the
// window runs them one after another and then asks the program to end.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include "retrieval/job.h"
#include "retrieval/run_window.h"
#include "settings/settings.h"
#include "settings/string_list.h"
#include "ui/continue_question.h"
#include "ui/export_message.h"
#include "ui/url_list_model.h"

class QAction;

namespace tamrix {

class ClientArea;
struct UrlRecord;

// Window and menu ids, also their object names.
inline constexpr int ID_MAIN_WINDOW = 100;
inline constexpr int ID_MENU_FILE = 110; // also Ctrl+S, which only beeps
inline constexpr int ID_MENU_EXIT = 111;
inline constexpr int ID_MENU_EXPORT = 112;
inline constexpr int ID_MENU_SETUP = 120;
inline constexpr int ID_MENU_OPTIONS = 121;
inline constexpr int ID_MENU_SERVERS = 122;
inline constexpr int ID_MENU_HELP = 130;
inline constexpr int ID_MENU_PRODUCT_INFO = 131;
inline constexpr int ID_MENU_GENERAL_HELP = 132;

// The frame cannot be made smaller than this.
inline constexpr int MIN_WINDOW_WIDTH = 260;
inline constexpr int MIN_WINDOW_HEIGHT = 170;
// The size of the first start, before any position was saved.
inline constexpr int FIRST_WINDOW_WIDTH = 640;
inline constexpr int FIRST_WINDOW_HEIGHT = 480;

inline constexpr const char* MAIN_WINDOW_TITLE = "Tamrix! 2.0";

// The status line shows new figures at most this often during a run (and
// the last ones at its end): redrawing it for every block received cost
// more than receiving the block.
inline constexpr int FIGURES_INTERVAL_MS = LIST_UPDATE_INTERVAL_MS;

// GUI thread for everything but the RunWindow calls, which come from a run's
// worker. Those that hand the window something of the job (the end, queued
// entries, the current-record slot) are carried out on the GUI thread while
// the worker waits. Figures and status texts, which come with every block
// received, are copied and shown in order without holding the worker up:
// waiting for the GUI thread each time cost a thread switch both ways.
class MainWindow
    : public QMainWindow
    , public RunWindow {
    Q_OBJECT

public:
    // Called for every record whose work ended (done, failed or skipped),
    // on the GUI thread.
    using ItemFinished = std::function<void(const UrlRecord& record)>;

    MainWindow(Settings& settings, StringList& startUrls);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    MainWindow(MainWindow&&) = delete;
    MainWindow& operator=(MainWindow&&) = delete;
    // Stores the window state in Settings. A run still going is stopped and
    // its end awaited first (events are processed meanwhile).
    ~MainWindow() override;

    // A run is active exactly while "Stop" is enabled.
    bool run_active() const;

    // Command 201 ("Start!", Enter in the entry field).
    void start();
    // Command 203.
    void stop();
    // Command 205.
    void skip();
    // Starts the runs of startUrls one after another with the controls of a
    // batch; asks the program to end when there is nothing to run.
    void start_batch();

    // Shows the frame where windowPos says (normal rectangle, then minimised
    // or maximised), or at the system's place and the first size when no
    // position was saved.
    void restore_window_state();
    // The frame's normal rectangle and its minimised or maximised flag into
    // windowPos, the list's split position into splitBar.
    void save_window_state();

    void set_item_finished(ItemFinished handler) { itemFinished = std::move(handler); }

    // Asks whether a started URL continues its interrupted run; the default
    // shows the question over the window. Tests answer it themselves.
    void set_continue_asker(ContinueAsker asker) { askContinue = std::move(asker); }

    // Shows the messages of File > Export...; the default shows message
    // boxes over its dialog. Tests read them themselves.
    void set_export_teller(ExportTeller teller) { exportTeller = std::move(teller); }

    ClientArea& client() { return *area; }

    RetrievalJob* current_job() const { return job.get(); }

    // RunWindow, called on the worker thread.
    void run_ended() override;
    void figures_changed(const RunStatistics& status) override;
    void entries_queued(StringEntry* first, std::int32_t count) override;
    void entries_restored(
        StringEntry* first, std::int32_t count, const std::vector<std::string>& texts) override;
    void next_entry(RecordHandle& currentRecord) override;
    void status_text(RecordHandle record, const char* text) override;

Q_SIGNALS:
    // The program should end: the window was closed, or a batch is over.
    void quit_requested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void create_menu();
    void set_menu_enabled(bool enabled);
    void set_idle_controls();
    // Starts a run of url and keeps its job; false when it could not start.
    // The run continues url's interrupted run as the user chose when Start
    // was pressed for it, else as the settings say.
    bool launch(const std::string& url);
    void replace_job_and_launch(const std::string& url);
    // The worker's last call, on the GUI thread.
    void end_of_run();
    // Nothing more to run from the command line: the program ends.
    void end_batch();
    void run_on_gui_thread(const std::function<void()>& work);

    // A change of the URL list from the worker: a new status text for
    // record, or (moves) the move from record finished to record now.
    struct ListChange {
        bool moves = false;
        RecordHandle record = nullptr;
        std::optional<std::string> text;
        RecordHandle finished = nullptr;
        RecordHandle now = nullptr;
    };

    void queue_list_change(ListChange change);
    void apply_list_changes();
    void apply_list_change(const ListChange& change);
    void schedule_figures();
    void show_latest_figures();

    Settings& settings;
    StringList& startUrls;
    ClientArea* area = nullptr;
    std::vector<QAction*> runLockedItems; // 111, 121, 122
    std::unique_ptr<RetrievalJob> job; // current or last run; records point into it
    bool workerRunning = false; // between start_run and the worker's last call
    bool closing = false; // the window is going: a run's end starts nothing
    // Start pressed after Stop while the stopped run was still ending.
    std::vector<std::string> waitingForEnd;
    // The answers to the continue question for URLs started but not yet run.
    std::map<std::string, JournalChoice> journalChoices;
    ItemFinished itemFinished;
    ContinueAsker askContinue;
    ExportTeller exportTeller;

    // The run's records in the order of its queue, so the worker learns the
    // next record in work without waiting for this thread: appended while
    // the worker waits in entries_queued, taken in order by next_entry.
    std::mutex recordsLock;
    std::vector<RecordHandle> queuedRecords;
    std::size_t nextRecord = 0;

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
    QTimer* figuresTimer = nullptr;
};

// Creates the main window with its help and shows it (unless shown is
// false: a batch nobody can see is spared the painting); with urlsOnCommandLine
// set the first batch run has started when this returns (or the end of the
// program has been asked for, with nothing to run). quit_requested is
// connected to the application's quit.
std::unique_ptr<MainWindow> create_main_window(
    Settings& settings, StringList& startUrls, bool shown = true);

} // namespace tamrix
