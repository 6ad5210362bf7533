// The main window: menu, client area and their wiring to the run control.
// One run at a time; further start URLs wait in startUrls. With URLs from the
// command line the window runs them one after another and then asks the
// program to end.
#pragma once

#include <memory>
#include <vector>

#include <QMainWindow>

#include "retrieval/job.h"
#include "settings/settings.h"
#include "settings/string_list.h"
#include "ui/continue_question.h"
#include "ui/export_message.h"
#include "ui/run_controller.h"
#include "ui/url_list_model.h"

class QAction;

namespace tamrix {

class ClientArea;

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

// GUI thread only; the runs and what their workers report are the
// controller's, which the window follows.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Called for every record whose work ended (done, failed or skipped),
    // on the GUI thread.
    using ItemFinished = RunController::ItemFinished;

    MainWindow(Settings& settings, StringList& startUrls);
    // Stores the window state in Settings. A run still going is stopped and
    // its end awaited first (its worker's calls are made meanwhile, no
    // events are processed).
    ~MainWindow() override;

    // A run is active from its start until Stop, or its end.
    bool run_active() const;

    RunState run_state() const { return runs->state(); }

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

    void set_item_finished(ItemFinished handler) { runs->set_item_finished(std::move(handler)); }

    // Asks whether a started URL continues its interrupted run; the default
    // shows the question over the window. Tests answer it themselves.
    void set_continue_asker(ContinueAsker asker) { askContinue = std::move(asker); }

    // Shows the messages of File > Export...; the default shows message
    // boxes over its dialog. Tests read them themselves.
    void set_export_teller(ExportTeller teller) { exportTeller = std::move(teller); }

    ClientArea& client() { return *area; }

    RetrievalJob* current_job() const { return runs->current_job(); }

Q_SIGNALS:
    // The program should end: the window was closed, or a batch is over.
    void quit_requested();

protected:
    // Refused while a run is active. The window of a stopped run that is
    // still ending goes at once; the program is asked to end after the run.
    void closeEvent(QCloseEvent* event) override;

private:
    void create_menu();
    void set_menu_enabled(bool enabled);
    void set_idle_controls();
    // The controls of the run's state.
    void show_run_state(RunState state);
    // A run outside a batch ended with nothing behind it.
    void show_run_over();

    Settings& settings;
    ClientArea* area = nullptr;
    std::unique_ptr<RunController> runs;
    std::vector<QAction*> runLockedItems; // 111, 121, 122
    bool batch = false; // the controls are a batch's
    ContinueAsker askContinue;
    ExportTeller exportTeller;
};

// Creates the main window with its help and shows it (unless shown is
// false: a batch nobody can see is spared the painting); with urlsOnCommandLine
// set the first batch run has started when this returns (or the end of the
// program has been asked for, with nothing to run). quit_requested is
// connected to the application's quit.
std::unique_ptr<MainWindow> create_main_window(
    Settings& settings, StringList& startUrls, bool shown = true);

} // namespace tamrix
