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
#include "ui/window_geometry.h"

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

MainWindow::MainWindow(Settings& programSettings, StringList& startUrls)
    : settings(programSettings)
{
    load_ui_resources();
    setObjectName(QString::number(ID_MAIN_WINDOW));
    setWindowTitle(QString::fromLatin1(MAIN_WINDOW_TITLE));
    setWindowIcon(program_icon());
    setMinimumSize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);

    area = new ClientArea(settings, this);
    setCentralWidget(area);
    area->records().set_deferred_updates(true);
    runs = std::make_unique<RunController>(settings, startUrls, area->records());
    connect(runs.get(), &RunController::state_changed, this, &MainWindow::show_run_state);
    connect(runs.get(), &RunController::figures_ready, area, &ClientArea::show_statistics);
    connect(runs.get(), &RunController::run_over, this, &MainWindow::show_run_over);
    connect(runs.get(), &RunController::batch_over, this, &MainWindow::quit_requested);
    connect(runs.get(), &RunController::closed_run_ended, this, &MainWindow::quit_requested);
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
    // Before the widgets go: a run still going adds rows until its end.
    runs.reset();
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
    return runs->state() == RunState::RUNNING;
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

void MainWindow::show_run_state(RunState state)
{
    switch (state) {
    case RunState::IDLE:
        if (!batch) {
            set_idle_controls();
            return;
        }
        // The batch is over: the controls stay locked.
        area->stop_button()->setEnabled(false);
        area->skip_button()->setEnabled(false);
        return;
    case RunState::RUNNING:
        set_menu_enabled(false);
        area->stop_button()->setEnabled(true);
        area->skip_button()->setEnabled(true);
        return;
    case RunState::STOPPING:
        area->stop_button()->setEnabled(false);
        return;
    case RunState::CLOSING:
        return;
    }
}

void MainWindow::show_run_over()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    QApplication::beep();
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

    area->url_entry()->setEditText(QString());
    remember_url(settings, text);
    area->url_entry()->hidePopup();
    area->show_url_history();
    runs->start(std::move(text), *choice);
}

void MainWindow::stop()
{
    runs->stop();
}

void MainWindow::skip()
{
    runs->skip();
}

void MainWindow::start_batch()
{
    batch = true;
    set_menu_enabled(false);
    area->start_button()->setEnabled(false);
    area->url_entry()->setEnabled(false);
    area->stop_button()->setEnabled(true);
    area->skip_button()->setEnabled(true);
    runs->start_batch();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!runs->close()) {
        event->ignore();
        return;
    }
    event->accept();
    if (runs->state() == RunState::IDLE)
        Q_EMIT quit_requested();
}

void MainWindow::restore_window_state()
{
    const WindowPlacement placement = window_placement(settings.windowPos);
    if (!placement.normal) {
        resize(FIRST_WINDOW_WIDTH, FIRST_WINDOW_HEIGHT);
        show();
        return;
    }
    setGeometry(*placement.normal);
    if (placement.minimised)
        showMinimized();
    else if (placement.maximised)
        showMaximized();
    else
        show();
    // A frame restored from minimised goes back to maximised if it was.
    if (placement.minimised && placement.maximised)
        setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
}

void MainWindow::save_window_state()
{
    store_window_pos(settings.windowPos, windowState(), normalGeometry(), geometry());
    settings.splitBar = static_cast<std::uint32_t>(area->split_position());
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
