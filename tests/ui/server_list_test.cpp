// The server list (1600) and server entry (1700) dialogs on the offscreen
// platform: what New, Change and Delete do to Settings::servers and to the
// list box, when the buttons are enabled, and that the password stays masked.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "ui/server_entry_dialog.h"
#include "ui/server_list_dialog.h"

using namespace tamrix;

namespace {

using Text = std::optional<std::string>;

ServerEntry server(Text baseUrl, Text user, Text password)
{
    return ServerEntry { std::move(baseUrl), std::move(user), std::move(password) };
}

DialogContext context_for(Settings& settings)
{
    DialogContext context;
    context.settings = &settings;
    return context;
}

std::vector<QString> item_texts(const QListWidget& list)
{
    std::vector<QString> texts;
    for (int row = 0; row < list.count(); ++row)
        texts.push_back(list.item(row)->text());
    return texts;
}

std::vector<Text> base_urls(const Settings& settings)
{
    std::vector<Text> urls;
    for (const ServerEntry& entry : settings.servers)
        urls.push_back(entry.baseUrl);
    return urls;
}

// Acts once on each modal window that opens while it lives; runs inside the
// event loop of that window's exec(). The action must close the window.
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(QWidget&)> action)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, act = std::move(action)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == last)
                return;
            last = modal;
            ++opened;
            act(*modal);
        });
        timer.start(5);
    }

    int opened = 0;

private:
    QTimer timer;
    QPointer<QWidget> last;
};

// What the entry dialog showed when it opened.
struct Shown {
    QString baseUrl, user, password, passwordDisplay;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    bool okEnabled = false;
    QString owner;
};

// Records what an entry dialog showed, fills its three fields (nullopt:
// leave as shown), then presses OK or Cancel; Cancel too when OK was disabled.
std::function<void(QWidget&)> fill_entry(Shown& shown, std::optional<QString> url,
    std::optional<QString> user, std::optional<QString> password, bool pressOk)
{
    return [&shown, url, user, password, pressOk](QWidget& window) {
        auto* dialog = qobject_cast<ServerEntryDialog*>(&window);
        if (!dialog) {
            window.close();
            return;
        }
        shown.baseUrl = dialog->base_url_field()->text();
        shown.user = dialog->user_field()->text();
        shown.password = dialog->password_field()->text();
        shown.passwordDisplay = dialog->password_field()->displayText();
        shown.echo = dialog->password_field()->echoMode();
        shown.okEnabled = dialog->ok_button()->isEnabled();
        shown.owner = dialog->parentWidget() ? dialog->parentWidget()->objectName() : QString();
        if (url)
            dialog->base_url_field()->setText(*url);
        if (user)
            dialog->user_field()->setText(*user);
        if (password)
            dialog->password_field()->setText(*password);
        (pressOk ? dialog->ok_button() : dialog->cancel_button())->click();
        if (dialog->isVisible()) // OK was disabled
            dialog->cancel_button()->click();
    };
}

} // namespace

class ServerListTest : public QObject {
    Q_OBJECT

private Q_SLOTS:

    void controls_and_ids()
    {
        Settings settings;
        ServerListDialog list(context_for(settings), nullptr);
        QCOMPARE(list.objectName(), QString("1600"));
        QCOMPARE(list.windowTitle(), QString("Server settings"));
        const std::vector<std::pair<const char*, QString>> buttons { { "2", "Close" },
            { "1602", "&New..." }, { "1603", "&Change..." }, { "1604", "&Delete" },
            { "1605", "Help" } };
        for (const auto& [id, text] : buttons) {
            auto* button = list.findChild<QPushButton*>(id);
            QVERIFY2(button, id);
            QCOMPARE(button->text(), text);
        }
        QVERIFY(list.close_button()->isDefault());
        auto* box = list.findChild<QListWidget*>("1601");
        QVERIFY(box);
        QCOMPARE(box->palette().color(QPalette::Base), QColor(255, 255, 255));

        ServerEntry entry;
        EntryDialogData data;
        data.entry = &entry;
        ServerEntryDialog dialog(data, nullptr);
        QCOMPARE(dialog.objectName(), QString("1700"));
        QCOMPARE(dialog.windowTitle(), QString("Server"));
        for (const auto& [id, text] : std::vector<std::pair<const char*, QString>> {
                 { "1701", "Base URL" }, { "1703", "User name" }, { "1705", "Password" } }) {
            auto* label = dialog.findChild<QLabel*>(id);
            QVERIFY2(label, id);
            QCOMPARE(label->text(), text);
        }
        for (const auto& [id, limit] : std::vector<std::pair<const char*, int>> {
                 { "1702", 500 }, { "1704", 50 }, { "1706", 30 } }) {
            auto* field = dialog.findChild<QLineEdit*>(id);
            QVERIFY2(field, id);
            QCOMPARE(field->maxLength(), limit);
        }
        for (const auto& [id, text] : std::vector<std::pair<const char*, QString>> {
                 { "1", "OK" }, { "2", "Cancel" }, { "1707", "Help" } }) {
            auto* button = dialog.findChild<QPushButton*>(id);
            QVERIFY2(button, id);
            QCOMPARE(button->text(), text);
        }
        QVERIFY(dialog.ok_button()->isDefault());
        QCOMPARE(dialog.password_field()->echoMode(), QLineEdit::Password);
    }

