// The "Setup" notebook on the offscreen platform: its tabs and controls, how
// the pages show Settings, the enabling rules, what reaches Settings when the
// dialog closes, the number and text rules of the dialog items, and that
// Enter and Esc within a page close nothing while Esc on the tab row closes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include "ui/dialog_items.h"
#include "ui/general_page.h"
#include "ui/help_window.h"
#include "ui/links_page.h"
#include "ui/logging_page.h"
#include "ui/options_page.h"
#include "ui/paths_page.h"
#include "ui/settings_notebook.h"
#include "ui/ui_resources.h"

using namespace tamrix;

namespace {

// A dialog's controls are named by their ids.
QString object_name(int id)
{
    return QString::number(id);
}

template<class T> T* item(const QWidget& dialog, int id)
{
    return dialog.findChild<T*>(object_name(id));
}

QString text_of(const SharedText& field)
{
    const auto value = field.get();
    return value ? QString::fromStdString(*value) : QStringLiteral("<not set>");
}

// A notebook over its own Settings, as the main window opens it.
struct Notebook {
    explicit Notebook(Settings& edited)
    {
        context.settings = &edited;
        dialog = std::make_unique<SettingsNotebook>(context, nullptr);
    }

    // Shows the dialog and closes it with the window's close button.
    void show_and_close()
    {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->close();
        QVERIFY(!dialog->isVisible());
    }

    template<class T> T* at(int id) const { return item<T>(*dialog, id); }

    DialogContext context;
    std::unique_ptr<SettingsNotebook> dialog;
};

} // namespace

class SettingsNotebookTest : public QObject {
    Q_OBJECT

private Q_SLOTS:

    void initTestCase() { load_ui_resources(); }

    void tabs_in_order_links_on_top()
    {
        Settings settings;
        Notebook notebook(settings);
        SettingsNotebook& dialog = *notebook.dialog;
        QCOMPARE(dialog.objectName(), object_name(ID_SETUP_DIALOG));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Setup"));
        QTabWidget* tabs = dialog.notebook();
        QCOMPARE(tabs->objectName(), object_name(ID_NOTEBOOK));
        QCOMPARE(tabs->tabPosition(), QTabWidget::East);

        const QStringList texts { "Links", "Options", "General", "Paths", "Logging" };
        const int pages[]
            = { ID_PAGE_LINKS, ID_PAGE_OPTIONS, ID_PAGE_GENERAL, ID_PAGE_PATHS, ID_PAGE_LOGGING };
        QCOMPARE(tabs->count(), texts.size());
        for (int i = 0; i < tabs->count(); ++i) {
            QCOMPARE(tabs->tabText(i), texts[i]);
            QCOMPARE(tabs->widget(i)->objectName(), object_name(pages[i]));
        }
        QCOMPARE(load_tab_text(STRING_TAB_LINKS), QStringLiteral("Links"));
        QCOMPARE(load_tab_text(STRING_TAB_GENERAL), QStringLiteral("General"));
        QVERIFY(load_tab_text(105).isEmpty());

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(dialog.focusWidget(), notebook.at<QWidget>(ID_LINKS_NONE));

        // No OK or Cancel: the only buttons are the pages' "Help".
        QStringList buttons;
        for (const QPushButton* button : dialog.findChildren<QPushButton*>())
            buttons << button->objectName();
        buttons.sort();
        QCOMPARE(buttons,
            QStringList({ object_name(ID_GENERAL_HELP), object_name(ID_PATHS_HELP),
                object_name(ID_OPTIONS_HELP), object_name(ID_LOGGING_HELP),
                object_name(ID_LINKS_HELP) }));
        dialog.close();
    }

    // Every control of the templates with its class, text and first state,
    // on a record that is all zero.
    void template_controls_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");

        struct Row {
            int page;
            int id;
            const char* kind;
            const char* text;
            bool enabled;
        };

