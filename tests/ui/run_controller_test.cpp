// The window's run control against a fast run: hundreds of small items from a
// loopback server, fetched ahead on several kept connections, while the list
// view repaints; and the window destroyed in the middle of such a run. Also
// run under TSan: the rows must hold copies, never the worker's queue.
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QTreeView>
#include <QtTest>

#include "support/keep_alive_server.h"
#include "support/temp_dir.h"
#include "ui/client_area.h"
#include "ui/main_window.h"

using namespace tamrix;
using tamrix::test::KeepAliveServer;
using tamrix::test::KeptReply;
using tamrix::test::KeptRequest;

namespace {

constexpr int WAIT_MS = 60000; // the TSan build is slow
constexpr int ITEMS = 300;

std::string item_path(int item)
{
    return "/i" + std::to_string(item) + ".txt";
}

// "/" is a page linking to ITEMS small text items; the item numbered
// stalledItem (none when negative) sends part of its body and stays silent.
KeepAliveServer::Answer site(int stalledItem = -1)
{
    std::string links;
    for (int item = 0; item < ITEMS; ++item)
        links += "<a href=\"" + item_path(item).substr(1) + "\">" + std::to_string(item) + "</a>\n";
    const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
        + std::to_string(links.size()) + "\r\n\r\n" + links;
    return [page, stalledItem](const KeptRequest& request) {
        KeptReply reply;
        if (request.path == "/") {
            reply.bytes = page;
            return reply;
        }
        if (stalledItem >= 0 && request.path == item_path(stalledItem)) {
            reply.bytes
                = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nx";
            reply.ending = KeptReply::STALL;
            return reply;
        }
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        return reply;
    };
}

struct Fixture {
    Fixture()
    {
        settings.dataPath.set(folder.path().string());
        settings.logPath.set((folder.path() / "tamrix.log").string());
        settings.logMask = 1;
        settings.flags = OPT_LINKS;
        settings.maxRetries = 0;
        settings.keepAlive = true;
        settings.connections = 4;
        main = std::make_unique<MainWindow>(settings, startUrls);
        main->resize(640, 480);
        main->show();
        main->set_item_finished([this](const UrlRecord& record) {
            finished.push_back(record.urlText + " " + record.statusText.substr(0, 2));
        });
    }

    void start(const std::string& url)
    {
        main->client().url_entry()->setEditText(QString::fromStdString(url));
        main->start();
    }

    // Paints the list as a user watching it would see it, newest rows in view.
    void repaint_list()
    {
        QTreeView* list = main->client().url_list();
        list->scrollToBottom();
        list->viewport()->repaint();
    }

    bool row_in_work(const std::string& url)
    {
        const UrlListModel& rows = main->client().records();
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (rows.record(row).urlText == url)
                return rows.record(row).icon == RecordIcon::IN_WORK;
        return false;
    }

    tamrix::test::TempDir folder;
    Settings settings;
    StringList startUrls;
    std::unique_ptr<MainWindow> main;
    std::vector<std::string> finished; // "url OK" and the like, as reported
};

} // namespace

class RunControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:

    void fast_run_while_the_list_repaints()
    {
        KeepAliveServer server(site());
        Fixture f;
        f.start(server.url("/"));
        QCOMPARE(f.main->run_state(), RunState::RUNNING);
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.repaint_list();
                return f.main->run_state() == RunState::IDLE;
            },
            WAIT_MS));
        f.repaint_list();

        std::vector<std::string> expected { server.url("/") + " OK" };
        for (int item = 0; item < ITEMS; ++item)
            expected.push_back(server.url(item_path(item)) + " OK");
        // Every record once, in queue order, as its work ended.
        QCOMPARE(f.finished, expected);
        const UrlListModel& rows = f.main->client().records();
        QCOMPARE(rows.size(), expected.size());
        QCOMPARE(rows.rowCount(), static_cast<int>(expected.size()));
        for (std::size_t row = 0; row < rows.size(); ++row) {
            const UrlRecord& record = rows.record(row);
            QCOMPARE(record.urlText + " " + record.statusText.substr(0, 2), expected[row]);
            QVERIFY(record.icon == RecordIcon::DONE);
        }
        const QString status = f.main->client().status_line()->text();
        const QString pages = QString::asprintf(
            "Pages retr.: %4d; Pages tried: %4d; Pending:    0", ITEMS + 1, ITEMS + 1);
        QVERIFY2(status.contains(pages), qPrintable(status));
        QCOMPARE(server.requests().size(), expected.size());
    }

    // The destructor ends the run without an event loop: the worker's
    // calls are made there, and what ended before reaches item_finished.
    void destroying_the_window_mid_run()
    {
        const int stalled = ITEMS / 2;
        KeepAliveServer server(site(stalled));
        Fixture f;
        f.start(server.url("/"));
        const std::string stalledUrl = server.url(item_path(stalled));
        QVERIFY(QTest::qWaitFor(
            [&] {
                f.repaint_list();
                return f.row_in_work(stalledUrl);
            },
            WAIT_MS));

        f.main.reset();
        std::vector<std::string> expected { server.url("/") + " OK" };
        for (int item = 0; item < stalled; ++item)
            expected.push_back(server.url(item_path(item)) + " OK");
        expected.push_back(stalledUrl + " re"); // "receive error": Stop cut it short
        QCOMPARE(f.finished, expected);
    }
};

QTEST_MAIN(RunControllerTest)
#include "run_controller_test.moc"