    void list_shows_servers_sorted()
    {
        Settings settings;
        settings.servers = { server("http://b/", "u", "p"), server("http://A/", "u", "p"),
            server("http://c/", "u", "p"), server(std::nullopt, std::nullopt, std::nullopt) };
        ServerListDialog dialog(context_for(settings), nullptr);
        QCOMPARE(item_texts(*dialog.list_box()),
            std::vector<QString>({ "", "http://A/", "http://b/", "http://c/" }));
        QVERIFY(dialog.list_box()->item(0)->isSelected());
        QVERIFY(dialog.change_button()->isEnabled());
        QVERIFY(dialog.delete_button()->isEnabled());

        Settings none;
        ServerListDialog empty(context_for(none), nullptr);
        QCOMPARE(empty.list_box()->count(), 0);
        QVERIFY(!empty.change_button()->isEnabled());
        QVERIFY(!empty.delete_button()->isEnabled());
        // Nothing to change or delete: no dialog opens.
        ModalDriver driver([](QWidget& window) { window.close(); });
        empty.change_selected_server();
        empty.delete_selected_server();
        QCOMPARE(driver.opened, 0);
    }

    void new_entry()
    {
        Settings settings;
        ServerListDialog dialog(context_for(settings), nullptr);

        Shown shown;
        {
            ModalDriver driver(fill_entry(shown, "http://m/", "mia", "secret", true));
            dialog.new_button()->click();
            QCOMPARE(driver.opened, 1);
        }
        QCOMPARE(shown.baseUrl, QString());
        QCOMPARE(shown.user, QString());
        QCOMPARE(shown.password, QString());
        QVERIFY(!shown.okEnabled);
        QCOMPARE(shown.echo, QLineEdit::Password);
        QCOMPARE(shown.owner, QString("1600"));
        QCOMPARE(settings.servers.size(), std::size_t { 1 });
        const ServerEntry& made = settings.servers.front();
        QCOMPARE(made.baseUrl, Text("http://m/"));
        QCOMPARE(made.user, Text("mia"));
        QCOMPARE(made.password, Text("secret"));
        QCOMPARE(item_texts(*dialog.list_box()), std::vector<QString>({ "http://m/" }));
        QVERIFY(dialog.change_button()->isEnabled());
        QVERIFY(dialog.delete_button()->isEnabled());

        // New entries go to the front of servers, into the list sorted; a
        // second entry with the same base URL is kept.
        for (const char* url : { "http://a/", "http://z/", "http://m/" }) {
            ModalDriver driver(fill_entry(shown, url, "u", "p", true));
            dialog.new_button()->click();
        }
        QCOMPARE(base_urls(settings),
            std::vector<Text>({ "http://m/", "http://z/", "http://a/", "http://m/" }));
        QCOMPARE(item_texts(*dialog.list_box()),
            std::vector<QString>({ "http://a/", "http://m/", "http://m/", "http://z/" }));
    }