        const Row rows[] = {
            { ID_PAGE_GENERAL, ID_PROXY_LABEL, "QLabel", "Proxy", true },
            { ID_PAGE_GENERAL, ID_PROXY_HOST, "QLineEdit", "", true },
            { ID_PAGE_GENERAL, ID_PROXY_ENABLE, "QCheckBox", "&Enable", true },
            { ID_PAGE_GENERAL, ID_MAIL_LABEL, "QLabel", "EMail address", true },
            { ID_PAGE_GENERAL, ID_MAIL_ADDRESS, "QLineEdit", "", true },
            { ID_PAGE_GENERAL, ID_PROXY_PORT, "QSpinBox", "0", true },
            { ID_PAGE_GENERAL, ID_PORT_LABEL, "QLabel", "Port", true },
            { ID_PAGE_GENERAL, ID_GENERAL_HELP, "QPushButton", "Help", true },
            { ID_PAGE_GENERAL, ID_USER_LABEL, "QLabel", "User name", true },
            { ID_PAGE_GENERAL, ID_PROXY_USER, "QLineEdit", "", true },
            { ID_PAGE_GENERAL, ID_PASSWORD_LABEL, "QLabel", "Password", true },
            { ID_PAGE_GENERAL, ID_PROXY_PASSWORD, "QLineEdit", "", true },
            { ID_PAGE_GENERAL, ID_INTERCEPT_HTTPS, "QCheckBox", "&Browse stored HTTPS sites",
                true },
            { ID_PAGE_PATHS, ID_DATA_PATH_LABEL, "QLabel", "Path for retrieved data", true },
            { ID_PAGE_PATHS, ID_DATA_PATH, "QLineEdit", "", true },
            { ID_PAGE_PATHS, ID_PATHS_HELP, "QPushButton", "Help", true },
            { ID_PAGE_OPTIONS, ID_RETRIEVED_DATA_GROUP, "QGroupBox", "Retrieved data", true },
            { ID_PAGE_OPTIONS, ID_IMAGES, "QCheckBox", "&Inline images", true },
            { ID_PAGE_OPTIONS, ID_IMAGES_OTHER_SERVERS, "QCheckBox", "... &from other servers",
                false },
            { ID_PAGE_OPTIONS, ID_APPLETS, "QCheckBox", "&Java applets", true },
            { ID_PAGE_OPTIONS, ID_APPLETS_OTHER_SERVERS, "QCheckBox", "... from other servers",
                false },
            { ID_PAGE_OPTIONS, ID_PAGE_PARTS, "QCheckBox",
                "Page &parts (style sheets, scripts, frames, media)", true },
            { ID_PAGE_OPTIONS, ID_MODIFIED_ONLY, "QCheckBox", "Retrieve &modified items only",
                true },
            { ID_PAGE_OPTIONS, ID_OPTIONS_HELP, "QPushButton", "Help", true },
            { ID_PAGE_OPTIONS, ID_CONNECTIONS_LABEL, "QLabel", "&Connections", true },
            // 0 is one at a time, shown as 1
            { ID_PAGE_OPTIONS, ID_CONNECTIONS, "QSpinBox", "1", true },
            { ID_PAGE_OPTIONS, ID_KEEP_ALIVE, "QCheckBox", "&Keep connections alive", true },
            { ID_PAGE_OPTIONS, ID_WAIT_LABEL, "QLabel", "&Wait between requests (s):", true },
            { ID_PAGE_OPTIONS, ID_WAIT, "QLineEdit", "0", true },
            { ID_PAGE_OPTIONS, ID_CONTINUE_RUNS, "QCheckBox", "Continue interrupted &runs", true },
            { ID_PAGE_LOGGING, ID_LOG_FILE_LABEL, "QLabel", "Log file", true },
            { ID_PAGE_LOGGING, ID_LOG_FILE, "QLineEdit", "", true },
            { ID_PAGE_LOGGING, ID_LOG_CONTENTS_GROUP, "QGroupBox", "Contents", true },
            { ID_PAGE_LOGGING, ID_LOG_INFO, "QCheckBox", "&Additional information", true },
            { ID_PAGE_LOGGING, ID_LOG_REPLIES, "QCheckBox", "&Server replies", true },
            { ID_PAGE_LOGGING, ID_LOG_DEBUG, "QCheckBox", "&Debug messages", true },
            { ID_PAGE_LOGGING, ID_LOGGING_HELP, "QPushButton", "Help", true },
            { ID_PAGE_LINKS, ID_LINKS_GROUP, "QGroupBox", "Links", true },
            { ID_PAGE_LINKS, ID_LINKS_NONE, "QRadioButton", "&none", true },
            { ID_PAGE_LINKS, ID_SCOPE_ALL, "QRadioButton", "&all", true },
            { ID_PAGE_LINKS, ID_SCOPE_SAME_SERVER, "QRadioButton", "&same server", true },
            { ID_PAGE_LINKS, ID_SCOPE_DOWN, "QRadioButton", "don't &climb up", true },
            { ID_PAGE_LINKS, ID_TYPES_ALL, "QRadioButton", "all &types", true },
            { ID_PAGE_LINKS, ID_TYPES_INCLUDING, "QRadioButton", "&including", true },
            { ID_PAGE_LINKS, ID_TYPES_EXCLUDING, "QRadioButton", "&excluding", true },
            { ID_PAGE_LINKS, ID_INCLUDED_EXTENSIONS, "QLineEdit", "", false },
            { ID_PAGE_LINKS, ID_EXCLUDED_EXTENSIONS, "QLineEdit", "", false },
            { ID_PAGE_LINKS, ID_MAX_DEPTH_ON, "QCheckBox", "Max link &depth", true },
            { ID_PAGE_LINKS, ID_MAX_DEPTH, "QLineEdit", "0", false },
            { ID_PAGE_LINKS, ID_MAX_SIZE_ON, "QCheckBox", "Max s&ize", true },
            { ID_PAGE_LINKS, ID_MAX_SIZE, "QLineEdit", "0", false },
            { ID_PAGE_LINKS, ID_RETRIES_LABEL, "QLabel", "Retries", true },
            { ID_PAGE_LINKS, ID_RETRIES, "QLineEdit", "0", true },
            { ID_PAGE_LINKS, ID_LINKS_HELP, "QPushButton", "Help", true },
        };
        for (const Row& row : rows)
            QTest::addRow("%d", row.id) << row.page << row.id << QString::fromLatin1(row.kind)
                                        << QString::fromLatin1(row.text) << row.enabled;
    }

    void template_controls()
    {
        QFETCH(int, page);
        QFETCH(int, id);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, enabled);

        Settings settings;
        Notebook notebook(settings);
        QWidget* control = notebook.at<QWidget>(id);
        QVERIFY(control);
        QWidget* owner = notebook.at<QWidget>(page);
        QVERIFY(owner && owner->isAncestorOf(control));
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
        QCOMPARE(item_text(*notebook.dialog, id), text);
        if (auto* group = qobject_cast<QGroupBox*>(control))
            QCOMPARE(group->title(), text);
        QCOMPARE(control->isEnabled(), enabled);
    }

    // flags in; the scope and type buttons selected, the enabled fields, and
    // flags after closing without a change.
    void links_page_shows_flags_data()
    {
        QTest::addColumn<std::uint32_t>("flags");
        QTest::addColumn<int>("scope"); // the selected button, 0 for none
        QTest::addColumn<int>("types");
        QTest::addColumn<bool>("includedOn");
        QTest::addColumn<bool>("excludedOn");
        QTest::addColumn<std::uint32_t>("after");

        const std::uint32_t unknownScope = 0x40000000;
        QTest::newRow("links off, scope kept")
            << SCOPE_DOWN << ID_LINKS_NONE << ID_TYPES_ALL << false << false << SCOPE_DOWN;
        QTest::newRow("all") << (OPT_LINKS | SCOPE_ALL) << ID_SCOPE_ALL << ID_TYPES_ALL << false
                             << false << (OPT_LINKS | SCOPE_ALL);
        QTest::newRow("same server")
            << (OPT_LINKS | SCOPE_SAME_SERVER) << ID_SCOPE_SAME_SERVER << ID_TYPES_ALL << false
            << false << (OPT_LINKS | SCOPE_SAME_SERVER);
        QTest::newRow("down") << (OPT_LINKS | SCOPE_DOWN) << ID_SCOPE_DOWN << ID_TYPES_ALL << false
                              << false << (OPT_LINKS | SCOPE_DOWN);
        QTest::newRow("unknown scope becomes all")
            << (OPT_LINKS | unknownScope) << 0 << ID_TYPES_ALL << false << false
            << (OPT_LINKS | SCOPE_ALL);
        QTest::newRow("unknown scope, links off")
            << unknownScope << ID_LINKS_NONE << ID_TYPES_ALL << false << false << unknownScope;
        QTest::newRow("including") << OPT_TYPES_INCLUDING << ID_LINKS_NONE << ID_TYPES_INCLUDING
                                   << true << false << OPT_TYPES_INCLUDING;
        QTest::newRow("excluding") << OPT_TYPES_EXCLUDING << ID_LINKS_NONE << ID_TYPES_EXCLUDING
                                   << false << true << OPT_TYPES_EXCLUDING;
        QTest::newRow("both types become excluding")
            << OPT_TYPES_MASK << ID_LINKS_NONE << 0 << false << false << OPT_TYPES_EXCLUDING;
        const std::uint32_t others = OPT_PROXY | OPT_IMAGES | OPT_MODIFIED_ONLY | OPT_APPLETS;
        QTest::newRow("other bits untouched")
            << (others | OPT_LINKS | SCOPE_DOWN | OPT_TYPES_INCLUDING) << ID_SCOPE_DOWN
            << ID_TYPES_INCLUDING << true << false
            << (others | OPT_LINKS | SCOPE_DOWN | OPT_TYPES_INCLUDING);
    }

    void links_page_shows_flags()
    {
        QFETCH(std::uint32_t, flags);
        QFETCH(int, scope);
        QFETCH(int, types);
        QFETCH(bool, includedOn);
        QFETCH(bool, excludedOn);
        QFETCH(std::uint32_t, after);

        Settings settings;
        settings.flags = flags;
        Notebook notebook(settings);
        for (int id : { ID_LINKS_NONE, ID_SCOPE_ALL, ID_SCOPE_SAME_SERVER, ID_SCOPE_DOWN })
            QCOMPARE(notebook.at<QRadioButton>(id)->isChecked(), id == scope);
        for (int id : { ID_TYPES_ALL, ID_TYPES_INCLUDING, ID_TYPES_EXCLUDING })
            QCOMPARE(notebook.at<QRadioButton>(id)->isChecked(), id == types);
        QCOMPARE(notebook.at<QLineEdit>(ID_INCLUDED_EXTENSIONS)->isEnabled(), includedOn);
        QCOMPARE(notebook.at<QLineEdit>(ID_EXCLUDED_EXTENSIONS)->isEnabled(), excludedOn);

        notebook.show_and_close();
        QCOMPARE(settings.flags.load(), after);
    }

    void limit_boxes_show_flags_data()
    {
        QTest::addColumn<std::uint32_t>("flags");
        QTest::addColumn<bool>("depthOn");
        QTest::addColumn<bool>("sizeOn");

        QTest::newRow("neither") << std::uint32_t { 0 } << false << false;
        QTest::newRow("depth") << OPT_MAX_DEPTH << true << false;
        QTest::newRow("size") << OPT_MAX_SIZE << false << true;
        QTest::newRow("both") << (OPT_MAX_DEPTH | OPT_MAX_SIZE) << true << true;
    }

    void limit_boxes_show_flags()
    {
        QFETCH(std::uint32_t, flags);
        QFETCH(bool, depthOn);
        QFETCH(bool, sizeOn);

        Settings settings;
        settings.flags = flags;
        settings.maxDepth = 3;
        settings.maxSize = 4'000'000'000U;
        settings.maxRetries = 2;
        Notebook notebook(settings);
        QCOMPARE(notebook.at<QCheckBox>(ID_MAX_DEPTH_ON)->isChecked(), depthOn);
        QCOMPARE(notebook.at<QLineEdit>(ID_MAX_DEPTH)->isEnabled(), depthOn);
        QCOMPARE(notebook.at<QCheckBox>(ID_MAX_SIZE_ON)->isChecked(), sizeOn);
        QCOMPARE(notebook.at<QLineEdit>(ID_MAX_SIZE)->isEnabled(), sizeOn);
        // The numbers show whether their limit is on or not.
        QCOMPARE(notebook.at<QLineEdit>(ID_MAX_DEPTH)->text(), QStringLiteral("3"));
        QCOMPARE(notebook.at<QLineEdit>(ID_MAX_SIZE)->text(), QStringLiteral("4000000000"));
        QCOMPARE(notebook.at<QLineEdit>(ID_RETRIES)->text(), QStringLiteral("2"));

        notebook.show_and_close();
        QCOMPARE(settings.flags.load(), flags);
        QCOMPARE(settings.maxDepth.load(), 3U);
        QCOMPARE(settings.maxSize.load(), 4'000'000'000U);
        QCOMPARE(settings.maxRetries.load(), 2U);
    }

    // flags in; the boxes of "Options" (checked, and enabled for the two
    // "from other servers"), and flags after closing without a change.
    void options_page_shows_flags_data()
    {
        QTest::addColumn<std::uint32_t>("flags");
        // ID_IMAGES, ID_IMAGES_OTHER_SERVERS, ID_APPLETS, ID_APPLETS_OTHER_SERVERS,
        // ID_MODIFIED_ONLY and ID_PAGE_PARTS checked, as 0/1
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("imagesOthersOn");
        QTest::addColumn<bool>("appletsOthersOn");
        QTest::addColumn<std::uint32_t>("after");

        QTest::newRow("none") << std::uint32_t { 0 } << "000000" << false << false
                              << std::uint32_t { 0 };
        QTest::newRow("images") << OPT_IMAGES << "100000" << true << false << OPT_IMAGES;
        QTest::newRow("images from others")
            << (OPT_IMAGES | OPT_IMAGES_OTHER_SERVERS) << "110000" << true << false
            << (OPT_IMAGES | OPT_IMAGES_OTHER_SERVERS);
        QTest::newRow("others without images dropped")
            << OPT_IMAGES_OTHER_SERVERS << "000000" << false << false << std::uint32_t { 0 };
        QTest::newRow("applets from others")
            << (OPT_APPLETS | OPT_APPLETS_OTHER_SERVERS) << "001100" << false << true
            << (OPT_APPLETS | OPT_APPLETS_OTHER_SERVERS);
        QTest::newRow("applets others without applets dropped")
            << (OPT_APPLETS_OTHER_SERVERS | OPT_MODIFIED_ONLY) << "000010" << false << false
            << OPT_MODIFIED_ONLY;
        QTest::newRow("parts") << OPT_PAGE_PARTS << "000001" << false << false << OPT_PAGE_PARTS;
        // Parts stand on their own: images off leaves them as they are.
        QTest::newRow("parts with other servers but no images")
            << (OPT_PAGE_PARTS | OPT_IMAGES_OTHER_SERVERS) << "000001" << false << false
            << OPT_PAGE_PARTS;
        // Bits of other pages and bits nobody uses pass through untouched.
        const std::uint32_t elsewhere = OPT_PROXY | OPT_LINKS | SCOPE_DOWN | OPT_TYPES_EXCLUDING
            | OPT_MAX_DEPTH | OPT_MAX_SIZE | 0x00000400;
        QTest::newRow("parts among other pages' bits")
            << (elsewhere | OPT_PAGE_PARTS) << "000001" << false << false
            << (elsewhere | OPT_PAGE_PARTS);
        QTest::newRow("no parts among other pages' bits")
            << elsewhere << "000000" << false << false << elsewhere;
        const std::uint32_t all = OPT_IMAGES | OPT_IMAGES_OTHER_SERVERS | OPT_APPLETS
            | OPT_APPLETS_OTHER_SERVERS | OPT_MODIFIED_ONLY | OPT_PAGE_PARTS;
        QTest::newRow("all") << all << "111111" << true << true << all;
        QTest::newRow("defaults") << DEFAULT_FLAGS << "100010" << true << false << DEFAULT_FLAGS;
    }

    void options_page_shows_flags()
    {
        QFETCH(std::uint32_t, flags);
        QFETCH(QString, checked);
        QFETCH(bool, imagesOthersOn);
        QFETCH(bool, appletsOthersOn);
        QFETCH(std::uint32_t, after);

        Settings settings;
        settings.flags = flags;
        Notebook notebook(settings);
        const int ids[] = { ID_IMAGES, ID_IMAGES_OTHER_SERVERS, ID_APPLETS,
            ID_APPLETS_OTHER_SERVERS, ID_MODIFIED_ONLY, ID_PAGE_PARTS };
        for (int i = 0; i < 6; ++i)
            QCOMPARE(notebook.at<QCheckBox>(ids[i])->isChecked(), checked[i] == QLatin1Char('1'));
        QCOMPARE(notebook.at<QCheckBox>(ID_IMAGES_OTHER_SERVERS)->isEnabled(), imagesOthersOn);
        QCOMPARE(notebook.at<QCheckBox>(ID_APPLETS_OTHER_SERVERS)->isEnabled(), appletsOthersOn);
        QVERIFY(notebook.at<QCheckBox>(ID_PAGE_PARTS)->isEnabled());

        notebook.show_and_close();
        QCOMPARE(settings.flags.load(), after);
    }

    // Clicking "Page parts" changes that bit alone, whatever else is set,
    // and leaves the images boxes as they were.
    void page_parts_box_writes_its_bit_only_data()
    {
        QTest::addColumn<std::uint32_t>("flags");

        QTest::newRow("nothing") << std::uint32_t { 0 };
        QTest::newRow("defaults") << DEFAULT_FLAGS;
        QTest::newRow("images from others")
            << (DEFAULT_FLAGS | OPT_IMAGES_OTHER_SERVERS | OPT_APPLETS);
        const std::uint32_t fields = OPT_SCOPE_MASK | OPT_TYPES_MASK;
        QTest::newRow("every other bit")
            << ((~(OPT_PAGE_PARTS | fields)) | SCOPE_ALL | OPT_TYPES_INCLUDING);
        QTest::newRow("parts among the rest")
            << (DEFAULT_FLAGS | OPT_PROXY | SCOPE_DOWN | OPT_MAX_SIZE | OPT_PAGE_PARTS);
    }

    void page_parts_box_writes_its_bit_only()
    {
        QFETCH(std::uint32_t, flags);

        Settings settings;
        settings.flags = flags;
        settings.ext.set("gif");
        Notebook notebook(settings);
        notebook.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(notebook.dialog.get()));
        notebook.dialog->notebook()->setCurrentIndex(1);
        auto* parts = notebook.at<QCheckBox>(ID_PAGE_PARTS);
        const bool imagesBefore = notebook.at<QCheckBox>(ID_IMAGES)->isChecked();
        const bool othersBefore = notebook.at<QCheckBox>(ID_IMAGES_OTHER_SERVERS)->isChecked();
        parts->click();
        QCOMPARE(notebook.at<QCheckBox>(ID_IMAGES)->isChecked(), imagesBefore);
        QCOMPARE(notebook.at<QCheckBox>(ID_IMAGES_OTHER_SERVERS)->isChecked(), othersBefore);
        QCOMPARE(settings.flags.load(), flags); // nothing before the dialog closes
        notebook.dialog->close();

        // What the other boxes and pages do to a word like this one, without
        // the click, is covered above; here only the parts bit may differ.
        Settings untouched;
        untouched.flags = flags;
        untouched.ext.set("gif");
        Notebook(untouched).show_and_close();
        QCOMPARE(settings.flags.load(), untouched.flags.load() ^ OPT_PAGE_PARTS);
    }

    // Where a check box sits on its page: below one control, above another,
    // in line with a third; the letter it takes, which no other control of
    // the page uses; and the page help that F1 on it shows, which describes it.
    void box_placement_mnemonic_and_help_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("box");
        QTest::addColumn<int>("below"); // the control right above the box
        QTest::addColumn<int>("above"); // the control right below it
        QTest::addColumn<int>("alignedWith");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("described");

        QTest::newRow("page parts, below the images pair")
            << 1 << ID_PAGE_OPTIONS << ID_PAGE_PARTS << ID_IMAGES_OTHER_SERVERS << ID_APPLETS
            << ID_IMAGES << "p"
            << "2007.html"
            << "Page parts";
        QTest::newRow("HTTPS browsing, below the mail address")
            << 2 << ID_PAGE_GENERAL << ID_INTERCEPT_HTTPS << ID_MAIL_ADDRESS << ID_GENERAL_HELP
            << ID_MAIL_ADDRESS << "b"
            << "2005.html"
            << "Browse stored HTTPS sites";
        QTest::newRow("keep-alive, below the connections")
            << 1 << ID_PAGE_OPTIONS << ID_KEEP_ALIVE << ID_CONNECTIONS << ID_WAIT
            << ID_CONNECTIONS_LABEL << "k"
            << "2007.html"
            << "Keep connections alive";
        QTest::newRow("continuing, below the wait")
            << 1 << ID_PAGE_OPTIONS << ID_CONTINUE_RUNS << ID_WAIT << ID_OPTIONS_HELP
            << ID_CONNECTIONS_LABEL << "r"
            << "2007.html"
            << "Continue interrupted runs";
    }

    void box_placement_mnemonic_and_help()
    {
        QFETCH(int, tab);
        QFETCH(int, page);
        QFETCH(int, box);
        QFETCH(int, below);
        QFETCH(int, above);
        QFETCH(int, alignedWith);
        QFETCH(QString, letter);
        QFETCH(QString, panel);
        QFETCH(QString, described);

        install_help(*qApp);
        Settings settings;
        Notebook notebook(settings);
        notebook.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(notebook.dialog.get()));
        notebook.dialog->notebook()->setCurrentIndex(tab);
        QWidget* pageWidget = notebook.at<QWidget>(page);
        QCOMPARE(notebook.dialog->notebook()->currentWidget(), pageWidget);
        const auto corner_of = [&](int id) {
            return notebook.at<QWidget>(id)->mapTo(pageWidget, QPoint(0, 0));
        };
        QVERIFY(corner_of(below).y() < corner_of(box).y());
        QVERIFY(corner_of(box).y() < corner_of(above).y());
        QCOMPARE(corner_of(box).x(), corner_of(alignedWith).x());

        QStringList letters;
        for (const QWidget* control : pageWidget->findChildren<QWidget*>()) {
            QString text;
            if (auto* button = qobject_cast<const QAbstractButton*>(control))
                text = button->text();
            else if (auto* label = qobject_cast<const QLabel*>(control))
                text = label->text();
            else if (auto* group = qobject_cast<const QGroupBox*>(control))
                text = group->title();
            const qsizetype at = text.indexOf(QLatin1Char('&'));
            if (at >= 0 && at + 1 < text.size())
                letters << text.mid(at + 1, 1).toLower();
        }
        QVERIFY(letters.contains(letter));
        QCOMPARE(letters.removeDuplicates(), 0);

        // F1 on the box leads to the page's help, which describes it.
        QWidget* control = notebook.at<QWidget>(box);
        control->setFocus();
        show_help_panel(2000);
        QTest::keyClick(control, Qt::Key_F1);
        QWidget* help = help_window();
        QVERIFY(help && help->isVisible());
        auto* browser = help->findChild<QTextBrowser*>();
        QVERIFY(browser);
        QCOMPARE(browser->source().fileName(), panel);
        QVERIFY(browser->toPlainText().contains(described));
        help->close();
        notebook.dialog->close();
    }

    // A switch in, what sits beside it (the other switches, the proxy bit,
    // connections, the wait), and whether its box is clicked: the box shows
    // the switch, nothing reaches Settings before the dialog closes, and
    // then the box alone decides its switch while the rest stays as it was.
    void switch_boxes_round_trip_their_switches_data()
    {
        QTest::addColumn<int>("tab");
        // ID_INTERCEPT_HTTPS, ID_KEEP_ALIVE or ID_CONTINUE_RUNS
        QTest::addColumn<int>("box");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("other"); // the switches the box does not edit
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<bool>("click");

        QTest::newRow("HTTPS off") << 2 << ID_INTERCEPT_HTTPS << false << false << true << false;
        QTest::newRow("HTTPS on") << 2 << ID_INTERCEPT_HTTPS << true << false << false << false;
        QTest::newRow("HTTPS turned on")
            << 2 << ID_INTERCEPT_HTTPS << false << true << false << true;
        QTest::newRow("HTTPS turned off")
            << 2 << ID_INTERCEPT_HTTPS << true << true << true << true;
        QTest::newRow("keep-alive off") << 1 << ID_KEEP_ALIVE << false << true << true << false;
        QTest::newRow("keep-alive on") << 1 << ID_KEEP_ALIVE << true << false << false << false;
        QTest::newRow("keep-alive turned on")
            << 1 << ID_KEEP_ALIVE << false << false << true << true;
        QTest::newRow("keep-alive turned off")
            << 1 << ID_KEEP_ALIVE << true << true << false << true;
        QTest::newRow("continuing off") << 1 << ID_CONTINUE_RUNS << false << true << false << false;
        QTest::newRow("continuing on") << 1 << ID_CONTINUE_RUNS << true << false << true << false;
        QTest::newRow("continuing turned on")
            << 1 << ID_CONTINUE_RUNS << false << false << false << true;
        QTest::newRow("continuing turned off")
            << 1 << ID_CONTINUE_RUNS << true << true << true << true;
    }

    void switch_boxes_round_trip_their_switches()
    {
        QFETCH(int, tab);
        QFETCH(int, box);
        QFETCH(bool, on);
        QFETCH(bool, other);
        QFETCH(bool, proxy);
        QFETCH(bool, click);

        const std::uint32_t flags = proxy ? DEFAULT_FLAGS | OPT_PROXY : DEFAULT_FLAGS;
        Settings settings;
        settings.flags = flags;
        settings.connections = 3;
        settings.waitMillis = 1500;
        const std::pair<int, std::atomic<bool>*> switches[] = {
            { ID_INTERCEPT_HTTPS, &settings.interceptHttps },
            { ID_KEEP_ALIVE, &settings.keepAlive },
            { ID_CONTINUE_RUNS, &settings.continueRuns },
        };
        for (const auto& [id, field] : switches)
            *field = id == box ? on : other;
        Notebook notebook(settings);
        auto* checkBox = notebook.at<QCheckBox>(box);
        QVERIFY(checkBox);
        for (const auto& [id, field] : switches)
            QCOMPARE(notebook.at<QCheckBox>(id)->isChecked(), id == box ? on : other);
        QCOMPARE(notebook.at<QCheckBox>(ID_PROXY_ENABLE)->isChecked(), proxy);

        notebook.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(notebook.dialog.get()));
        notebook.dialog->notebook()->setCurrentIndex(tab);
        if (click)
            checkBox->click();
        QCOMPARE(notebook.at<QCheckBox>(ID_PROXY_ENABLE)->isChecked(), proxy);
        for (const auto& [id, field] : switches)
            QCOMPARE(field->load(), id == box ? on : other);
        notebook.dialog->close();
        for (const auto& [id, field] : switches)
            QCOMPARE(field->load(), id == box ? on != click : other);
        QCOMPARE(settings.flags.load(), flags);
        QCOMPARE(settings.connections.load(), 3U);
        QCOMPARE(settings.waitMillis.load(), 1500U);
    }

    // waitMillis in, what "Wait between requests" shows, what is then typed
    // or set, and waitMillis after the dialog closes. Keys that cannot lead
    // to a wait are refused as they are typed; a text that is still no wait
    // when the dialog closes keeps the wait as it was, and so do the
    // switches and connections beside it.
    void wait_entry_shows_and_takes_the_wait_data()
    {
        QTest::addColumn<std::uint32_t>("waitMillis");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byKeys"); // else set as a whole, past the key check
        QTest::addColumn<QString>("seen"); // the text when the dialog closes
        QTest::addColumn<std::uint32_t>("stored");

        const std::uint32_t before = 1250;
        QTest::newRow("none, unchanged") << 0U << "0"
                                         << "" << false << "0" << 0U;
        QTest::newRow("fifth, unchanged") << 200U << "0.2"
                                          << "" << false << "0.2" << 200U;
        QTest::newRow("millisecond, unchanged") << 1U << "0.001"
                                                << "" << false << "0.001" << 1U;
        QTest::newRow("hour, unchanged") << 3'600'000U << "3600"
                                         << "" << false << "3600" << 3'600'000U;
        QTest::newRow("typed 2.5") << 0U << "0"
                                   << "2.5" << true << "2.5" << 2500U;
        QTest::newRow("typed 0") << before << "1.25"
                                 << "0" << true << "0" << 0U;
        QTest::newRow("typed 3600") << before << "1.25"
                                    << "3600" << true << "3600" << 3'600'000U;
        QTest::newRow("fourth decimal refused") << before << "1.25"
                                                << "1.2345" << true << "1.234" << 1234U;
        QTest::newRow("letter refused") << before << "1.25"
                                        << "x2" << true << "2" << 2000U;
        QTest::newRow("comma refused") << before << "1.25"
                                       << "1,5" << true << "15" << 15'000U;
        QTest::newRow("sign refused") << before << "1.25"
                                      << "-3" << true << "3" << 3000U;
        QTest::newRow("3601 keeps the wait") << before << "1.25"
                                             << "3601" << true << "3601" << before;
        QTest::newRow("2. keeps the wait") << before << "1.25"
                                           << "2." << true << "2." << before;
        QTest::newRow(".5 keeps the wait") << before << "1.25"
                                           << ".5" << true << ".5" << before;
        QTest::newRow("nothing keeps the wait") << before << "1.25"
                                                << "" << true << "" << before;
        QTest::newRow("set text keeps the wait") << before << "1.25"
                                                 << "1 s" << false << "1 s" << before;
        QTest::newRow("set number") << before << "1.25"
                                    << "0.75" << false << "0.75" << 750U;
    }

    void wait_entry_shows_and_takes_the_wait()
    {
        QFETCH(std::uint32_t, waitMillis);
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(bool, byKeys);
        QFETCH(QString, seen);
        QFETCH(std::uint32_t, stored);

        Settings settings;
        settings.connections = 3;
        settings.keepAlive = true;
        settings.waitMillis = waitMillis;
        Notebook notebook(settings);
        auto* entry = notebook.at<QLineEdit>(ID_WAIT);
        QVERIFY(entry);
        QCOMPARE(entry->text(), shown);
        QCOMPARE(notebook.at<QLabel>(ID_WAIT_LABEL)->buddy(), entry);

        notebook.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(notebook.dialog.get()));
        notebook.dialog->notebook()->setCurrentIndex(1);
        if (byKeys) {
            entry->setFocus();
            entry->clear();
            QTest::keyClicks(entry, typed);
        } else if (!typed.isEmpty()) {
            entry->setText(typed);
        }
        QCOMPARE(entry->text(), seen);
        QCOMPARE(settings.waitMillis.load(), waitMillis);
        notebook.dialog->close();
        QCOMPARE(settings.waitMillis.load(), stored);
        QVERIFY(settings.keepAlive.load());
        QVERIFY(!settings.continueRuns.load());
        QVERIFY(!settings.interceptHttps.load());
        QCOMPARE(settings.connections.load(), 3U);
    }

    // The wait sits on a row of its own between keep-alive and continuing,
    // its label in line with "Connections", and F1 in it shows the page help
    // that describes it.
    void wait_entry_placement_and_help()
    {
        install_help(*qApp);
        Settings settings;
        Notebook notebook(settings);
        notebook.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(notebook.dialog.get()));
        notebook.dialog->notebook()->setCurrentIndex(1);
        QWidget* page = notebook.at<QWidget>(ID_PAGE_OPTIONS);
        const auto geometry_of = [&](int id) {
            QWidget* control = notebook.at<QWidget>(id);
            return QRect(control->mapTo(page, QPoint(0, 0)), control->size());
        };
        const QRect label = geometry_of(ID_WAIT_LABEL);
        const QRect entry = geometry_of(ID_WAIT);
        QVERIFY(geometry_of(ID_KEEP_ALIVE).bottom() < entry.top());
        QVERIFY(entry.bottom() < geometry_of(ID_CONTINUE_RUNS).top());
        QCOMPARE(label.left(), geometry_of(ID_CONNECTIONS_LABEL).left());
        QVERIFY(label.right() < entry.left());
        QVERIFY(label.top() <= entry.center().y() && entry.center().y() <= label.bottom());

        QWidget* control = notebook.at<QWidget>(ID_WAIT);
        control->setFocus();
        show_help_panel(2000);
        QTest::keyClick(control, Qt::Key_F1);
        QWidget* help = help_window();
        QVERIFY(help && help->isVisible());
        auto* browser = help->findChild<QTextBrowser*>();
        QVERIFY(browser);
        QCOMPARE(browser->source().fileName(), QStringLiteral("2007.html"));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Wait between requests")));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Retry-After")));
        help->close();
        notebook.dialog->close();
    }

    // connections in; the value "Connections" shows, and connections after
    // closing without a change (0 means one at a time, as 1 does).
    void options_page_shows_connections_data()
    {
        QTest::addColumn<std::uint32_t>("connections");
        QTest::addColumn<int>("shown");

        QTest::newRow("zero") << std::uint32_t { 0 } << 1;
        QTest::newRow("one") << std::uint32_t { 1 } << 1;
        QTest::newRow("default") << DEFAULT_CONNECTIONS << 6;
        QTest::newRow("most") << MAX_CONNECTIONS << 16;
        QTest::newRow("past the most") << std::uint32_t { 40 } << 16;
    }

    void options_page_shows_connections()
    {
        QFETCH(std::uint32_t, connections);
        QFETCH(int, shown);

        Settings settings;
        settings.connections = connections;
        Notebook notebook(settings);
        auto* field = notebook.at<QSpinBox>(ID_CONNECTIONS);
        QVERIFY(field);
        QCOMPARE(field->minimum(), 1);
        QCOMPARE(field->maximum(), 16);
        QCOMPARE(field->value(), shown);
        auto* label = notebook.at<QLabel>(ID_CONNECTIONS_LABEL);
        QVERIFY(label);
        QCOMPARE(label->buddy(), field);

        notebook.show_and_close();
        QCOMPARE(settings.connections.load(), static_cast<std::uint32_t>(shown));
    }

    // What is typed into "Connections" (not confirmed) and what connections
    // holds when the dialog closes: typing stays within 1 to 16.
    void connections_typed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::uint32_t>("stored");

        QTest::newRow("12") << QStringLiteral("12") << std::uint32_t { 12 };
        QTest::newRow("16") << QStringLiteral("16") << std::uint32_t { 16 };
        QTest::newRow("17: the 7 is refused") << QStringLiteral("17") << std::uint32_t { 1 };
        QTest::newRow("40: the 0 is refused") << QStringLiteral("40") << std::uint32_t { 4 };
        QTest::newRow("0") << QStringLiteral("0") << DEFAULT_CONNECTIONS;
        QTest::newRow("letters") << QStringLiteral("x") << DEFAULT_CONNECTIONS;
    }

    void connections_typed()
    {
        QFETCH(QString, typed);
        QFETCH(std::uint32_t, stored);

        Settings settings;
        settings.connections = DEFAULT_CONNECTIONS;
        Notebook notebook(settings);
        notebook.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(notebook.dialog.get()));
        notebook.dialog->notebook()->setCurrentIndex(1);
        auto* field = notebook.at<QSpinBox>(ID_CONNECTIONS);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, typed);
        QCOMPARE(settings.connections.load(), DEFAULT_CONNECTIONS);
        notebook.dialog->close();
        QCOMPARE(settings.connections.load(), stored);
    }

    // The arrow keys stop at the ends of the range.
    void connections_arrows_stop_at_the_limits()
    {
        Settings settings;
        Notebook notebook(settings);
        notebook.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(notebook.dialog.get()));
        notebook.dialog->notebook()->setCurrentIndex(1);
        auto* field = notebook.at<QSpinBox>(ID_CONNECTIONS);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(field->value(), 1);
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(field, Qt::Key_Up);
        QCOMPARE(field->value(), 16);
        notebook.dialog->close();
        QCOMPARE(settings.connections.load(), MAX_CONNECTIONS);
    }

    // The texts, port and log mask shown, and what closing without a change
    // does to them.
    void fields_shown_and_written_back_unchanged()
    {
        Settings settings;
        settings.flags = OPT_PROXY | DEFAULT_FLAGS;
        settings.proxyHost.set("proxy.example.invalid");
        settings.proxyPort = 8080;
        settings.proxyUser.set(std::string(60, 'u')); // past the limit of 50
        settings.proxyPass.set("s3cret");
        settings.mailAddress.set(""); // empty comes back not set
        settings.dataPath.set("/srv/tamrix/data");
        settings.logPath.set("/var/log/tamrix.log");
        settings.ext.set("htm html");
        settings.logMask = 0xF1 | 4; // bits above 8 are dropped
        Notebook notebook(settings);

        QCOMPARE(
            notebook.at<QLineEdit>(ID_PROXY_HOST)->text(), QStringLiteral("proxy.example.invalid"));
        QVERIFY(notebook.at<QCheckBox>(ID_PROXY_ENABLE)->isChecked());
        auto* port = notebook.at<QSpinBox>(ID_PROXY_PORT);
        QCOMPARE(port->minimum(), 0);
        QCOMPARE(port->maximum(), 65535);
        QCOMPARE(port->value(), 8080);
        QCOMPARE(notebook.at<QLineEdit>(ID_PROXY_USER)->text(), QString(50, QLatin1Char('u')));
        auto* password = notebook.at<QLineEdit>(ID_PROXY_PASSWORD);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->text(), QStringLiteral("s3cret"));
        QCOMPARE(notebook.at<QLineEdit>(ID_MAIL_ADDRESS)->text(), QString());
        QCOMPARE(notebook.at<QLineEdit>(ID_DATA_PATH)->text(), QStringLiteral("/srv/tamrix/data"));
        QCOMPARE(
            notebook.at<QLineEdit>(ID_LOG_FILE)->text(), QStringLiteral("/var/log/tamrix.log"));
        QVERIFY(!notebook.at<QCheckBox>(ID_LOG_INFO)->isChecked());
        QVERIFY(notebook.at<QCheckBox>(ID_LOG_REPLIES)->isChecked());
        QVERIFY(!notebook.at<QCheckBox>(ID_LOG_DEBUG)->isChecked());
        QCOMPARE(
            notebook.at<QLineEdit>(ID_INCLUDED_EXTENSIONS)->text(), QStringLiteral("htm html"));
        QCOMPARE(notebook.at<QLineEdit>(ID_EXCLUDED_EXTENSIONS)->text(), QString());

        notebook.show_and_close();
        QCOMPARE(settings.flags.load(), OPT_PROXY | DEFAULT_FLAGS);
        QCOMPARE(text_of(settings.proxyHost), QStringLiteral("proxy.example.invalid"));
        QCOMPARE(settings.proxyPort.load(), std::uint16_t { 8080 });
        QCOMPARE(text_of(settings.proxyUser), QString(50, QLatin1Char('u')));
        QCOMPARE(text_of(settings.proxyPass), QStringLiteral("s3cret"));
        QVERIFY(!settings.mailAddress.is_set());
        QCOMPARE(text_of(settings.dataPath), QStringLiteral("/srv/tamrix/data"));
        QCOMPARE(text_of(settings.logPath), QStringLiteral("/var/log/tamrix.log"));
        QCOMPARE(text_of(settings.ext), QStringLiteral("htm html"));
        QVERIFY(!settings.exclExt.is_set());
        QCOMPARE(settings.logMask.load(), 1U | 4U);
    }

    void edits_reach_settings_when_the_dialog_closes()
    {
        Settings settings;
        settings.flags = OPT_LINKS | SCOPE_ALL | OPT_IMAGES;
        settings.proxyHost.set("old.invalid");
        settings.proxyPort = 80;
        settings.maxDepth = 5;
        settings.maxRetries = 3;
        settings.logMask = 1;
        Notebook notebook(settings);
        notebook.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(notebook.dialog.get()));

        notebook.at<QLineEdit>(ID_PROXY_HOST)->clear();
        notebook.at<QCheckBox>(ID_PROXY_ENABLE)->click();
        auto* port = notebook.at<QSpinBox>(ID_PROXY_PORT);
        port->selectAll();
        QTest::keyClicks(port, QStringLiteral("3128")); // typed, not confirmed
        QTest::keyClicks(notebook.at<QLineEdit>(ID_PROXY_USER), QStringLiteral("me"));
        QTest::keyClicks(notebook.at<QLineEdit>(ID_PROXY_PASSWORD), QStringLiteral("pw"));
        QTest::keyClicks(
            notebook.at<QLineEdit>(ID_MAIL_ADDRESS), QStringLiteral("me@example.invalid"));
        QTest::keyClicks(notebook.at<QLineEdit>(ID_DATA_PATH), QStringLiteral("/data"));
        QTest::keyClicks(notebook.at<QLineEdit>(ID_LOG_FILE), QStringLiteral("/log"));
        notebook.at<QCheckBox>(ID_LOG_DEBUG)->click();
        notebook.at<QCheckBox>(ID_IMAGES_OTHER_SERVERS)->click();
        notebook.at<QCheckBox>(ID_APPLETS)->click();
        notebook.at<QCheckBox>(ID_MODIFIED_ONLY)->click();
        notebook.at<QRadioButton>(ID_SCOPE_SAME_SERVER)->click();
        notebook.at<QRadioButton>(ID_TYPES_EXCLUDING)->click();
        QTest::keyClicks(notebook.at<QLineEdit>(ID_EXCLUDED_EXTENSIONS), QStringLiteral("gif jpg"));
        notebook.at<QCheckBox>(ID_MAX_DEPTH_ON)->click(); // was off: now on
        auto* depth = notebook.at<QLineEdit>(ID_MAX_DEPTH);
        depth->clear();
        QTest::keyClicks(depth, QStringLiteral("12abc"));
        notebook.at<QLineEdit>(ID_RETRIES)->clear();

        // Nothing reaches Settings while the dialog is open.
        QCOMPARE(settings.flags.load(), OPT_LINKS | SCOPE_ALL | OPT_IMAGES);
        QCOMPARE(text_of(settings.proxyHost), QStringLiteral("old.invalid"));
        QCOMPARE(settings.proxyPort.load(), std::uint16_t { 80 });
        QVERIFY(!settings.proxyUser.is_set());
        QCOMPARE(settings.maxRetries.load(), 3U);

        notebook.dialog->close();
        QCOMPARE(settings.flags.load(),
            OPT_PROXY | OPT_LINKS | SCOPE_SAME_SERVER | OPT_IMAGES | OPT_IMAGES_OTHER_SERVERS
                | OPT_APPLETS | OPT_MODIFIED_ONLY | OPT_TYPES_EXCLUDING | OPT_MAX_DEPTH);
        QVERIFY(!settings.proxyHost.is_set());
        QCOMPARE(settings.proxyPort.load(), std::uint16_t { 3128 });
        QCOMPARE(text_of(settings.proxyUser), QStringLiteral("me"));
        QCOMPARE(text_of(settings.proxyPass), QStringLiteral("pw"));
        QCOMPARE(text_of(settings.mailAddress), QStringLiteral("me@example.invalid"));
        QCOMPARE(text_of(settings.dataPath), QStringLiteral("/data"));
        QCOMPARE(text_of(settings.logPath), QStringLiteral("/log"));
        QCOMPARE(settings.logMask.load(), 1U | 8U);
        QVERIFY(!settings.ext.is_set());
        QCOMPARE(text_of(settings.exclExt), QStringLiteral("gif jpg"));
        QCOMPARE(settings.maxDepth.load(), 12U);
        QCOMPARE(settings.maxRetries.load(), 0U);
    }

    void destroyed_without_closing_still_writes_back()
    {
        Settings settings;
        {
            Notebook notebook(settings);
            notebook.at<QLineEdit>(ID_DATA_PATH)->setText(QStringLiteral("/kept"));
            QVERIFY(!settings.dataPath.is_set());
        }
        QCOMPARE(text_of(settings.dataPath), QStringLiteral("/kept"));
        QCOMPARE(settings.logMask.load(), 1U);
    }

    void other_servers_boxes_follow_their_parents()
    {
        Settings settings;
        settings.flags
            = OPT_IMAGES | OPT_IMAGES_OTHER_SERVERS | OPT_APPLETS | OPT_APPLETS_OTHER_SERVERS;
        Notebook notebook(settings);

        const struct {
            int parent;
            int child;
        } pairs[]
            = { { ID_IMAGES, ID_IMAGES_OTHER_SERVERS }, { ID_APPLETS, ID_APPLETS_OTHER_SERVERS } };

        for (const auto& pair : pairs) {
            auto* parent = notebook.at<QCheckBox>(pair.parent);
            auto* child = notebook.at<QCheckBox>(pair.child);
            QVERIFY(child->isEnabled() && child->isChecked());
            parent->click(); // off: the child is unchecked and disabled
            QVERIFY(!child->isEnabled());
            QVERIFY(!child->isChecked());
            parent->click(); // on again: enabled, still unchecked
            QVERIFY(child->isEnabled());
            QVERIFY(!child->isChecked());
        }
        notebook.at<QCheckBox>(ID_APPLETS)->click(); // applets off
        notebook.show_and_close();
        QCOMPARE(settings.flags.load(), OPT_IMAGES);
    }

    void type_and_limit_fields_follow_their_buttons()
    {
        Settings settings;
        settings.flags = OPT_LINKS | SCOPE_DOWN | OPT_TYPES_INCLUDING | OPT_MAX_SIZE;
        settings.ext.set("html");
        settings.exclExt.set("exe");
        settings.maxSize = 1000;
        Notebook notebook(settings);
        auto* included = notebook.at<QLineEdit>(ID_INCLUDED_EXTENSIONS);
        auto* excluded = notebook.at<QLineEdit>(ID_EXCLUDED_EXTENSIONS);
        QVERIFY(included->isEnabled() && !excluded->isEnabled());
        QCOMPARE(excluded->text(), QStringLiteral("exe")); // filled though disabled

        notebook.at<QRadioButton>(ID_TYPES_EXCLUDING)->click();
        QVERIFY(!included->isEnabled() && excluded->isEnabled());
        notebook.at<QRadioButton>(ID_TYPES_ALL)->click();
        QVERIFY(!included->isEnabled() && !excluded->isEnabled());
        QCOMPARE(included->text(), QStringLiteral("html"));

        auto* depthOn = notebook.at<QCheckBox>(ID_MAX_DEPTH_ON);
        auto* depth = notebook.at<QLineEdit>(ID_MAX_DEPTH);
        depthOn->click();
        QVERIFY(depth->isEnabled());
        depthOn->click();
        QVERIFY(!depth->isEnabled());
        auto* sizeOn = notebook.at<QCheckBox>(ID_MAX_SIZE_ON);
        auto* size = notebook.at<QLineEdit>(ID_MAX_SIZE);
        QVERIFY(size->isEnabled());
        size->setText(QStringLiteral("2048"));
        sizeOn->click();
        QVERIFY(!size->isEnabled());

        // "none" clears only OPT_LINKS; disabled fields are written too.
        notebook.at<QRadioButton>(ID_LINKS_NONE)->click();
        notebook.show_and_close();
        QCOMPARE(settings.flags.load(), SCOPE_DOWN);
        QCOMPARE(text_of(settings.ext), QStringLiteral("html"));
        QCOMPARE(text_of(settings.exclExt), QStringLiteral("exe"));
        QCOMPARE(settings.maxSize.load(), 2048U);
    }

    void read_item_number_rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<std::uint32_t>("stored"); // in an unsigned field

        QTest::newRow("blanks") << " 12" << qint64 { 12 } << 12U;
        QTest::newRow("minus") << "-5" << qint64 { -5 } << 0U;
        QTest::newRow("plus, letters after") << "+7x" << qint64 { 7 } << 7U;
        QTest::newRow("digits then letters") << "12abc" << qint64 { 12 } << 12U;
        QTest::newRow("letters") << "abc" << qint64 { 0 } << 0U;
        QTest::newRow("empty") << "" << qint64 { 0 } << 0U;
        QTest::newRow("sign alone") << "-" << qint64 { 0 } << 0U;
        QTest::newRow("blank inside") << "1 2" << qint64 { 1 } << 1U;
        QTest::newRow("cut at 14")
            << "123456789012345678" << qint64 { 12345678901234 } << 4294967295U;
        QTest::newRow("blanks count")
            << "    1234567890123" << qint64 { 1234567890 } << 1234567890U;
        QTest::newRow("32-bit top") << "4294967295" << qint64 { 4294967295 } << 4294967295U;
    }

    void read_item_number_rules()
    {
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QFETCH(std::uint32_t, stored);

        QCOMPARE(item_number_from_text(text), number);
        Settings settings;
        Notebook notebook(settings);
        notebook.at<QLineEdit>(ID_RETRIES)->setText(text);
        QCOMPARE(read_item_number(*notebook.dialog, ID_RETRIES), number);
        notebook.show_and_close();
        QCOMPARE(settings.maxRetries.load(), stored);
    }

    void show_item_number_and_store_item_text()
    {
        QWidget dialog;
        auto* entry = new QLineEdit(&dialog);
        entry->setObjectName(QStringLiteral("42"));

        show_item_number(dialog, 42, -17);
        QCOMPARE(entry->text(), QStringLiteral("-17"));
        show_item_number(dialog, 42, 4294967295);
        QCOMPARE(entry->text(), QStringLiteral("4294967295"));

        SharedText field;
        entry->setText(QStringLiteral(" Grüße "));
        store_item_text(dialog, 42, field);
        QCOMPARE(field.copy(), std::optional<std::string>(" Grüße "));
        entry->clear();
        store_item_text(dialog, 42, field);
        QVERIFY(!field.is_set());
        field.set("before");
        store_item_text(dialog, 43, field); // no such item: an empty text
        QVERIFY(!field.is_set());

        std::optional<std::string> plain = "before";
        store_item_text(dialog, 42, plain);
        QVERIFY(!plain);
        entry->setText(QStringLiteral("x"));
        store_item_text(dialog, 42, plain);
        QCOMPARE(plain, std::optional<std::string>("x"));
    }

    void enter_and_escape_close_nothing()
    {
        Settings settings;
        Notebook notebook(settings);
        SettingsNotebook& dialog = *notebook.dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const bool helpShown = help_window() && help_window()->isVisible();

        dialog.notebook()->setCurrentIndex(2); // "General"
        auto* host = notebook.at<QLineEdit>(ID_PROXY_HOST);
        host->setFocus();
        QTest::keyClicks(host, QStringLiteral("typed.invalid"));
        const int targets[] = { ID_PROXY_HOST, ID_PROXY_PORT, ID_GENERAL_HELP, ID_LINKS_NONE };
        for (int id : targets) {
            auto* target = notebook.at<QWidget>(id);
            QWidget* page = target;
            while (page && dialog.notebook()->indexOf(page) < 0)
                page = page->parentWidget();
            QVERIFY(page);
            dialog.notebook()->setCurrentWidget(page);
            target->setFocus();
            for (Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape }) {
                QTest::keyClick(target, key);
                QVERIFY2(dialog.isVisible(),
                    qPrintable(QStringLiteral("key %1 on %2").arg(static_cast<int>(key)).arg(id)));
            }
        }
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        QVERIFY(!settings.proxyHost.is_set());
        // Enter on the focused "Help" button does not press it.
        QCOMPARE(help_window() && help_window()->isVisible(), helpShown);

        dialog.close();
        QCOMPARE(text_of(settings.proxyHost), QStringLiteral("typed.invalid"));
    }

    void escape_on_the_tab_row_closes()
    {
        Settings settings;
        Notebook notebook(settings);
        SettingsNotebook& dialog = *notebook.dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        notebook.at<QLineEdit>(ID_DATA_PATH)->setText(QStringLiteral("/by/escape"));

        QTabBar* tabRow = dialog.notebook()->tabBar();
        tabRow->setFocus();
        QTest::keyClick(tabRow, Qt::Key_Down); // moves between tabs, closes nothing
        QVERIFY(dialog.isVisible());
        QTest::keyClick(tabRow, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), static_cast<int>(QDialog::Rejected));
        // Closed like any other way: the pages wrote back.
        QCOMPARE(text_of(settings.dataPath), QStringLiteral("/by/escape"));
    }

    void help_buttons_show_their_page_help_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("panel");

        QTest::newRow("General") << ID_GENERAL_HELP << 2005;
        QTest::newRow("Paths") << ID_PATHS_HELP << 2006;
        QTest::newRow("Options") << ID_OPTIONS_HELP << 2007;
        QTest::newRow("Logging") << ID_LOGGING_HELP << 2008;
        QTest::newRow("Links") << ID_LINKS_HELP << 2011;
    }

    void help_buttons_show_their_page_help()
    {
        QFETCH(int, button);
        QFETCH(int, panel);

        Settings settings;
        Notebook notebook(settings);
        notebook.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(notebook.dialog.get()));
        notebook.at<QPushButton>(button)->click();
        QWidget* help = help_window();
        QVERIFY(help);
        QVERIFY(help->isVisible());
        auto* browser = help->findChild<QTextBrowser*>();
        QVERIFY(browser);
        QVERIFY2(browser->source().toString().contains(QString::number(panel)),
            qPrintable(browser->source().toString()));
        help->close();
        notebook.dialog->close();
    }

    void run_modally_over_the_owner()
    {
        QWidget owner;
        owner.setGeometry(100, 100, 900, 700);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));

        Settings settings;
        settings.flags = OPT_LINKS | SCOPE_DOWN;
        QString seen;
        QPoint offCentre;
        // Polls until the modal dialog is up, then edits a field and closes it.
        auto* poll = new QTimer(&owner);
        int tries = 0;
        QObject::connect(poll, &QTimer::timeout, &owner, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal && ++tries < 500)
                return;
            poll->stop();
            if (!modal) { // never came up: close whatever is there so exec returns
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->objectName() == object_name(ID_SETUP_DIALOG))
                        top->close();
                return;
            }
            seen = modal->objectName();
            offCentre = modal->frameGeometry().center() - owner.geometry().center();
            if (auto* path = item<QLineEdit>(*modal, ID_DATA_PATH))
                path->setText(QStringLiteral("/from/dialog"));
            modal->close();
        });
        poll->start(10);
        run_settings_notebook(&owner, settings);

        QCOMPARE(seen, object_name(ID_SETUP_DIALOG));
        QVERIFY2(offCentre.manhattanLength() < 40,
            qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
        QCOMPARE(text_of(settings.dataPath), QStringLiteral("/from/dialog"));
        QCOMPARE(settings.flags.load(), OPT_LINKS | SCOPE_DOWN);
        QCOMPARE(settings.logMask.load(), 1U);
    }
};

QTEST_MAIN(SettingsNotebookTest)
#include "settings_notebook_test.moc"
