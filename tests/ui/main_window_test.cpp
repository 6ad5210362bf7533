// The main window's run control on the offscreen platform, against scripted
// servers on loopback: control states, list rows, queued and batch runs,
// close requests, the menu and the window position.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include "retrieval/run_journal.h"
#include "settings/string_list.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "ui/client_area.h"
#include "ui/continue_question.h"
#include "ui/main_window.h"

using namespace tamrix;
using tamrix::test::LoopbackServer;
using tamrix::test::ScriptedReply;

namespace {

constexpr int WAIT_MS = 10000;

const std::string PLAIN_OK = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello";

ScriptedReply answer(std::string bytes = PLAIN_OK)
{
    ScriptedReply reply;
    reply.bytes = std::move(bytes);
    return reply;
}

// Answers the header and part of a body, then stays silent: the run keeps
// going until the test stops, skips or releases it.
ScriptedReply stalled()
{
    ScriptedReply reply;
    reply.bytes = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\npart";
    reply.ending = ScriptedReply::STALL;
    return reply;
}

struct Fixture {
    Fixture()
    {
        settings.dataPath.set(folder.path().string());
        settings.logPath.set((folder.path() / "tamrix.log").string());
        settings.logMask = 1;
        settings.flags = 0; // the start URL only
        settings.maxRetries = 0;
    }

    MainWindow& window()
    {
        if (!main) {
            main = std::make_unique<MainWindow>(settings, startUrls);
            main->show();
        }
        return *main;
    }

    QComboBox* entry() { return window().client().url_entry(); }

    QPushButton* button(int id) { return window().findChild<QPushButton*>(QString::number(id)); }

    QAction* item(int id) { return window().findChild<QAction*>(QString::number(id)); }

    void type_and_start(const std::string& url)
    {
        entry()->setEditText(QString::fromStdString(url));
        QTest::mouseClick(button(ID_START), Qt::LeftButton);
    }

    // What the controls say: entry, Start, Stop, Skip, and the three menu
    // items a run locks.
    std::vector<bool> states()
    {
        return { entry()->isEnabled(), button(ID_START)->isEnabled(), button(ID_STOP)->isEnabled(),
            button(ID_SKIP)->isEnabled(), item(ID_MENU_EXIT)->isEnabled(),
            item(ID_MENU_OPTIONS)->isEnabled(), item(ID_MENU_SERVERS)->isEnabled() };
    }

    // Three start URLs as the command line gives them.
    void batch_of_three(const LoopbackServer& server)
    {
        for (const char* path : { "/1.txt", "/2.txt", "/3.txt" })
            list_add(startUrls, server.url(path), 1, nullptr, false);
        settings.urlsOnCommandLine = true;
    }

    bool run_ended() const { return main && main->current_job() && !main->run_active(); }

    tamrix::test::TempDir folder;
    Settings settings;
    StringList startUrls;
    std::unique_ptr<MainWindow> main;
};

const std::vector<bool> IDLE = { true, true, false, false, true, true, true };
const std::vector<bool> RUNNING = { true, true, true, true, false, false, false };
const std::vector<bool> STOP_REQUESTED = { true, true, false, true, false, false, false };
const std::vector<bool> BATCH = { false, false, true, true, false, false, false };
const std::vector<bool> BATCH_OVER = { false, false, false, false, false, false, false };

// Polled, never waited for: the worker needs this thread to get on.
bool requests_seen(const LoopbackServer& server, std::size_t count)
{
    return server.wait_for_requests(count, std::chrono::milliseconds(0));
}

std::vector<std::string> row_texts(MainWindow& window)
{
    std::vector<std::string> texts;
    UrlListModel& model = window.client().records();
    for (std::size_t row = 0; row < model.size(); ++row)
        texts.emplace_back(model.record(row).urlText);
    return texts;
}

// Posts a call to window and waits until it has run: every call posted to
// the window before it (a queued close, a queued start) has been handled.
bool posted_calls_handled(MainWindow& window)
{
    // Shared, should the call come only after the wait has given up.
    const auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        &window, [ran] { *ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return *ran; }, WAIT_MS);
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:

    void menu_and_frame()
    {
        Fixture f;
        MainWindow& window = f.window();
        QCOMPARE(window.windowTitle(), QStringLiteral("Tamrix! 2.0"));
        QCOMPARE(window.objectName(), QStringLiteral("100"));
        QVERIFY(window.minimumSize().width() == 260 && window.minimumSize().height() == 170);
        window.resize(100, 100);
        QVERIFY(window.width() >= 260 && window.height() >= 170);

        struct Item {
            int id;
            const char* text;
        };

        for (const Item& item :
            { Item { 110, "&File" }, Item { 111, "E&xit" }, Item { 120, "&Setup" },
                Item { 121, "&Options..." }, Item { 122, "&Servers..." }, Item { 130, "&Help" },
                Item { 132, "General &help\tF1" }, Item { 131, "&Product information" } }) {
            QAction* action = f.item(item.id);
            QVERIFY2(action, item.text);
            QCOMPARE(action->text(), QString::fromLatin1(item.text));
        }
        QCOMPARE(f.item(ID_MENU_EXIT)->shortcut(), QKeySequence(Qt::Key_F3));
        QCOMPARE(f.states(), IDLE);
    }

    void menu_items_open_their_windows()
    {
        Fixture f;
        f.window();

        struct Item {
            int id;
            const char* window;
        };

        for (const Item& item : { Item { ID_MENU_OPTIONS, "1000" },
                 Item { ID_MENU_SERVERS, "1600" }, Item { ID_MENU_PRODUCT_INFO, "1400" } }) {
            QString opened;
            QTimer::singleShot(0, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal)
                    return;
                opened = modal->objectName();
                modal->close();
            });
            f.item(item.id)->trigger();
            QCOMPARE(opened, QString::fromLatin1(item.window));
        }
        f.item(ID_MENU_GENERAL_HELP)->trigger();
        QWidget* help = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("help"))
                help = top;
        QVERIFY(help && help->isVisible());
        help->close();
    }

    void exit_and_f3_close_when_idle()
    {
        Fixture f;
        MainWindow& window = f.window();
        QSignalSpy quit(&window, &MainWindow::quit_requested);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_F3);
        QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, WAIT_MS);
        QVERIFY(!window.isVisible());
    }

    void control_states_through_a_stopped_run()
    {
        LoopbackServer server({ stalled() });
        Fixture f;
        MainWindow& window = f.window();
        QSignalSpy quit(&window, &MainWindow::quit_requested);

        f.type_and_start(server.url("/slow.txt"));
        QCOMPARE(f.states(), RUNNING);
        QTRY_VERIFY_WITH_TIMEOUT(requests_seen(server, 1), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(
            row_texts(window), std::vector<std::string> { server.url("/slow.txt") }, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(
            window.client().records().record(0).icon == RecordIcon::IN_WORK, WAIT_MS);

        // Close requests, F3 and the locked Exit item do nothing meanwhile:
        // the window is active, as F3 needs, and whatever the key posted has
        // been handled before the window is looked at.
        QVERIFY(!window.close());
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_F3);
        QVERIFY(posted_calls_handled(window));
        QVERIFY(window.isVisible());
        QCOMPARE(quit.count(), 0);

        // A second URL waits in startUrls; letter case makes no new entry.
        f.type_and_start(server.url("/next.txt"));
        f.type_and_start(server.url("/NEXT.txt"));
        QCOMPARE(f.entry()->currentText(), QString());
        QCOMPARE(f.settings.urlHistory[0], server.url("/NEXT.txt"));
        QCOMPARE(list_contains(f.startUrls, server.url("/next.txt")), 1);

        QTest::mouseClick(f.button(ID_STOP), Qt::LeftButton);
        QCOMPARE(f.states(), STOP_REQUESTED);
        QTRY_VERIFY_WITH_TIMEOUT(f.run_ended(), WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(f.states(), IDLE, WAIT_MS);
        // The queued URL is dropped; the list still shows the stopped run.
        QCOMPARE(list_take(f.startUrls), static_cast<StringEntry*>(nullptr));
        QCOMPARE(row_texts(window), std::vector<std::string> { server.url("/slow.txt") });
        QVERIFY(window.client().records().record(0).icon == RecordIcon::FAILED);
        QCOMPARE(window.client().records().record(0).statusText, std::string("receive error"));
        QCOMPARE(server.connections(), std::size_t { 1 });

        QVERIFY(window.close());
        QCOMPARE(quit.count(), 1);
    }

    void rows_icons_status_and_statistics()
    {
        const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                 "<a href=\"b.txt\">b</a> <a href=\"missing.txt\">m</a>";
        LoopbackServer server({ answer(page), answer(),
            answer("HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\ngone") });
        Fixture f;
        f.settings.flags = OPT_LINKS;
        MainWindow& window = f.window();

        // Enter in the entry field starts the run as "Start!" does.
        f.entry()->setEditText(QString::fromStdString(server.url("/a.html")));
        QTest::keyClick(f.entry()->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(f.run_ended(), WAIT_MS);
        QCOMPARE(f.states(), IDLE);

        QCOMPARE(row_texts(window),
            (std::vector<std::string> {
                server.url("/a.html"), server.url("/b.txt"), server.url("/missing.txt") }));
        UrlListModel& rows = window.client().records();
        QVERIFY(rows.record(0).icon == RecordIcon::DONE);
        QVERIFY(rows.record(1).icon == RecordIcon::DONE);
        QVERIFY(rows.record(2).icon == RecordIcon::FAILED);
        QCOMPARE(rows.record(0).statusText.substr(0, 2), std::string("OK"));
        QVERIFY(!rows.data(rows.index(0, UrlListModel::ICON_COLUMN), Qt::DecorationRole).isNull());
        QVERIFY(rows.record(2).statusText.find("404") != std::string::npos);
        const QString status = window.client().status_line()->text();
        QVERIFY2(status.startsWith(QStringLiteral("URL: ")), qPrintable(status));
        QVERIFY2(
            status.contains(QStringLiteral("Pages retr.:    2; Pages tried:    3; Pending:    0")),
            qPrintable(status));

        // A new start clears the finished run's rows first.
        LoopbackServer second({ answer() });
        f.type_and_start(second.url("/only.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(f.run_ended(), WAIT_MS);
        QCOMPARE(row_texts(window), std::vector<std::string> { second.url("/only.txt") });
    }

    // What was typed is what starts: the history completes nothing, and
    // Enter never swaps in an item that differs from the text, not even
    // only in letter case.
    void typed_url_starts_as_typed()
    {
        struct Case {
            const char* name;
            const char* inHistory;
            const char* typed;
            bool enter; // else "Start!"
        };

        const Case cases[] = {
            { "begins an item, Enter", "/page.html", "/", true },
            { "begins an item, Start!", "/page.html", "/", false },
            { "item in other case, Enter", "/Page.html", "/page.html", true },
            { "item in other case, Start!", "/Page.html", "/page.html", false },
            { "item in other case, begins it", "/Page.html", "/p", true },
            { "same as an item, Enter", "/page.html", "/page.html", true },
        };
        for (const Case& c : cases) {
            LoopbackServer server({ answer() });
            Fixture f;
            f.settings.urlHistory[0] = server.url("/other.html");
            f.settings.urlHistory[1] = server.url(c.inHistory);
            MainWindow& window = f.window();
            const std::string typed = server.url(c.typed);

            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            f.entry()->setFocus();
            QVERIFY(f.entry()->lineEdit()->hasFocus()); // a completer works only then
            QTest::keyClicks(f.entry(), QString::fromStdString(typed));
            QVERIFY2(f.entry()->currentText() == QString::fromStdString(typed), c.name);
            if (c.enter)
                QTest::keyClick(f.entry(), Qt::Key_Return);
            else
                QTest::mouseClick(f.button(ID_START), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(f.run_ended(), WAIT_MS);

            QVERIFY2(row_texts(window) == std::vector<std::string> { typed }, c.name);
            QVERIFY2(
                server.requests().at(0).rfind("GET " + std::string(c.typed) + " ", 0) == 0, c.name);
            QVERIFY2(f.settings.urlHistory[0] == typed, c.name);
            QVERIFY2(f.entry()->currentText().isEmpty(), c.name);
            // The refilled list has no current item: Down takes slot 0.
            QVERIFY2(f.entry()->currentIndex() == -1, c.name);
            QTest::keyClick(f.entry(), Qt::Key_Down);
            QVERIFY2(f.entry()->currentText() == QString::fromStdString(typed), c.name);
        }
    }

    // The dialogs open centred on the client area, below the menu bar: the
    // dialog's corner is where the centring rule puts it over the client.
    void dialogs_centre_on_the_client_area()
    {
        Fixture f;
        MainWindow& window = f.window();
        window.setGeometry(120, 90, 720, 540);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget& client = window.client();
        const QPoint clientCorner = client.mapToGlobal(QPoint(0, 0));
        // Otherwise centring on the frame would pass as well.
        QVERIFY(clientCorner.y() - window.mapToGlobal(QPoint(0, 0)).y() >= 4);
        QVERIFY(window.height() - client.height() >= 4);

        struct Item {
            int id;
            const char* window;
        };

        for (const Item& item : { Item { ID_MENU_OPTIONS, "1000" },
                 Item { ID_MENU_SERVERS, "1600" }, Item { ID_MENU_PRODUCT_INFO, "1400" } }) {
            QString opened;
            QPoint corner;
            QPoint expected;
            QTimer::singleShot(0, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal)
                    return;
                opened = modal->objectName();
                corner = modal->frameGeometry().topLeft();
                expected = clientCorner
                    + QPoint((client.width() - modal->width()) / 2,
                        (client.height() - modal->height()) / 2);
                modal->close();
            });
            f.item(item.id)->trigger();
            QCOMPARE(opened, QString::fromLatin1(item.window));
            QCOMPARE(corner, expected);
        }
    }

    void queued_url_runs_after_the_first()
    {
        LoopbackServer server({ stalled(), answer() });
        Fixture f;
        MainWindow& window = f.window();
        f.type_and_start(server.url("/first.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(requests_seen(server, 1), WAIT_MS);
        f.type_and_start(server.url("/second.txt"));

        server.release_stalled();
        QTRY_COMPARE_WITH_TIMEOUT(
            row_texts(window), std::vector<std::string> { server.url("/second.txt") }, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(f.run_ended(), WAIT_MS);
        QCOMPARE(f.states(), IDLE);
        QVERIFY(window.client().records().record(0).icon == RecordIcon::DONE);
        QVERIFY(server.requests().at(1).find("GET /second.txt ") != std::string::npos);
    }

    void skip_moves_on()
    {
        const std::string page
            = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=\"b.txt\">b</a>";
        ScriptedReply slowPage = stalled();
        slowPage.bytes
            = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 99\r\n\r\nx";
        LoopbackServer server({ answer(page), slowPage, answer() });
        Fixture f;
        f.settings.flags = OPT_LINKS;
        MainWindow& window = f.window();
        f.type_and_start(server.url("/a.html"));
        QTRY_VERIFY_WITH_TIMEOUT(requests_seen(server, 2), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(window.client().records().size() == 2
                && window.client().records().record(1).icon == RecordIcon::IN_WORK,
            WAIT_MS);
        QTest::mouseClick(f.button(ID_SKIP), Qt::LeftButton);
        QCOMPARE(f.states(), RUNNING);
        QTRY_VERIFY_WITH_TIMEOUT(f.run_ended(), WAIT_MS);
        QVERIFY(window.client().records().record(0).icon == RecordIcon::DONE);
        QVERIFY(window.client().records().record(1).icon == RecordIcon::FAILED);
    }

    void start_after_stop_waits_for_the_ending_run()
    {
        LoopbackServer server({ stalled(), answer() });
        Fixture f;
        MainWindow& window = f.window();
        f.type_and_start(server.url("/stopped.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(requests_seen(server, 1), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(window.client().records().size() == 1, WAIT_MS);

        // Its end cannot have been handled yet: that needs this thread.
        QTest::mouseClick(f.button(ID_STOP), Qt::LeftButton);
        RetrievalJob* stoppedJob = window.current_job();
        f.type_and_start(server.url("/after.txt"));
        QCOMPARE(window.current_job(), stoppedJob);
        QCOMPARE(row_texts(window), std::vector<std::string> { server.url("/stopped.txt") });

        QTRY_COMPARE_WITH_TIMEOUT(
            row_texts(window), std::vector<std::string> { server.url("/after.txt") }, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(f.run_ended(), WAIT_MS);
        QVERIFY(window.client().records().record(0).icon == RecordIcon::DONE);
        QCOMPARE(f.states(), IDLE);
    }

    // Closed while its stopped run ends, the window goes at once; the
    // program is asked to end after the run's end, which starts nothing.
    void close_while_a_stopped_run_ends()
    {
        LoopbackServer server({ stalled(), answer() });
        Fixture f;
        MainWindow& window = f.window();
        QSignalSpy quit(&window, &MainWindow::quit_requested);
        f.type_and_start(server.url("/stopped.txt"));
        QCOMPARE(window.run_state(), RunState::RUNNING);
        QTRY_VERIFY_WITH_TIMEOUT(requests_seen(server, 1), WAIT_MS);

        // Its end cannot have been handled yet: that needs this thread.
        QTest::mouseClick(f.button(ID_STOP), Qt::LeftButton);
        QCOMPARE(window.run_state(), RunState::STOPPING);
        RetrievalJob* stoppedJob = window.current_job();
        f.type_and_start(server.url("/after.txt"));
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(window.run_state(), RunState::CLOSING);
        QCOMPARE(quit.count(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, WAIT_MS);
        QCOMPARE(window.run_state(), RunState::IDLE);
        QCOMPARE(window.current_job(), stoppedJob);
        QCOMPARE(row_texts(window), std::vector<std::string> { server.url("/stopped.txt") });
        QCOMPARE(server.connections(), std::size_t { 1 });
    }

    // Starting a URL whose run was stopped asks whether to continue it;
    // the answer decides what is fetched, and Cancel starts nothing.
    void interrupted_run_asks_to_continue()
    {
        const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                 "<a href=\"b.txt\">b</a> <a href=\"c.txt\">c</a>";

        struct Case {
            const char* name;
            std::optional<JournalChoice> answer;
            std::vector<std::string> requested; // by the second start
            std::vector<RecordIcon> icons; // then
        };

        const Case cases[] = {
            { "continue", JournalChoice::CONTINUE, { "/b.txt", "/c.txt" },
                { RecordIcon::DONE, RecordIcon::DONE, RecordIcon::DONE } },
            { "afresh", JournalChoice::AFRESH, { "/a.html", "/b.txt", "/c.txt" },
                { RecordIcon::DONE, RecordIcon::DONE, RecordIcon::DONE } },
            { "cancel", std::nullopt, {},
                { RecordIcon::DONE, RecordIcon::NONE, RecordIcon::NONE } },
        };
        for (const Case& c : cases) {
            LoopbackServer server({ answer(page), stalled(), answer(page), answer(), answer() });
            Fixture f;
            f.settings.flags = OPT_LINKS;
            f.settings.logMask = LOG_MAIN | LOG_INFO;
            MainWindow& window = f.window();
            std::vector<std::string> asked;
            window.set_continue_asker([&](const std::string& url, const JournalProgress& progress) {
                asked.push_back(url + " " + std::to_string(progress.done) + "/"
                    + std::to_string(progress.entries));
                return c.answer;
            });
            const std::string start = server.url("/a.html");
            f.type_and_start(start);
            QTRY_VERIFY_WITH_TIMEOUT(requests_seen(server, 2), WAIT_MS);
            QTest::mouseClick(f.button(ID_STOP), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(f.run_ended(), WAIT_MS);
            QVERIFY2(asked.empty(), c.name);
            // The stopped run's worker writes the journal as it ends, then says "Done.".
            QTRY_VERIFY_WITH_TIMEOUT(
                tamrix::test::read_file(f.folder.path() / "tamrix.log").find("Done.")
                    != std::string::npos,
                WAIT_MS);
            QVERIFY(std::filesystem::exists(journal_path(f.folder.path().string(), start)));
            // Its end reaches the window, which then sets the idle controls.
            QTRY_COMPARE_WITH_TIMEOUT(f.states(), IDLE, WAIT_MS);

            const auto icons_now = [&] {
                std::vector<RecordIcon> icons;
                for (std::size_t row = 0; row < window.client().records().size(); ++row)
                    icons.push_back(window.client().records().record(row).icon);
                return icons;
            };
            const RetrievalJob* stoppedJob = window.current_job();
            f.type_and_start(start);
            QVERIFY2(asked == std::vector<std::string> { start + " 1/3" },
                (std::string(c.name) + ": " + (asked.empty() ? "not asked" : asked.front()))
                    .c_str());
            if (c.answer)
                QTRY_VERIFY_WITH_TIMEOUT(f.run_ended() && window.current_job(), WAIT_MS);
            else
                QCOMPARE(f.states(), IDLE);
            QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 2 + c.requested.size(), WAIT_MS);
            const std::vector<std::string> lines = server.requests();
            std::vector<std::string> requested;
            for (std::size_t i = 2; i < lines.size(); ++i)
                requested.push_back(lines[i].substr(4, lines[i].find(' ', 4) - 4));
            std::string got;
            for (const std::string& path : requested)
                got += path + " ";
            QVERIFY2(requested == c.requested, (std::string(c.name) + ": " + got).c_str());
            QVERIFY2(row_texts(window)
                    == (std::vector<std::string> {
                        start, server.url("/b.txt"), server.url("/c.txt") }),
                c.name);
            if (c.answer)
                QVERIFY2(icons_now() == c.icons, c.name);
            else
                QVERIFY2(window.current_job() == stoppedJob, c.name);
            if (c.answer == JournalChoice::CONTINUE) {
                // The ended entry keeps the status text it had.
                QCOMPARE(
                    window.client().records().record(0).statusText.substr(0, 2), std::string("OK"));
            }
        }
    }

    // The question itself: its text and buttons, each giving its answer.
    void continue_question_and_its_buttons()
    {
        const JournalProgress progress { 12, 345 };
        QCOMPARE(continue_question("http://h.invalid/", progress),
            QStringLiteral("Continue the interrupted run of http://h.invalid/ (12 of 345 done)?"));

        struct Case {
            const char* button; // text of the button clicked; null: Escape
            std::optional<JournalChoice> answer;
        };

        const Case cases[] = {
            { "Continue", JournalChoice::CONTINUE },
            { "Start afresh", JournalChoice::AFRESH },
            { "Cancel", std::nullopt },
            { nullptr, std::nullopt },
        };
        for (const Case& c : cases) {
            QWidget parent;
            parent.setWindowTitle(QStringLiteral("tamrix"));
            bool clicked = false;
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                if (box->windowTitle() != QStringLiteral("tamrix")) {
                    box->done(0);
                    return;
                }
                if (!c.button) {
                    clicked = true;
                    QTest::keyClick(box, Qt::Key_Escape);
                    return;
                }
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text().remove(QLatin1Char('&')) == QLatin1String(c.button)) {
                        clicked = true;
                        button->click();
                        return;
                    }
                }
                box->done(0);
            });
            const std::optional<JournalChoice> got
                = ask_to_continue(&parent, "http://h.invalid/", progress);
            QVERIFY2(clicked, c.button ? c.button : "Escape");
            QVERIFY2(got == c.answer, c.button ? c.button : "Escape");
        }
    }

    void batch_runs_each_url_then_quits()
    {
        LoopbackServer server({ answer(), answer(), answer() });
        Fixture f;
        f.batch_of_three(server);
        MainWindow& window = f.window();
        QSignalSpy quit(&window, &MainWindow::quit_requested);
        std::vector<std::string> finished;
        window.set_item_finished([&](const UrlRecord& record) {
            // "OK", then the size and speed when the transfer took measurable time.
            finished.push_back(std::string(record.urlText) + " " + record.statusText.substr(0, 2));
        });

        window.start_batch();
        QCOMPARE(f.states(), BATCH);
        QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, WAIT_MS);
        QCOMPARE(f.states(), BATCH_OVER);
        // Ending the program closes the window, which a finished batch allows.
        QVERIFY(window.close());
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t { 3 });
        for (std::size_t i = 0; i < 3; ++i)
            QVERIFY(
                requests[i].find("GET /" + std::to_string(i + 1) + ".txt ") != std::string::npos);
        QCOMPARE(finished,
            (std::vector<std::string> { server.url("/1.txt") + " OK", server.url("/2.txt") + " OK",
                server.url("/3.txt") + " OK" }));
    }

    void stop_in_a_batch_ends_it()
    {
        LoopbackServer server({ answer(), stalled(), answer() });
        Fixture f;
        f.batch_of_three(server);
        MainWindow& window = f.window();
        QSignalSpy quit(&window, &MainWindow::quit_requested);
        window.start_batch();
        QTRY_VERIFY_WITH_TIMEOUT(requests_seen(server, 2), WAIT_MS);
        QTest::mouseClick(f.button(ID_STOP), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, WAIT_MS);
        // Over for good: nothing posted meanwhile started another run, the
        // controls stay locked and the rows are still the stopped run's, so
        // no third connection can come.
        QVERIFY(posted_calls_handled(window));
        QCOMPARE(f.states(), BATCH_OVER);
        QCOMPARE(row_texts(window), std::vector<std::string> { server.url("/2.txt") });
        QCOMPARE(server.connections(), std::size_t { 2 });
    }

    void empty_batch_quits_at_once()
    {
        Fixture f;
        f.settings.urlsOnCommandLine = true;
        MainWindow& window = f.window();
        QSignalSpy quit(&window, &MainWindow::quit_requested);
        window.start_batch();
        QCOMPARE(quit.count(), 1);
        QVERIFY(window.close());
        QCOMPARE(window.current_job(), static_cast<RetrievalJob*>(nullptr));
    }

    void minimised_window_comes_back_at_the_end()
    {
        LoopbackServer server({ answer() });
        Fixture f;
        MainWindow& window = f.window();
        f.type_and_start(server.url("/x.txt"));
        window.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(f.run_ended(), WAIT_MS);
        QVERIFY(!window.isMinimized());
    }

    void destroying_the_window_ends_its_run()
    {
        LoopbackServer server({ stalled() });
        Fixture f;
        f.type_and_start(server.url("/slow.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(requests_seen(server, 1), WAIT_MS);
        // Returns only after the worker's last call: the run is stopped, its
        // job freed, and the window state saved.
        f.main.reset();
        QVERIFY(f.settings.windowPos.cx > 0);
    }

    void window_position_round_trip()
    {
        {
            // Nothing saved yet: the system's place and the first size.
            Fixture f;
            f.window().restore_window_state();
            QVERIFY(f.main->isVisible());
            QCOMPARE(f.main->size(), QSize(FIRST_WINDOW_WIDTH, FIRST_WINDOW_HEIGHT));
        }
        Settings saved;
        {
            Fixture f;
            f.settings.splitBar = 260;
            MainWindow& window = f.window();
            window.setGeometry(110, 120, 500, 300);
            window.showMaximized();
            window.save_window_state();
            saved.windowPos = f.settings.windowPos;
            saved.splitBar = f.settings.splitBar;
        }
        QCOMPARE(saved.windowPos.fl, SWP_MAXIMIZE);
        QCOMPARE(saved.windowPos.x, 110);
        QCOMPARE(saved.windowPos.y, 120);
        QCOMPARE(saved.windowPos.cx, 500);
        QCOMPARE(saved.windowPos.cy, 300);
        QCOMPARE(saved.splitBar, std::uint32_t { 260 });

        Fixture again;
        again.settings.windowPos = saved.windowPos;
        again.settings.splitBar = saved.splitBar;
        MainWindow window(again.settings, again.startUrls);
        window.restore_window_state();
        QVERIFY(window.isMaximized());
        window.showNormal();
        QCOMPARE(window.geometry(), QRect(110, 120, 500, 300));
        QCOMPARE(window.client().split_position(), 260);

        window.showMinimized();
        window.save_window_state();
        QCOMPARE(again.settings.windowPos.fl, SWP_MINIMIZE);
        QCOMPARE(again.settings.windowPos.cx, 500);
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
