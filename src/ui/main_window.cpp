#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QThread>

#include "retrieval/run.h"
#include "settings/limits.h"
#include "ui/client_area.h"
#include "ui/export_dialog.h"
#include "ui/help_table.h"
#include "ui/help_window.h"
#include "ui/product_info_dialog.h"
#include "ui/server_list_dialog.h"
#include "ui/settings_notebook.h"
#include "ui/ui_resources.h"
#include "ui/url_history.h"

namespace tamrix {

namespace {

QAction* add_item(QMenu* menu, int id, const char* text)
{
    QAction* item = menu->addAction(QString::fromLatin1(text));
    item->setObjectName(QString::number(id));
    return item;
}

QMenu* add_submenu(QMenuBar* bar, int id, const char* text)
{
    QMenu* menu = bar->addMenu(QString::fromLatin1(text));
    menu->setObjectName(QString::number(id));
    menu->menuAction()->setObjectName(QString::number(id));
    return menu;
}

} // namespace

MainWindow::MainWindow(Settings& programSettings, StringList& queuedStartUrls)
    : settings(programSettings)
    , startUrls(queuedStartUrls)
{
    load_ui_resources();
    setObjectName(QString::number(ID_MAIN_WINDOW));
    setWindowTitle(QString::fromLatin1(MAIN_WINDOW_TITLE));
    setWindowIcon(program_icon());
    setMinimumSize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);

    area = new ClientArea(settings, this);
    setCentralWidget(area);
    area->records().set_deferred_updates(true);
    figuresTimer = new QTimer(this);
    figuresTimer->setSingleShot(true);
    connect(figuresTimer, &QTimer::timeout, this, &MainWindow::show_latest_figures);
    create_menu();

    connect(area->start_button(), &QPushButton::clicked, this, &MainWindow::start);
    connect(area->stop_button(), &QPushButton::clicked, this, &MainWindow::stop);
    connect(area->skip_button(), &QPushButton::clicked, this, &MainWindow::skip);
    // Enter is posted, not handled at once, just as a click arrives after
    // the key press has been dealt with.
    connect(area->url_entry()->lineEdit(), &QLineEdit::returnPressed, this,
        [this] { QMetaObject::invokeMethod(this, &MainWindow::start, Qt::QueuedConnection); });
}