    void new_without_ok_changes_nothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("pressOk");
        QTest::newRow("cancel") << "http://h/"
                                << "u"
                                << "p" << false;
        QTest::newRow("no base URL") << ""
                                     << "u"
                                     << "p" << true;
        QTest::newRow("no user") << "http://h/"
                                 << ""
                                 << "p" << true;
        QTest::newRow("no password") << "http://h/"
                                     << "u"
                                     << "" << true;
    }

    void new_without_ok_changes_nothing()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, pressOk);
        Settings settings;
        ServerListDialog dialog(context_for(settings), nullptr);
        Shown shown;
        ModalDriver driver(fill_entry(shown, url, user, password, pressOk));
        dialog.new_button()->click();
        QCOMPARE(driver.opened, 1);
        QVERIFY(settings.servers.empty());
        QCOMPARE(dialog.list_box()->count(), 0);
        QVERIFY(!dialog.change_button()->isEnabled());
        QVERIFY(!dialog.delete_button()->isEnabled());
    }

    void change_edits_in_place()
    {
        Settings settings;
        settings.servers
            = { server("http://b/", "bob", "pw-b"), server("http://a/", "amy", "pw-a") };
        const ServerEntry* second = &settings.servers.back();
        ServerListDialog dialog(context_for(settings), nullptr);
        QCOMPARE(
            item_texts(*dialog.list_box()), std::vector<QString>({ "http://a/", "http://b/" }));

        // Cancel after editing: the entry and the item stay as they were.
        Shown shown;
        {
            ModalDriver driver(fill_entry(shown, "http://x/", "x", "x", false));
            dialog.change_button()->click();
            QCOMPARE(driver.opened, 1);
        }
        QCOMPARE(shown.baseUrl, QString("http://a/"));
        QCOMPARE(shown.user, QString("amy"));
        QCOMPARE(shown.password, QString("pw-a"));
        QVERIFY(shown.okEnabled);
        QCOMPARE(shown.echo, QLineEdit::Password);
        QVERIFY(!shown.passwordDisplay.contains("pw-a"));
        QCOMPARE(settings.servers.back().baseUrl, Text("http://a/"));
        QCOMPARE(settings.servers.back().user, Text("amy"));
        QCOMPARE(settings.servers.back().password, Text("pw-a"));

        // OK: the same entry changes; its item shows the new base URL but
        // keeps its place although it now sorts last.
        {
            ModalDriver driver(fill_entry(shown, "http://z/", std::nullopt, "new", true));
            dialog.change_button()->click();
        }
        QCOMPARE(settings.servers.size(), std::size_t { 2 });
        QCOMPARE(&settings.servers.back(), second);
        QCOMPARE(second->baseUrl, Text("http://z/"));
        QCOMPARE(second->user, Text("amy"));
        QCOMPARE(second->password, Text("new"));
        QCOMPARE(settings.servers.front().baseUrl, Text("http://b/"));
        QCOMPARE(
            item_texts(*dialog.list_box()), std::vector<QString>({ "http://z/", "http://b/" }));

        // Opened again, the list is sorted.
        ServerListDialog again(context_for(settings), nullptr);
        QCOMPARE(item_texts(*again.list_box()), std::vector<QString>({ "http://b/", "http://z/" }));
    }

    void double_click_and_enter_change_the_row()
    {
        Settings settings;
        settings.servers = { server("http://a/", "amy", "1"), server("http://b/", "bob", "2") };
        ServerListDialog dialog(context_for(settings), nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget* list = dialog.list_box();

        Shown shown;
        {
            ModalDriver driver(fill_entry(shown, std::nullopt, "bea", std::nullopt, true));
            const QPoint at = list->visualItemRect(list->item(1)).center();
            // The view wants the press of the first click on the same item.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            QCOMPARE(driver.opened, 1);
        }
        QCOMPARE(shown.user, QString("bob"));
        QCOMPARE(settings.servers.back().user, Text("bea"));

        // Enter on the list edits the selected entry and leaves the list open.
        list->setCurrentRow(0);
        list->setFocus();
        {
            ModalDriver driver(fill_entry(shown, std::nullopt, "ada", std::nullopt, true));
            QTest::keyClick(list, Qt::Key_Return);
            QCOMPARE(driver.opened, 1);
        }
        QCOMPARE(settings.servers.front().user, Text("ada"));
        QVERIFY(dialog.isVisible());
    }

    void delete_removes()
    {
        Settings settings;
        settings.servers = { server("http://a/", "u", "p"), server("http://b/", "u", "p"),
            server("http://c/", "u", "p") };
        ServerListDialog dialog(context_for(settings), nullptr);
        dialog.list_box()->setCurrentRow(1);
        dialog.delete_button()->click();
        QCOMPARE(base_urls(settings), std::vector<Text>({ "http://a/", "http://c/" }));
        QCOMPARE(
            item_texts(*dialog.list_box()), std::vector<QString>({ "http://a/", "http://c/" }));
        QVERIFY(dialog.list_box()->selectedItems().isEmpty());
        QVERIFY(dialog.change_button()->isEnabled());
        QVERIFY(dialog.delete_button()->isEnabled());

        // Nothing selected: Change and Delete do nothing.
        {
            ModalDriver driver([](QWidget& window) { window.close(); });
            dialog.change_button()->click();
            dialog.delete_button()->click();
            QCOMPARE(driver.opened, 0);
        }
        QCOMPARE(settings.servers.size(), std::size_t { 2 });

        // The first of the list goes, then the last entry.
        dialog.list_box()->setCurrentRow(0);
        dialog.delete_button()->click();
        QCOMPARE(base_urls(settings), std::vector<Text>({ "http://c/" }));
        dialog.list_box()->setCurrentRow(0);
        dialog.delete_button()->click();
        QVERIFY(settings.servers.empty());
        QCOMPARE(dialog.list_box()->count(), 0);
        QVERIFY(!dialog.change_button()->isEnabled());
        QVERIFY(!dialog.delete_button()->isEnabled());
    }

    void ok_enable_rule_data()
    {
        QTest::addColumn<Text>("url");
        QTest::addColumn<Text>("user");
        QTest::addColumn<Text>("password");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("all set") << Text("http://h/") << Text("u") << Text("p") << true;
        QTest::newRow("none set") << Text() << Text() << Text() << false;
        QTest::newRow("no base URL") << Text() << Text("u") << Text("p") << false;
        QTest::newRow("no user") << Text("http://h/") << Text() << Text("p") << false;
        QTest::newRow("no password") << Text("http://h/") << Text("u") << Text() << false;
    }

    void ok_enable_rule()
    {
        QFETCH(Text, url);
        QFETCH(Text, user);
        QFETCH(Text, password);
        QFETCH(bool, enabled);
        ServerEntry entry = server(url, user, password);
        const ServerEntry before = entry;
        EntryDialogData data;
        data.entry = &entry;
        ServerEntryDialog dialog(data, nullptr);
        QCOMPARE(dialog.ok_button()->isEnabled(), enabled);

        // Filling the empty fields enables OK; clearing any one disables it.
        for (QLineEdit* field :
            { dialog.base_url_field(), dialog.user_field(), dialog.password_field() }) {
            if (field->text().isEmpty())
                QTest::keyClicks(field, "x");
        }
        QVERIFY(dialog.ok_button()->isEnabled());
        for (QLineEdit* field :
            { dialog.base_url_field(), dialog.user_field(), dialog.password_field() }) {
            const QString kept = field->text();
            field->clear();
            QVERIFY(!dialog.ok_button()->isEnabled());
            // A single blank is a character.
            QTest::keyClicks(field, " ");
            QVERIFY(dialog.ok_button()->isEnabled());
            field->setText(kept);
        }

        // accept() while OK is disabled stores nothing.
        dialog.user_field()->clear();
        dialog.accept();
        QVERIFY(dialog.result() != ENTRY_RESULT_OK);
        QCOMPARE(entry.baseUrl, before.baseUrl);
        QCOMPARE(entry.user, before.user);
        QCOMPARE(entry.password, before.password);
    }

    void entry_dialog_results()
    {
        ServerEntry entry = server("http://h/", "u", "p");
        EntryDialogData data;
        data.entry = &entry;
        {
            ServerEntryDialog dialog(data, nullptr);
            ModalDriver driver([](QWidget& window) {
                if (auto* edit = window.findChild<QLineEdit*>("1704"))
                    edit->setText("changed");
                QTest::keyClick(&window, Qt::Key_Escape);
            });
            QCOMPARE(dialog.exec(), ENTRY_RESULT_CANCEL);
        }
        QCOMPARE(entry.user, Text("u"));
        {
            ServerEntryDialog dialog(data, nullptr);
            ModalDriver driver([](QWidget& window) {
                if (auto* edit = window.findChild<QLineEdit*>("1704"))
                    edit->setText("changed");
                QTest::keyClick(window.findChild<QLineEdit*>("1706"), Qt::Key_Return);
            });
            QCOMPARE(dialog.exec(), ENTRY_RESULT_OK);
        }
        QCOMPARE(entry.user, Text("changed"));
    }

    void run_server_list_over_owner()
    {
        Settings settings;
        settings.servers = { server("http://h/", "u", "p") };
        QWidget owner;
        owner.setGeometry(100, 100, 800, 600);
        owner.show();
        QString seen;
        int items = -1;
        ModalDriver driver([&](QWidget& window) {
            seen = window.objectName();
            if (auto* list = window.findChild<QListWidget*>("1601"))
                items = list->count();
            QTest::keyClick(&window, Qt::Key_Escape);
        });
        run_server_list(&owner, settings);
        QCOMPARE(seen, QString("1600"));
        QCOMPARE(items, 1);
        QCOMPARE(settings.servers.size(), std::size_t { 1 });
    }
};

QTEST_MAIN(ServerListTest)
#include "server_list_test.moc"
