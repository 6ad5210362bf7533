// The help tables and the help window on the offscreen platform: every row
// of the tables, the panel a widget or an open menu leads to, links between
// panels, F1, and help while a modal dialog is open.
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include "ui/help_table.h"
#include "ui/help_window.h"

using namespace tamrix;

namespace {

QTextBrowser* browser()
{
    QWidget* window = help_window();
    return window ? window->findChild<QTextBrowser*>() : nullptr;
}

// The panel the help window shows, 0 when there is none.
int shown_panel()
{
    const QTextBrowser* view = browser();
    if (!view || !help_window()->isVisible())
        return 0;
    return view->source().fileName().chopped(5).toInt();
}

template<typename T = QWidget> T* add_named(QWidget* parent, int id)
{
    auto* widget = new T(parent);
    widget->setObjectName(QString::number(id));
    if (parent->layout())
        parent->layout()->addWidget(widget);
    return widget;
}

// A setup dialog as the settings notebook builds it: dialog 1000, notebook
// 1001, a page per tab, controls on the pages.
struct SetupDialog {
    QDialog dialog;
    QTabWidget* notebook = nullptr;
    QWidget* logging = nullptr;
    QWidget* links = nullptr;

    SetupDialog()
    {
        dialog.setObjectName(QString::number(HELP_WINDOW_SETUP));
        new QVBoxLayout(&dialog);
        notebook = add_named<QTabWidget>(&dialog, 1001);
        logging = new QWidget;
        logging->setObjectName(QStringLiteral("1500"));
        new QVBoxLayout(logging);
        add_named<QPushButton>(logging, 1506);
        add_named<QLabel>(logging, 1501);
        notebook->addTab(logging, QStringLiteral("Logging"));
        links = new QWidget;
        links->setObjectName(QStringLiteral("1800"));
        new QVBoxLayout(links);
        add_named<QLineEdit>(links, 1817);
        add_named<QLabel>(links, 1816);
        notebook->addTab(links, QStringLiteral("Links"));
        add_named<QPushButton>(&dialog, 1108); // General's Help, outside its page
    }

    QWidget* find(int id)
    {
        return id == HELP_WINDOW_SETUP ? &dialog : dialog.findChild<QWidget*>(QString::number(id));
    }
};

// The main window's menus as the main window builds them.
struct MainWindow {
    QMainWindow window;
    QMenu* file = nullptr;
    QMenu* help = nullptr;
    QAction* exit = nullptr;
    QAction* info = nullptr;
    QLineEdit* url = nullptr;

    MainWindow()
    {
        window.setObjectName(QString::number(HELP_WINDOW_MAIN));
        file = window.menuBar()->addMenu(QStringLiteral("File"));
        file->menuAction()->setObjectName(QStringLiteral("110"));
        exit = file->addAction(QStringLiteral("Exit"));
        exit->setObjectName(QStringLiteral("111"));
        help = window.menuBar()->addMenu(QStringLiteral("Help"));
        help->menuAction()->setObjectName(QStringLiteral("130"));
        help->addAction(QStringLiteral("General help"))->setObjectName(QStringLiteral("132"));
        info = help->addAction(QStringLiteral("Product information"));
        info->setObjectName(QStringLiteral("131"));
        url = new QLineEdit;
        window.setCentralWidget(url);
    }
};

// Where the contents list's entry titled title sits, in the help window's
// coordinates.
QPoint index_point(const QString& title)
{
    auto* index = help_window()->findChild<QListWidget*>();
    const QList<QListWidgetItem*> found = index->findItems(title, Qt::MatchExactly);
    if (found.size() != 1)
        return {};
    const QRect rect = index->visualItemRect(found.front());
    return index->viewport()->mapTo(help_window(), rect.center());
}

} // namespace

class HelpWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:

    void panel_for_item_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("panel");

        struct Row {
            int window;
            std::vector<int> items;
            int panel;
        };

        std::vector<int> links { 1800 };
        for (int id = 1802; id <= 1815; ++id)
            links.push_back(id);
        links.push_back(1817);
        const std::vector<Row> rows {
            { 100, { 110, 111 }, 2003 },
            { 100, { 120, 121, 122 }, 2001 },
            { 100, { 130, 132, 131 }, 2004 },
            { 1000, { 1100, 1102, 1103, 1105, 1106, 1108, 1110, 1112, 1113 }, 2005 },
            { 1000, { 1200, 1202, 1205 }, 2006 },
            { 1000, { 1500, 1502, 1503, 1504, 1505, 1506 }, 2008 },
            { 1000, { 1300, 1303, 1305, 1307, 1313, 1315, 1316, 1317, 1319, 1320, 1321, 1322 },
                2007 },
            { 1000, links, 2011 },
            { 1400, { 1 }, 2002 },
            { 1600, { 1 }, 2009 },
            { 1700, { 1 }, 2010 },
            // No row of their own: the window's panel.
            { 100, { 0, 1, 112, 133, 1000, 2000 }, 2000 },
            { 1000,
                { 0, 1, 2, 1001, 1101, 1104, 1301, 1318, 1323, 1501, 1507, 1801, 1816, 1818, 111 },
                2001 },
            { 1400, { 0, 1401, 1402 }, 2002 },
            { 1600, { 0, 2, 1601, 1602, 1605 }, 2009 },
            { 1700, { 0, 2, 1702, 1707 }, 2010 },
            // Windows without help.
            { 0, { 0, 1 }, 0 },
            { 1100, { 0, 1102 }, 0 },
            { 1500, { 1506 }, 0 },
            { 2000, { 0 }, 0 },
            { -1, { 110 }, 0 },
        };
        for (const Row& row : rows) {
            for (const int item : row.items) {
                QTest::addRow("%d/%d", row.window, item) << row.window << item << row.panel;
            }
        }
    }

    void panel_for_item()
    {
        QFETCH(int, window);
        QFETCH(int, item);
        QFETCH(int, panel);
        QCOMPARE(help_panel_for(window, item), panel);
    }

    void item_panel_is_the_row_only()
    {
        QCOMPARE(help_item_panel(1000, 1506), 2008);
        QCOMPARE(help_item_panel(1000, 1815), 2011);
        QCOMPARE(help_item_panel(1000, 1816), 0);
        QCOMPARE(help_item_panel(1000, 0), 0);
        QCOMPARE(help_item_panel(1400, 1), 2002);
        QCOMPARE(help_item_panel(100, 1506), 0); // another window's item
        QCOMPARE(help_item_panel(42, 1), 0);
    }

    void panel_for_widget_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("panel");
        QTest::newRow("button with a row") << 1506 << 2008;
        QTest::newRow("label, by its page") << 1501 << 2008;
        QTest::newRow("link page's label, by its page") << 1816 << 2011;
        QTest::newRow("link page's entry") << 1817 << 2011;
        QTest::newRow("page itself") << 1500 << 2008;
        QTest::newRow("outside any page") << 1108 << 2005;
        QTest::newRow("notebook, no row") << 1001 << 2001;
        QTest::newRow("dialog itself") << 1000 << 2001;
        QTest::newRow("unnamed, by its page") << 0 << 2008;
    }

    void panel_for_widget()
    {
        QFETCH(int, item);
        QFETCH(int, panel);
        SetupDialog setup;
        QWidget* widget = item == 0 ? new QLabel(setup.logging) : setup.find(item);
        QVERIFY(widget);
        show_help_for(widget);
        QCOMPARE(shown_panel(), panel);
    }

    void panel_for_other_windows()
    {
        show_help_for(nullptr);
        QCOMPARE(shown_panel(), 2000);

        QWidget unknown; // a window with a name that is no help window
        unknown.setObjectName(QStringLiteral("1500"));
        show_help_for(add_named<QPushButton>(&unknown, 1506));
        QCOMPARE(shown_panel(), 2000);

        QDialog server;
        server.setObjectName(QStringLiteral("1700"));
        show_help_for(add_named<QPushButton>(&server, 1));
        QCOMPARE(shown_panel(), 2010);
        show_help_for(&server);
        QCOMPARE(shown_panel(), 2010);

        MainWindow main;
        show_help_for(main.url);
        QCOMPARE(shown_panel(), 2000);
    }

    void window_shows_panels()
    {
        show_help_panel(2004);
        QWidget* window = help_window();
        QVERIFY(window);
        QCOMPARE(window->objectName(), QStringLiteral("help"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Tamrix!"));
        QVERIFY(window->isWindow());
        QVERIFY(!window->parentWidget());
        QVERIFY(window->isVisible());
        QCOMPARE(browser()->documentTitle(), QStringLiteral("Help menu"));
        auto* index = window->findChild<QListWidget*>();
        QCOMPARE(index->count(), LAST_HELP_PANEL - FIRST_HELP_PANEL + 1);
        QCOMPARE(index->currentItem()->text(), QStringLiteral("Help menu"));

        // The same window for every call; out of range is the main panel.
        for (const int panel : { 1999, 2012, 0, -5 }) {
            show_help_panel(2011);
            show_help_panel(panel);
            QCOMPARE(help_window(), window);
            QCOMPARE(shown_panel(), 2000);
            QCOMPARE(browser()->documentTitle(), QStringLiteral("Main window"));
        }

        // Every panel is compiled in and has the title the contents give.
        for (int row = 0; row < index->count(); ++row) {
            const int panel = index->item(row)->data(Qt::UserRole).toInt();
            show_help_panel(panel);
            QCOMPARE(shown_panel(), panel);
            QCOMPARE(browser()->documentTitle(), index->item(row)->text());
        }

        // The contents list leads to its panel.
        index->setCurrentItem(index->findItems(QStringLiteral("Paths"), Qt::MatchExactly).front());
        QCOMPARE(shown_panel(), 2006);
    }

    // The main window's panel tells the history's rule: an entry used again
    // changes places with the top one, so the list is not latest first.
    void main_panel_tells_the_history_rule()
    {
        show_help_panel(2000);
        const QString text = browser()->toPlainText().simplified();
        QVERIFY2(
            !text.contains(QStringLiteral("latest first"), Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(
                     "a URL that is already in the list changes places with the one at the top")),
            qPrintable(text));
        help_window()->close();
    }

    void links_between_panels()
    {
        show_help_panel(2002);
        QTextBrowser* view = browser();

        // A real click on the first "Help menu" link of the panel.
        QTextCursor link;
        for (QTextBlock block = view->document()->begin(); block.isValid() && link.isNull();
             block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().anchorHref() == QLatin1String("2004.html")) {
                    link = QTextCursor(view->document());
                    link.setPosition(fragment.position() + 1);
                    break;
                }
            }
        }
        QVERIFY(!link.isNull());
        view->setTextCursor(link);
        view->ensureCursorVisible();
        const QPoint at = view->cursorRect(link).center();
        QCOMPARE(view->anchorAt(at), QStringLiteral("2004.html"));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(shown_panel(), 2004);
        QCOMPARE(help_window()->findChild<QListWidget*>()->currentItem()->text(),
            QStringLiteral("Help menu"));

        // Links that lead out of the help go nowhere.
        for (const char* out : { "http://example.invalid/", "mailto:a@example.invalid",
                 "file:///etc/passwd", "2099.html", "qrc:/icons/100.svg" }) {
            Q_EMIT view->anchorClicked(QUrl(QString::fromLatin1(out)));
            QCOMPARE(shown_panel(), 2004);
        }
        Q_EMIT view->anchorClicked(QUrl(QStringLiteral("2001.html")));
        QCOMPARE(shown_panel(), 2001);

        // Back and forward through the panels seen.
        view->backward();
        QCOMPARE(shown_panel(), 2004);
        view->backward();
        QCOMPARE(shown_panel(), 2002);
        view->forward();
        QCOMPARE(shown_panel(), 2004);
        QTest::keyClick(view, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(shown_panel(), 2002);

        // A bare panel name resolves among the panels too.
        view->setSource(QUrl(QStringLiteral("2005.html")));
        QCOMPARE(browser()->documentTitle(), QStringLiteral("General"));
    }

    void f1_shows_help_for_focus()
    {
        install_help(*qApp);
        install_help(*qApp); // twice is once

        SetupDialog setup;
        setup.dialog.show();
        setup.notebook->setCurrentWidget(setup.links);
        QWidget* entry = setup.find(1817);
        show_help_panel(2000);
        setup.dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&setup.dialog));
        entry->setFocus();
        // Through the window system, as a real key arrives: to the window
        // first, then to its focus widget.
        QTest::keyClick(setup.dialog.windowHandle(), Qt::Key_F1);
        QCOMPARE(shown_panel(), 2011);
        show_help_panel(2000);
        QTest::keyClick(setup.find(1506), Qt::Key_F1);
        QCOMPARE(shown_panel(), 2008);

        // Only plain F1.
        show_help_panel(2000);
        QTest::keyClick(entry, Qt::Key_F1, Qt::ShiftModifier);
        QTest::keyClick(entry, Qt::Key_F2);
        QCOMPARE(shown_panel(), 2000);

        // F1 wins over a shortcut on the same key.
        MainWindow main;
        QAction general(QStringLiteral("General help"), &main.window);
        general.setShortcut(Qt::Key_F1);
        main.window.addAction(&general);
        QSignalSpy triggered(&general, &QAction::triggered);
        main.window.show();
        main.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main.window));
        main.url->setFocus();
        show_help_panel(2011);
        QTest::keyClick(main.url, Qt::Key_F1);
        QCOMPARE(shown_panel(), 2000);
        QCOMPARE(triggered.count(), 0);
    }

    void f1_in_an_open_menu()
    {
        install_help(*qApp);
        MainWindow main;
        main.window.show();

        struct Case {
            QMenu* menu;
            QAction* active; // nullptr: none highlighted
            int panel;
        };

        for (const Case& c :
            { Case { main.file, main.exit, 2003 }, Case { main.help, main.info, 2004 },
                Case { main.help, nullptr, 2004 }, Case { main.file, nullptr, 2003 } }) {
            show_help_panel(2011);
            c.menu->popup(main.window.mapToGlobal(QPoint(10, 10)));
            QTRY_COMPARE(QApplication::activePopupWidget(), c.menu);
            c.menu->setActiveAction(c.active);
            QTest::keyClick(c.menu, Qt::Key_F1);
            QCOMPARE(shown_panel(), c.panel);
            c.menu->close();
            QTRY_VERIFY(!QApplication::activePopupWidget());
        }

        // A menu of the product information box has that box's help.
        QDialog info;
        info.setObjectName(QStringLiteral("1400"));
        QMenu menu(&info);
        menu.addAction(QStringLiteral("x"))->setObjectName(QStringLiteral("1"));
        info.show();
        menu.popup(QPoint(10, 10));
        QTRY_COMPARE(QApplication::activePopupWidget(), &menu);
        menu.setActiveAction(menu.actions().front());
        QTest::keyClick(&menu, Qt::Key_F1);
        QCOMPARE(shown_panel(), 2002);
        menu.close();
    }

    void help_while_a_modal_dialog_runs()
    {
        install_help(*qApp);
        MainWindow main;
        main.window.show();
        show_help_panel(2000); // open before the dialog, then blocked by it

        SetupDialog setup;
        QWidget* button = setup.find(1506);
        int panelInDialog = 0;
        int panelClicked = 0;
        bool sawModal = false;
        QTimer::singleShot(0, &setup.dialog, [&] {
            sawModal = QApplication::activeModalWidget() == &setup.dialog;
            setup.notebook->setCurrentWidget(setup.logging);
            QTest::keyClick(button, Qt::Key_F1);
            panelInDialog = shown_panel();
            // The contents list takes a click through the window system,
            // which drops input to windows a modal dialog blocks.
            QVERIFY(QTest::qWaitForWindowExposed(help_window()));
            QTest::mouseClick(help_window()->windowHandle(), Qt::LeftButton, {},
                index_point(QStringLiteral("Paths")));
            panelClicked = shown_panel();
            help_window()->close();
            setup.dialog.reject();
        });
        setup.dialog.exec();
        QVERIFY(sawModal);
        QCOMPARE(panelInDialog, 2008);
        QCOMPARE(panelClicked, 2006);

        // Without a dialog the help window no longer blocks the main window.
        show_help_panel(2003);
        QCOMPARE(help_window()->windowModality(), Qt::NonModal);
        QVERIFY(!QApplication::activeModalWidget());
        QTest::mouseClick(help_window()->windowHandle(), Qt::LeftButton, {},
            index_point(QStringLiteral("Setup")));
        QCOMPARE(shown_panel(), 2001);
    }
};

// The test runs inside the event loop so that quitting it, as the program
// does, is seen to delete the help window.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    HelpWindowTest test;
    int failed = 0;
    QTimer::singleShot(0, &app, [&] {
        failed = QTest::qExec(&test, argc, argv);
        QCoreApplication::quit();
    });
    app.exec();
    if (help_window()) {
        qWarning("the help window outlived the application's quit");
        return 1;
    }
    return failed;
}

#include "help_window_test.moc"