MainWindow::~MainWindow()
{
    save_window_state();
    if (workerRunning) {
        // The worker waits for this thread in each call, so keep handling
        // events until its last one has come.
        closing = true;
        if (job)
            stop_run(*job);
        while (workerRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    area->records().clear();
    free_run(job);
}

void MainWindow::create_menu()
{
    QMenuBar* bar = menuBar();

    QMenu* file = add_submenu(bar, ID_MENU_FILE, "&File");
    // Not locked by a run: the export only reads the stored copies.
    QAction* exporting = add_item(file, ID_MENU_EXPORT, "&Export...");
    connect(exporting, &QAction::triggered, this,
        [this] { run_export_dialog(area, settings, exportTeller); });
    QAction* exit = add_item(file, ID_MENU_EXIT, "E&xit");
    exit->setShortcut(QKeySequence(Qt::Key_F3));
    connect(exit, &QAction::triggered, this,
        [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); });

    // The dialogs are owned by the client window and centred on it, below
    // the menu bar, not on the frame.
    QMenu* setup = add_submenu(bar, ID_MENU_SETUP, "&Setup");
    QAction* options = add_item(setup, ID_MENU_OPTIONS, "&Options...");
    connect(options, &QAction::triggered, this, [this] { run_settings_notebook(area, settings); });
    QAction* servers = add_item(setup, ID_MENU_SERVERS, "&Servers...");
    connect(servers, &QAction::triggered, this, [this] { run_server_list(area, settings); });

    QMenu* help = add_submenu(bar, ID_MENU_HELP, "&Help");
    // F1 belongs to the context help, which install_help provides; the
    // item only names the key.
    QAction* general = add_item(help, ID_MENU_GENERAL_HELP, "General &help\tF1");
    connect(general, &QAction::triggered, this,
        [] { show_help_panel(help_panel_for(HELP_WINDOW_MAIN, 0)); });
    help->addSeparator()->setEnabled(false);
    QAction* product = add_item(help, ID_MENU_PRODUCT_INFO, "&Product information");
    connect(product, &QAction::triggered, this, [this] {
        ProductInfoDialog box(area);
        box.exec();
    });

    auto* beep = new QAction(this);
    beep->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(beep, &QAction::triggered, this, [] { QApplication::beep(); });
    addAction(beep);

    runLockedItems = { exit, options, servers };
}

bool MainWindow::run_active() const
{
    return area->stop_button()->isEnabled();
}

void MainWindow::set_menu_enabled(bool enabled)
{
    for (QAction* item : runLockedItems)
        item->setEnabled(enabled);
}

void MainWindow::set_idle_controls()
{
    area->skip_button()->setEnabled(false);
    area->stop_button()->setEnabled(false);
    area->url_entry()->setEnabled(true);
    area->start_button()->setEnabled(true);
    set_menu_enabled(true);
}

void MainWindow::start()
{
    std::string text = area->url_entry()->currentText().toStdString();
    if (text.size() > MAX_URL_LENGTH)
        text.resize(MAX_URL_LENGTH);
    if (text.empty())
        return;
    // Asked first: Cancel leaves the window as it was.
    const ContinueAsker ask = askContinue
        ? askContinue
        : [this](const std::string& url, const JournalProgress& progress) {
              return ask_to_continue(this, url, progress);
          };
    const std::optional<JournalChoice> choice = choose_journal(settings, text, ask);
    if (!choice)
        return;
    journalChoices[text] = *choice;

    const bool active = run_active();
    // A stopped run that is still ending keeps its job and records.
    const bool idle = !active && !workerRunning;
    if (idle) {
        area->records().clear();
        free_run(job);
    }

    area->url_entry()->setEditText(QString());
    remember_url(settings, text);
    area->url_entry()->hidePopup();
    area->show_url_history();

    if (active) {
        list_add(startUrls, text, 1, nullptr, false);
        return;
    }
    if (!idle) {
        waitingForEnd.push_back(std::move(text));
        return;
    }
    set_menu_enabled(false);
    area->stop_button()->setEnabled(true);
    area->skip_button()->setEnabled(true);
    if (!launch(text))
        set_idle_controls();
}

void MainWindow::stop()
{
    if (job && workerRunning)
        stop_run(*job);
    area->stop_button()->setEnabled(false);
}

void MainWindow::skip()
{
    if (job && workerRunning)
        skip_item(*job);
}

void MainWindow::start_batch()
{
    set_menu_enabled(false);
    area->start_button()->setEnabled(false);
    area->url_entry()->setEnabled(false);
    area->stop_button()->setEnabled(true);
    area->skip_button()->setEnabled(true);
    while (const StringEntry* next = list_take(startUrls)) {
        if (launch(next->text))
            return;
    }
    end_batch();
}

void MainWindow::end_batch()
{
    // No run is active any more, so the close that ending the program
    // brings is not refused.
    area->stop_button()->setEnabled(false);
    area->skip_button()->setEnabled(false);
    Q_EMIT quit_requested();
}

bool MainWindow::launch(const std::string& url)
{
    {
        const std::lock_guard<std::mutex> hold(recordsLock);
        queuedRecords.clear();
        nextRecord = 0;
    }
    JournalChoice choice = JournalChoice::BY_SETTINGS;
    if (const auto chosen = journalChoices.find(url); chosen != journalChoices.end()) {
        choice = chosen->second;
        journalChoices.erase(chosen);
    }
    job = start_run(settings, url, *this, choice);
    workerRunning = job != nullptr;
    return workerRunning;
}

void MainWindow::replace_job_and_launch(const std::string& url)
{
    area->records().clear();
    free_run(job);
    launch(url);
}

void MainWindow::end_of_run()
{
    workerRunning = false;
    if (closing)
        return;
    // The run's last figures and rows, whatever the pace of the updates.
    figuresTimer->stop();
    show_latest_figures();
    area->records().flush();

    while (run_active()) {
        const StringEntry* next = list_take(startUrls);
        if (!next)
            break;
        replace_job_and_launch(next->text);
        if (workerRunning)
            return;
    }

    if (settings.urlsOnCommandLine) {
        end_batch();
        return;
    }

    // URLs queued during a stopped run are dropped.
    list_clear(startUrls);
    journalChoices.clear();
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    QApplication::beep();
    set_idle_controls();

    if (waitingForEnd.empty())
        return;
    // Start pressed while the stopped run was ending: the first URL gets its
    // run now, the others wait behind it as if queued during that run.
    std::vector<std::string> waiting;
    waiting.swap(waitingForEnd);
    for (std::size_t i = 1; i < waiting.size(); ++i)
        list_add(startUrls, waiting[i], 1, nullptr, false);
    set_menu_enabled(false);
    area->stop_button()->setEnabled(true);
    area->skip_button()->setEnabled(true);
    replace_job_and_launch(waiting.front());
    if (!workerRunning)
        end_of_run();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (run_active()) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT quit_requested();
}

void MainWindow::restore_window_state()
{
    const WindowPos& pos = settings.windowPos;
    if (pos.x == 0 && pos.y == 0 && pos.cx == 0 && pos.cy == 0) {
        resize(FIRST_WINDOW_WIDTH, FIRST_WINDOW_HEIGHT);
        show();
        return;
    }
    setGeometry(pos.x, pos.y, pos.cx, pos.cy);
    if (pos.fl & SWP_MINIMIZE)
        showMinimized();
    else if (pos.fl & SWP_MAXIMIZE)
        showMaximized();
    else
        show();
    // A frame restored from minimised goes back to maximised if it was.
    if ((pos.fl & SWP_MINIMIZE) && (pos.fl & SWP_MAXIMIZE))
        setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
}

void MainWindow::save_window_state()
{
    WindowPos& pos = settings.windowPos;
    const Qt::WindowStates state = windowState();
    pos.fl = 0;
    if (state & Qt::WindowMinimized)
        pos.fl |= SWP_MINIMIZE;
    if (state & Qt::WindowMaximized)
        pos.fl |= SWP_MAXIMIZE;
    QRect normal = pos.fl != 0 ? normalGeometry() : geometry();
    if (!normal.isValid())
        normal = geometry();
    pos.x = normal.x();
    pos.y = normal.y();
    pos.cx = normal.width();
    pos.cy = normal.height();
    settings.splitBar = static_cast<std::uint32_t>(area->split_position());
}

void MainWindow::run_on_gui_thread(const std::function<void()>& work)
{
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        this, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

void MainWindow::run_ended()
{
    run_on_gui_thread([this] { end_of_run(); });
}

void MainWindow::figures_changed(const RunStatistics& status)
{
    if (QThread::currentThread() == thread()) {
        area->show_statistics(status);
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
    QMetaObject::invokeMethod(
        this, [this] { schedule_figures(); }, Qt::QueuedConnection);
}

void MainWindow::schedule_figures()
{
    const qint64 since = figuresShown.isValid() ? figuresShown.elapsed() : FIGURES_INTERVAL_MS;
    if (since >= FIGURES_INTERVAL_MS) {
        show_latest_figures();
        return;
    }
    if (!figuresTimer->isActive())
        figuresTimer->start(static_cast<int>(FIGURES_INTERVAL_MS - since));
}

void MainWindow::show_latest_figures()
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
    area->show_statistics(figures);
    figuresShown.start();
}

// Rows that are never in work: they stay out of the records next_entry hands out.
void MainWindow::entries_restored(
    StringEntry* first, std::int32_t count, const std::vector<std::string>& texts)
{
    run_on_gui_thread(
        [this, first, count, &texts] { area->records().add_ended_records(first, count, texts); });
}

void MainWindow::entries_queued(StringEntry* first, std::int32_t count)
{
    run_on_gui_thread([this, first, count] {
        UrlListModel& model = area->records();
        const std::size_t before = model.size();
        model.add_url_records(first, count);
        const std::lock_guard<std::mutex> hold(recordsLock);
        for (std::size_t row = before; row < model.size(); ++row)
            queuedRecords.push_back(model.handle(row));
    });
}

// The worker does not wait for the list: it takes the next record itself,
// and the icons follow with the status texts in the list's change queue.
void MainWindow::next_entry(RecordHandle& currentRecord)
{
    ListChange change;
    change.finished = currentRecord;
    {
        const std::lock_guard<std::mutex> hold(recordsLock);
        currentRecord = nextRecord < queuedRecords.size() ? queuedRecords[nextRecord++] : nullptr;
    }
    change.now = currentRecord;
    change.moves = true;
    queue_list_change(std::move(change));
}

// Changes come in order and are shown in order, a batch per posted event:
// the rows and status texts of the worker's entries cost the GUI thread
// one event now and then, not several for every entry. The records stay
// valid: the rows are cleared only after the run's end, which comes behind
// the posted batch in the GUI thread's queue.
void MainWindow::queue_list_change(ListChange change)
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
    QMetaObject::invokeMethod(
        this, [this] { apply_list_changes(); }, Qt::QueuedConnection);
}

void MainWindow::apply_list_changes()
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

void MainWindow::apply_list_change(const ListChange& change)
{
    UrlListModel& model = area->records();
    if (!change.moves) {
        model.set_record_status(change.record, change.text ? change.text->c_str() : nullptr);
        return;
    }
    model.move_current_record(change.finished, change.now);
    const auto* done = static_cast<const UrlRecord*>(change.finished);
    if (done && itemFinished && done->icon != RecordIcon::NONE && done->icon != RecordIcon::IN_WORK)
        itemFinished(*done);
}

void MainWindow::status_text(RecordHandle record, const char* text)
{
    ListChange change;
    change.record = record;
    if (text)
        change.text.emplace(text);
    queue_list_change(std::move(change));
}

std::unique_ptr<MainWindow> create_main_window(
    Settings& settings, StringList& startUrls, bool shown)
{
    auto window = std::make_unique<MainWindow>(settings, startUrls);
    // The program ends when the window says so, not when its last window
    // closes: the help window may outlive a closed main window.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(window.get(), &MainWindow::quit_requested, QCoreApplication::instance(),
        &QCoreApplication::quit, Qt::QueuedConnection);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        install_help(*app);
    if (shown)
        window->restore_window_state();
    if (settings.urlsOnCommandLine)
        window->start_batch();
    return window;
}

} // namespace tamrix
