// File > Export... on the offscreen platform: the dialog over a stored tree
// made here (hosts, default destination, when Export is enabled), a refused
// destination, what the user is told at the end, Cancel during an export,
// and a whole export through the window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include "export/site_export.h"
#include "http/metadata.h"
#include "settings/string_list.h"
#include "support/temp_dir.h"
#include "ui/client_area.h"
#include "ui/export_dialog.h"
#include "ui/export_message.h"
#include "ui/export_progress.h"
#include "ui/main_window.h"

using namespace tamrix;
using tamrix::test::CurrentDirGuard;
using tamrix::test::TempDir;

namespace {

constexpr auto ENGINE_WAIT = std::chrono::seconds(10);

// A data folder with stored copies as a run leaves them: each file carries
// its URL in .SUBJECT and in the freedesktop.org origin attribute.
struct StoredTree {
    std::string data() const { return (folder.path() / "data").string(); }

    std::string in_folder(const std::string& name) const { return (folder.path() / name).string(); }

    // False when the file system takes no user attributes.
    bool store(const std::string& host, const std::string& path, const std::string& body) const
    {
        const std::string name = "data/" + host + "/" + path;
        std::error_code error;
        std::filesystem::create_directories(
            std::filesystem::path(folder.file(name)).parent_path(), error);
        const std::string file = folder.write(name, body);
        const std::string url = "http://" + host + "/" + path;
        return write_text_ea(EA_SUBJECT, file, url) == 0
            && setxattr(file.c_str(), XDG_ORIGIN_URL, url.data(), url.size(), 0) == 0;
    }

    TempDir folder;
};

#define STORE_OR_SKIP(tree, host, path, body)                                                      \
    do {                                                                                           \
        if (!(tree).store(host, path, body))                                                       \
            QSKIP("the temporary folder's file system takes no user extended attributes");         \
    } while (false)

// Acts once on each modal window that opens while it lives, inside that
// window's exec(); the action must close the windows it is meant for.
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(QWidget&)> action)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, act = std::move(action)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (acting || !modal || modal == last)
                return;
            last = modal;
            acting = true;
            act(*modal);
            acting = false;
        });
        timer.start(5);
    }

private:
    QTimer timer;
    QPointer<QWidget> last;
    bool acting = false;
};

std::vector<QString> item_texts(const QListWidget& list)
{
    std::vector<QString> texts;
    texts.reserve(static_cast<std::size_t>(list.count()));
    for (int row = 0; row < list.count(); ++row)
        texts.push_back(list.item(row)->text());
    return texts;
}

bool all_checked(const QListWidget& list)
{
    for (int row = 0; row < list.count(); ++row) {
        if (list.item(row)->checkState() != Qt::Checked)
            return false;
    }
    return true;
}

void set_all_checked(QListWidget& list, bool checked)
{
    for (int row = 0; row < list.count(); ++row)
        list.item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// A stand-in engine that tells what a case gives and keeps the request.
struct FakeEngine {
    ExportEngine engine()
    {
        return [this](const ExportRequest& request, ExportObserver& observer) {
            ++calls;
            seen = request;
            seen->cancel = nullptr;
            observer.started(failures.size() + 1, 1);
            for (const auto& [name, reason] : failures)
                observer.failed(name, reason);
            observer.progress(failures.size() + 1, failures.size() + 1);
            return summary;
        };
    }

    ExportSummary summary;
    std::vector<std::pair<std::string, std::string>> failures;
    std::atomic<int> calls { 0 };
    std::optional<ExportRequest> seen; // the worker's until the export returned
};

ExportDialogData dialog_data(
    const std::string& dataFolder, std::vector<ExportMessage>& told, ExportEngine engine)
{
    ExportDialogData data;
    data.dataFolder = dataFolder;
    data.tell = [&told](const ExportMessage& message) {
        told.push_back(message);
    };
    if (engine)
        data.engine = std::move(engine);
    return data;
}

// The contents of the regular files below folder, in no order.
std::vector<std::string> file_bodies(const std::filesystem::path& folder)
{
    std::vector<std::string> bodies;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file())
            bodies.push_back(tamrix::test::read_file(entry.path()));
    }
    return bodies;
}

} // namespace

class ExportDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:

    // The menu item opens the dialog on the window's data folder with its
    // stored hosts checked; Export needs a checked host and a destination.
    void menu_item_opens_the_dialog_on_the_stored_hosts()
    {
        StoredTree tree;
        STORE_OR_SKIP(tree, "a.test", "index.html", "<p>a</p>");
        STORE_OR_SKIP(tree, "b.test", "docs/page.html", "<p>b</p>");
        Settings settings;
        settings.dataPath.set(tree.data());
        StringList startUrls;
        MainWindow window(settings, startUrls);
        window.show();

        auto* exporting = window.findChild<QAction*>(QString::number(ID_MENU_EXPORT));
        QVERIFY(exporting);
        QCOMPARE(exporting->text(), QStringLiteral("&Export..."));
        auto* file = window.findChild<QMenu*>(QString::number(ID_MENU_FILE));
        QVERIFY(file);
        const QList<QAction*> items = file->actions();
        QVERIFY(items.indexOf(exporting) >= 0);
        QCOMPARE(items.indexOf(exporting) + 1,
            items.indexOf(window.findChild<QAction*>(QString::number(ID_MENU_EXIT))));

        bool inspected = false;
        ModalDriver driver([&](QWidget& modal) {
            auto* dialog = qobject_cast<ExportDialog*>(&modal);
            if (!dialog) {
                modal.close();
                return;
            }
            inspected = true;
            // Closed whatever the checks find, so that exec() returns.
            [&] {
                QCOMPARE(dialog->objectName(), QStringLiteral("1900"));
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Export"));
                QCOMPARE(dialog->parentWidget(), &window.client());
                auto* label
                    = dialog->findChild<QLabel*>(QString::number(ID_EXPORT_DESTINATION_LABEL));
                QVERIFY(label && label->text() == QStringLiteral("Export the stored copies to:"));
                QCOMPARE(dialog->destination_field()->text(),
                    QString::fromStdString(tree.data() + "-export"));
                QCOMPARE(dialog->browse_button()->text(), QStringLiteral("&Browse..."));
                QCOMPARE(item_texts(*dialog->host_list()),
                    (std::vector<QString> { QStringLiteral("a.test"), QStringLiteral("b.test") }));
                QVERIFY(all_checked(*dialog->host_list()));
                QCOMPARE(dialog->export_button()->text(), QStringLiteral("&Export"));
                QVERIFY(dialog->export_button()->isEnabled());
                QVERIFY(dialog->chosen_hosts().empty());

                set_all_checked(*dialog->host_list(), false);
                QVERIFY(!dialog->export_button()->isEnabled());
                dialog->host_list()->item(1)->setCheckState(Qt::Checked);
                QVERIFY(dialog->export_button()->isEnabled());
                QCOMPARE(dialog->chosen_hosts(), std::vector<std::string> { "b.test" });
                dialog->destination_field()->clear();
                QVERIFY(!dialog->export_button()->isEnabled());
            }();
            dialog->cancel_button()->click();
        });
        exporting->trigger();
        QVERIFY(inspected);
    }

    // Beside the data folder whatever way it is written; with nothing
    // stored the list is empty and Export stays disabled.
    void default_destination_and_an_empty_data_folder()
    {
        TempDir folder;
        const CurrentDirGuard inFolder(folder.path());
        const QString here = QDir::currentPath();

        struct Case {
            std::string dataFolder;
            QString destination;
        };

        for (const Case& c : { Case { "", here + "-export" },
                 Case { "data", here + "/data-export" }, Case { "data/", here + "/data-export" },
                 Case { folder.file("data") + "/",
                     QString::fromStdString(folder.file("data-export")) } }) {
            std::vector<ExportMessage> told;
            ExportDialog dialog(dialog_data(c.dataFolder, told, {}));
            QVERIFY2(dialog.destination_field()->text() == c.destination, c.dataFolder.c_str());
            QVERIFY2(dialog.host_list()->count() == 0, c.dataFolder.c_str());
            QVERIFY2(!dialog.export_button()->isEnabled(), c.dataFolder.c_str());
        }
    }

    // A destination the export refuses is told and the dialog stays, with
    // nothing started.
    void refused_destination_keeps_the_dialog()
    {
        StoredTree tree;
        STORE_OR_SKIP(tree, "a.test", "index.html", "<p>a</p>");

        struct Case {
            const char* name;
            std::string destination;
        };

        for (const Case& c : { Case { "inside the data folder", tree.data() + "/out" },
                 Case { "around the data folder", tree.folder.path().string() } }) {
            FakeEngine fake;
            std::vector<ExportMessage> told;
            ExportDialog dialog(dialog_data(tree.data(), told, fake.engine()));
            dialog.show();
            dialog.destination_field()->setText(QString::fromStdString(c.destination));
            QTest::mouseClick(dialog.export_button(), Qt::LeftButton);

            const std::string refusal = export_refusal(tree.data(), c.destination);
            QVERIFY2(!refusal.empty(), c.name);
            QVERIFY2(told.size() == 1 && told[0].warning, c.name);
            QVERIFY2(told[0].text == QString::fromStdString(refusal), c.name);
            QVERIFY2(dialog.isVisible(), c.name);
            QVERIFY2(fake.calls == 0, c.name);
        }
    }

    // What the engine ends with reaches the user, and the request carries
    // the checked hosts (none named when all are checked).
    void end_of_the_export_is_told()
    {
        StoredTree tree;
        STORE_OR_SKIP(tree, "a.test", "index.html", "<p>a</p>");
        STORE_OR_SKIP(tree, "b.test", "index.html", "<p>b</p>");
        const std::string destination = tree.in_folder("out");
        const QString shownDestination = QString::fromStdString(destination);

        ExportSummary exported;
        exported.files = 3;
        exported.written = 2;
        exported.removed = 1;
        ExportSummary failing;
        failing.files = 1;
        failing.failures = 2;
        ExportSummary refused;
        refused.refusal = "The host c.test is not stored.";

        struct Case {
            const char* name;
            bool uncheckB;
            ExportSummary summary;
            std::vector<std::pair<std::string, std::string>> failures;
            std::vector<std::string> hosts;
            bool warning;
            QString text;
            QString details;
            bool staysOpen;
        };

        const std::vector<Case> cases {
            { "success", false, exported, {}, {}, false,
                QStringLiteral("Exported 3 files to %1 (2 written, 1 removed).")
                    .arg(shownDestination),
                {}, false },
            { "failures", true, failing,
                { { "a.test/x.html", "Permission denied" },
                    { "a.test/y.css", "No space left on device" } },
                { "a.test" }, true, QStringLiteral("2 files could not be exported."),
                QStringLiteral(
                    "a.test/x.html: Permission denied\na.test/y.css: No space left on device"),
                false },
            { "refusal in the summary", false, refused, {}, {}, true,
                QStringLiteral("The host c.test is not stored."), {}, true },
        };
        for (const Case& c : cases) {
            FakeEngine fake;
            fake.summary = c.summary;
            fake.failures = c.failures;
            std::vector<ExportMessage> told;
            ExportDialog dialog(dialog_data(tree.data(), told, fake.engine()));
            dialog.show();
            dialog.destination_field()->setText(shownDestination);
            if (c.uncheckB)
                dialog.host_list()->item(1)->setCheckState(Qt::Unchecked);
            QTest::mouseClick(dialog.export_button(), Qt::LeftButton);

            QVERIFY2(fake.calls == 1 && fake.seen, c.name);
            QVERIFY2(fake.seen->dataFolder == tree.data(), c.name);
            QVERIFY2(fake.seen->destination == destination, c.name);
            QVERIFY2(fake.seen->hosts == c.hosts, c.name);
            QVERIFY2(told.size() == 1, c.name);
            QVERIFY2(told[0].warning == c.warning, c.name);
            QVERIFY2(told[0].text == c.text, qPrintable(told[0].text));
            QVERIFY2(told[0].details == c.details, qPrintable(told[0].details));
            QVERIFY2(dialog.isVisible() == c.staysOpen, c.name);
        }
    }

    // Cancel reaches the engine's flag; the progress dialog stays until the
    // engine has returned, and the cancelled export is told as such.
    void cancel_reaches_the_engine()
    {
        bool sawCancel = false;
        const ExportEngine engine
            = [&sawCancel](const ExportRequest& request, ExportObserver& observer) {
                  observer.started(4, 1);
                  observer.progress(1, 4);
                  const auto deadline = std::chrono::steady_clock::now() + ENGINE_WAIT;
                  while (!request.cancel->load() && std::chrono::steady_clock::now() < deadline)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  sawCancel = request.cancel->load();
                  ExportSummary summary;
                  summary.files = 1;
                  summary.cancelled = sawCancel;
                  return summary;
              };

        struct Seen {
            QString name;
            int maximum = -1;
            int value = -1;
            bool staysAfterCancel = false;
            bool cancelDisabled = false;
        } seen;

        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&poll, &seen] {
            auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            // The figures come from the worker: wait until they are shown.
            if (!progress || progress->value() != 1)
                return;
            poll.stop();
            seen.name = progress->objectName();
            seen.maximum = progress->maximum();
            seen.value = progress->value();
            auto* cancel
                = progress->findChild<QPushButton*>(QString::number(ID_EXPORT_PROGRESS_CANCEL));
            if (!cancel)
                return;
            cancel->click();
            seen.staysAfterCancel = progress->isVisible();
            seen.cancelDisabled = !cancel->isEnabled();
        });
        poll.start(5);

        ExportRequest request;
        request.destination = "out";
        const ExportOutcome outcome = run_export_with_progress(nullptr, request, engine);

        QCOMPARE(seen.name, QStringLiteral("1910"));
        QCOMPARE(seen.maximum, 4);
        QVERIFY(seen.staysAfterCancel);
        QVERIFY(seen.cancelDisabled);
        QVERIFY(sawCancel);
        QVERIFY(outcome.summary.cancelled);
        QVERIFY(!outcome.interrupted);
        const ExportMessage message = export_message(outcome, request.destination);
        QVERIFY(!message.warning);
        QCOMPARE(message.text,
            QStringLiteral("The export was cancelled; the files exported so far are complete."));
    }

    // The program ending during an export (its event loops told to end):
    // the engine is cancelled and joined, and nobody is asked anything.
    void program_ending_during_the_export()
    {
        StoredTree tree;
        STORE_OR_SKIP(tree, "a.test", "index.html", "<p>a</p>");
        std::atomic<bool> sawCancel { false };
        const ExportEngine engine = [&sawCancel](const ExportRequest& request, ExportObserver&) {
            const auto deadline = std::chrono::steady_clock::now() + ENGINE_WAIT;
            while (!request.cancel->load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancel = request.cancel->load();
            ExportSummary summary;
            summary.cancelled = sawCancel;
            return summary;
        };
        std::vector<ExportMessage> told;
        ExportDialog dialog(dialog_data(tree.data(), told, engine));
        dialog.show();
        dialog.destination_field()->setText(QString::fromStdString(tree.in_folder("out")));

        // exit() leaves every later event loop ending at once until the
        // application's own loop has run: run it once, for the tests after.
        const auto restored = qScopeGuard([] {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        });

        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&poll] {
            if (!qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()))
                return;
            poll.stop();
            QCoreApplication::exit(0);
        });
        poll.start(5);
        QTest::mouseClick(dialog.export_button(), Qt::LeftButton);

        QVERIFY(sawCancel);
        QVERIFY(told.empty());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The real engine from the menu item to the file in the destination.
    void export_through_the_window()
    {
        StoredTree tree;
        STORE_OR_SKIP(tree, "a.test", "hello.txt", "hello");
        const std::string destination = tree.in_folder("out");
        Settings settings;
        settings.dataPath.set(tree.data());
        StringList startUrls;
        MainWindow window(settings, startUrls);
        std::vector<ExportMessage> told;
        window.set_export_teller(
            [&told](const ExportMessage& message) { told.push_back(message); });
        window.show();

        ModalDriver driver([&](QWidget& modal) {
            auto* dialog = qobject_cast<ExportDialog*>(&modal);
            if (!dialog)
                return; // the progress dialog goes by itself
            dialog->destination_field()->setText(QString::fromStdString(destination));
            dialog->export_button()->click();
            if (dialog->isVisible())
                dialog->cancel_button()->click();
        });
        window.findChild<QAction*>(QString::number(ID_MENU_EXPORT))->trigger();

        QCOMPARE(told.size(), std::size_t { 1 });
        QCOMPARE(told[0].text,
            QStringLiteral("Exported 1 file to %1 (1 written, 0 removed).")
                .arg(QString::fromStdString(destination)));
        QVERIFY(!told[0].warning);
        // Beside the copy the destination holds the export's own files.
        const std::vector<std::string> bodies = file_bodies(destination);
        QVERIFY(std::find(bodies.begin(), bodies.end(), "hello") != bodies.end());
    }
};

QTEST_MAIN(ExportDialogTest)
#include "export_dialog_test.moc"
