// The main window's client area on the offscreen platform: the URL history
// rules, the status line text, the URL list's records and the geometry.
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include "settings/string_list.h"
#include "ui/client_area.h"
#include "ui/product_info_dialog.h"
#include "ui/status_line.h"
#include "ui/ui_resources.h"
#include "ui/url_history.h"

using namespace tamrix;

namespace {

std::vector<std::string> history(const Settings& settings)
{
    return url_history_entries(settings);
}

// The rows a run's worker hands over for count entries from first on.
std::vector<UrlRecord> rows_of(const StringEntry* first, int count)
{
    std::vector<UrlRecord> rows;
    for (const StringEntry* entry = first; entry && std::ssize(rows) < count; entry = entry->next)
        rows.push_back(UrlRecord { RecordIcon::NONE, entry->text, {}, 0 });
    return rows;
}

} // namespace

class ClientAreaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:

    void history_rules()
    {
        Settings settings;
        remember_url(settings, "A");
        remember_url(settings, "A");
        QCOMPARE(history(settings), std::vector<std::string>({ "A" }));

        // Found in a later slot: that slot and slot 0 change places.
        remember_url(settings, "B");
        remember_url(settings, "A");
        QCOMPARE(history(settings), std::vector<std::string>({ "A", "B" }));

        Settings four;
        for (const char* url : { "D", "C", "B", "A" })
            remember_url(four, url);
        QCOMPARE(history(four), std::vector<std::string>({ "A", "B", "C", "D" }));
        remember_url(four, "C");
        QCOMPARE(history(four), std::vector<std::string>({ "C", "B", "A", "D" }));
        remember_url(four, "c"); // letter case counts
        QCOMPARE(history(four), std::vector<std::string>({ "c", "C", "B", "A", "D" }));

        Settings full;
        for (int i = 1; i <= 16; ++i)
            remember_url(full, "http://h" + std::to_string(i) + "/");
        const auto entries = history(full);
        QCOMPARE(entries.size(), std::size_t { 15 });
        QCOMPARE(entries.front(), std::string("http://h16/"));
        QCOMPARE(entries.back(), std::string("http://h2/"));
    }

    void status_line_text()
    {
        RunStatistics statistics;
        QCOMPARE(format_statistics(statistics),
            std::string("URL: \rBytes retr.:      0; Bytes this:      0; Bytes:      0; "
                        "Pages retr.:    0; Pages tried:    0; Pending:    0"));
        statistics.url = "http://h/";
        statistics.totalBytes = 3'000'000'000LL; // past 32 bits
        statistics.itemSize = 1234;
        statistics.itemBytes = 99;
        statistics.pagesRetrieved = 12;
        statistics.pagesTried = 12345;
        statistics.pending = 7;
        QCOMPARE(format_statistics(statistics),
            std::string(
                "URL: http://h/\rBytes retr.: 3000000000; Bytes this:   1234; Bytes:     99; "
                "Pages retr.:   12; Pages tried: 12345; Pending:    7"));

        Settings settings;
        ClientArea area(settings);
        area.show_statistics(statistics);
        QVERIFY(
            area.status_line()->text().startsWith(QStringLiteral("URL: http://h/\nBytes retr.:")));
    }

    void records_follow_the_run()
    {
        StringList queue;
        StringEntry* first = list_add(queue, "http://h/1", 1, nullptr, false);
        list_add(queue, "http://h/2", 1, nullptr, false);
        list_add(queue, "http://h/3", 1, nullptr, false);

        UrlListModel model;
        RecordHandle slot = nullptr;
        model.advance_current_record(slot, ENTRY_PENDING); // an empty list
        QCOMPARE(slot, static_cast<RecordHandle>(nullptr));
        model.add_records(rows_of(first, 0));
        QCOMPARE(model.size(), std::size_t { 0 });
        model.add_records(rows_of(first, 3));
        QCOMPARE(model.size(), std::size_t { 3 });
        QCOMPARE(model.data(model.index(1, UrlListModel::URL_COLUMN)).toString(),
            QStringLiteral("http://h/2"));

        model.advance_current_record(slot, ENTRY_PENDING);
        QCOMPARE(slot, static_cast<RecordHandle>(const_cast<UrlRecord*>(&model.record(0))));
        QVERIFY(model.record(0).icon == RecordIcon::IN_WORK);
        first->state = ENTRY_DONE;
        model.set_record_status(slot, std::string(150, 's').c_str());
        QCOMPARE(model.record(0).statusText, std::string(100, 's'));
        model.set_record_status(nullptr, "ignored");

        model.advance_current_record(slot, first->state);
        QVERIFY(model.record(0).icon == RecordIcon::DONE);
        QVERIFY(model.record(1).icon == RecordIcon::IN_WORK);
        first->next->state = ENTRY_FAILED;
        model.advance_current_record(slot, first->next->state);
        QVERIFY(model.record(1).icon == RecordIcon::FAILED);
        first->next->next->state = ENTRY_SKIPPED;
        model.advance_current_record(slot, first->next->next->state); // after the last
        QVERIFY(model.record(2).icon == RecordIcon::SKIPPED);
        QCOMPARE(slot, static_cast<RecordHandle>(nullptr));

        // A pending entry whose work ended shows no icon.
        UrlListModel other;
        RecordHandle current = nullptr;
        StringList more;
        other.add_records(rows_of(list_add(more, "http://h/x", 1, nullptr, false), 1));
        other.advance_current_record(current, ENTRY_PENDING);
        other.advance_current_record(current, ENTRY_PENDING);
        QVERIFY(other.record(0).icon == RecordIcon::NONE);
        other.clear();
        QCOMPARE(other.rowCount(), 0);
    }

    void deferred_updates_reach_views_together()
    {
        StringList queue;
        StringEntry* first = list_add(queue, "http://h/1", 1, nullptr, false);
        list_add(queue, "http://h/2", 1, nullptr, false);
        StringEntry* third = list_add(queue, "http://h/3", 1, nullptr, false);

        UrlListModel model;
        model.set_deferred_updates(true);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.add_records(rows_of(first, 2));
        RecordHandle slot = nullptr;
        model.advance_current_record(slot, ENTRY_PENDING);
        model.set_record_status(slot, "connected");
        // The records are there at once; views hear of them on the timer.
        QCOMPARE(model.size(), std::size_t { 2 });
        QCOMPARE(model.rowCount(), 0);
        QTRY_COMPARE(model.rowCount(), 2);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model.data(model.index(0, UrlListModel::STATUS_COLUMN)).toString(),
            QStringLiteral("connected"));

        // Several changes to shown rows: one announcement covering them.
        first->state = ENTRY_DONE;
        model.set_record_status(slot, "OK");
        model.advance_current_record(slot, first->state);
        model.set_record_status(slot, "connected");
        QCOMPARE(changed.count(), 0);
        model.flush();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
        QVERIFY(model.record(0).icon == RecordIcon::DONE);

        // Rows cleared before their announcement are never announced.
        model.add_records(rows_of(third, 1));
        model.clear();
        // The timer's own work, done now: nothing may be left to announce.
        model.flush();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(inserted.count(), 1);
    }

    void controls_and_geometry()
    {
        Settings settings;
        settings.splitBar = 250;
        settings.urlHistory[0] = "http://first/";
        settings.urlHistory[2] = "http://third/";
        ClientArea area(settings);
        area.resize(600, 400);
        area.layout_client_controls(600, 400);
        QCOMPARE(
            area.findChild<QLabel*>(QStringLiteral("204"))->geometry(), QRect(0, 360, 600, 40));
        QCOMPARE(
            area.findChild<QComboBox*>(QStringLiteral("200"))->geometry(), QRect(0, 5, 400, 30));
        QCOMPARE(
            area.findChild<QPushButton*>(QStringLiteral("201"))->geometry(), QRect(405, 5, 60, 30));
        QCOMPARE(
            area.findChild<QPushButton*>(QStringLiteral("203"))->geometry(), QRect(470, 5, 60, 30));
        QCOMPARE(
            area.findChild<QPushButton*>(QStringLiteral("205"))->geometry(), QRect(535, 5, 60, 30));
        QCOMPARE(
            area.findChild<QTreeView*>(QStringLiteral("202"))->geometry(), QRect(0, 45, 600, 315));

        QVERIFY(area.start_button()->isEnabled());
        QVERIFY(area.start_button()->isDefault());
        QVERIFY(!area.stop_button()->isEnabled());
        QVERIFY(!area.skip_button()->isEnabled());
        QCOMPARE(area.url_entry()->count(), 2);
        QCOMPARE(area.url_entry()->itemText(1), QStringLiteral("http://third/"));
        QCOMPARE(area.split_position(), 250);
        QCOMPARE(area.records()
                     .headerData(UrlListModel::URL_COLUMN, Qt::Horizontal, Qt::DisplayRole)
                     .toString(),
            QStringLiteral("URL"));
    }

    // No history item is current after the list is filled, at creation or
    // refilled, so the first Down key takes slot 0; the typed text stays.
    void first_down_takes_slot_0()
    {
        Settings settings;
        settings.urlHistory[0] = "http://zero.invalid/";
        settings.urlHistory[1] = "http://one.invalid/";
        ClientArea area(settings);
        QComboBox* entry = area.url_entry();
        QCOMPARE(entry->currentIndex(), -1);
        QCOMPARE(entry->currentText(), QString());
        QTest::keyClick(entry, Qt::Key_Down);
        QCOMPARE(entry->currentText(), QStringLiteral("http://zero.invalid/"));

        remember_url(settings, "http://two.invalid/");
        entry->setEditText(QStringLiteral("typed"));
        area.show_url_history();
        QCOMPARE(entry->count(), 3);
        QCOMPARE(entry->currentIndex(), -1);
        QCOMPARE(entry->currentText(), QStringLiteral("typed"));
        QTest::keyClick(entry, Qt::Key_Down);
        QCOMPARE(entry->currentText(), QStringLiteral("http://two.invalid/"));
        QTest::keyClick(entry, Qt::Key_Down);
        QCOMPARE(entry->currentText(), QStringLiteral("http://zero.invalid/"));
    }

    // Typing completes nothing from the history, in any letter case.
    void typing_completes_nothing()
    {
        Settings settings;
        settings.urlHistory[0] = "http://host.invalid/Page.html";
        ClientArea area(settings);
        area.show();
        area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&area));
        QComboBox* entry = area.url_entry();
        entry->setFocus();
        QVERIFY(entry->lineEdit()->hasFocus()); // a completer works only then
        for (const char* typed : { "http://host.invalid/", "HTTP://HOST.INVALID/p" }) {
            entry->setEditText(QString());
            QTest::keyClicks(entry, QString::fromLatin1(typed));
            QCOMPARE(entry->currentText(), QString::fromLatin1(typed));
            QVERIFY(!entry->lineEdit()->hasSelectedText());
        }
    }

    void icons_and_help_are_compiled_in()
    {
        QVERIFY(!program_icon().pixmap(40, 40).isNull());
        const auto icons = record_icons();
        QVERIFY(icons[static_cast<std::size_t>(RecordIcon::NONE)].isNull());
        for (const RecordIcon icon :
            { RecordIcon::IN_WORK, RecordIcon::SKIPPED, RecordIcon::DONE, RecordIcon::FAILED })
            QVERIFY(!icons[static_cast<std::size_t>(icon)].pixmap(16, 16).isNull());
        for (int panel = 2000; panel <= 2011; ++panel) {
            QFile file(QStringLiteral(":/help/%1.html").arg(panel));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            QVERIFY(file.readAll().contains("<h1"));
        }
    }

    void product_information_box()
    {
        QWidget owner;
        owner.setGeometry(50, 50, 800, 600);
        ProductInfoDialog box(&owner);
        auto* name = box.findChild<QLabel*>(QStringLiteral("1401"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("Tamrix! 2.0"));
        QVERIFY(name->font().bold() && name->font().italic());
        QCOMPARE(name->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QVERIFY(!box.findChild<QLabel*>(QStringLiteral("1402"))->text().isEmpty());
        auto* close = box.findChild<QPushButton*>(QStringLiteral("1"));
        QVERIFY(close && close->isDefault() && !close->icon().isNull());
        QVERIFY(close->text().isEmpty()); // the icon stands for the text
        const QPoint centre = box.geometry().center();
        const QPoint ownerCentre = owner.mapToGlobal(owner.rect().center());
        QVERIFY(std::abs(centre.x() - ownerCentre.x()) <= 1
            && std::abs(centre.y() - ownerCentre.y()) <= 1);
        box.show();
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(box.result(), static_cast<int>(QDialog::Accepted));
        QVERIFY(!box.isVisible());
    }

    void dialogs_centre_on_their_owner()
    {
        QWidget owner;
        owner.setGeometry(100, 80, 601, 400);
        QWidget dialog;
        dialog.resize(200, 101);
        center_on_owner(dialog, owner);
        const QPoint ownerTopLeft = owner.mapToGlobal(QPoint(0, 0));
        QCOMPARE(dialog.pos(), ownerTopLeft + QPoint(200, 149));
    }
};

QTEST_MAIN(ClientAreaTest)
#include "client_area_test.moc"
