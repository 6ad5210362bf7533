#include "ui/help_window.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/help_table.h"
#include "ui/ui_resources.h"

namespace tamrix {

namespace {

constexpr int INDEX_COLUMNS = 3; // id, file, title

QUrl panel_url(int panel)
{
    return QUrl(QStringLiteral("qrc:/help/%1.html").arg(panel));
}

// The panel a help URL shows ("qrc:/help/2004.html#x" is 2004), 0 for any
// other URL.
int panel_of(const QUrl& url)
{
    const QString name = url.fileName();
    if (!name.endsWith(QLatin1String(".html")))
        return 0;
    bool ok = false;
    const int panel = name.chopped(5).toInt(&ok);
    return ok && panel >= FIRST_HELP_PANEL && panel <= LAST_HELP_PANEL ? panel : 0;
}

// An object name that is an id, else 0.
int id_of(const QObject* object)
{
    bool ok = false;
    const int id = object->objectName().toInt(&ok);
    return ok && id > 0 ? id : 0;
}

// The one help window: contents list on the left, the panel on the right,
// back and forward above. Links lead only to other panels; anything else
// (a web address) is ignored rather than handed to another program.
class HelpWindow : public QWidget {
public:
    HelpWindow()
        : QWidget(nullptr, Qt::Window)
    {
        setObjectName(QStringLiteral("help"));
        setWindowTitle(QStringLiteral("Tamrix!"));
        setWindowIcon(program_icon());

        panelView = new QTextBrowser(this);
        panelView->setObjectName(QStringLiteral("help-browser"));
        panelView->setOpenLinks(false);
        panelView->setOpenExternalLinks(false);
        panelView->setSearchPaths({ QStringLiteral(":/help") });
        connect(panelView, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& link) { follow(link); });
        connect(panelView, &QTextBrowser::sourceChanged, this,
            [this](const QUrl& url) { select_in_index(url); });

        contents = new QListWidget(this);
        contents->setObjectName(QStringLiteral("help-index"));
        fill_index();
        connect(contents, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
            if (item)
                panelView->setSource(panel_url(item->data(Qt::UserRole).toInt()));
        });

        auto* tools = new QToolBar(this);
        QAction* back
            = tools->addAction(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Back"));
        back->setShortcut(QKeySequence::Back);
        back->setEnabled(false);
        connect(back, &QAction::triggered, panelView, &QTextBrowser::backward);
        connect(panelView, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
        QAction* forward = tools->addAction(
            style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Forward"));
        forward->setShortcut(QKeySequence::Forward);
        forward->setEnabled(false);
        connect(forward, &QAction::triggered, panelView, &QTextBrowser::forward);
        connect(panelView, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);

        auto* splitter = new QSplitter(this);
        splitter->addWidget(contents);
        splitter->addWidget(panelView);
        splitter->setStretchFactor(1, 1);
        splitter->setSizes({ 160, 480 });

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tools);
        layout->addWidget(splitter);
        resize(660, 480);
    }

    void show_panel(int panel)
    {
        panelView->setSource(panel_url(panel));
        present();
    }

private:
    void fill_index()
    {
        QFile file(QStringLiteral(":/help/index.txt"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return;
        const QStringList lines
            = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() != INDEX_COLUMNS)
                continue;
            bool ok = false;
            const int panel = fields[0].toInt(&ok);
            if (!ok)
                continue;
            auto* item = new QListWidgetItem(fields[2].trimmed(), contents);
            item->setData(Qt::UserRole, panel);
        }
    }

    void follow(const QUrl& link)
    {
        const QUrl target = panelView->source().resolved(link);
        if (target.scheme() != QLatin1String("qrc") || panel_of(target) == 0)
            return;
        panelView->setSource(target);
    }

    void select_in_index(const QUrl& url)
    {
        const int panel = panel_of(url);
        const QSignalBlocker quiet(contents);
        for (int row = 0; row < contents->count(); ++row) {
            if (contents->item(row)->data(Qt::UserRole).toInt() == panel) {
                contents->setCurrentRow(row);
                return;
            }
        }
        contents->setCurrentRow(-1);
    }

    // An application-modal dialog blocks every window outside it, so while
    // one is open the help window turns modal itself, above it, and returns
    // to modeless when next shown without one.
    void present()
    {
        const QWidget* modal = QApplication::activeModalWidget();
        if (modal != this) {
            const Qt::WindowModality wanted = modal ? Qt::ApplicationModal : Qt::NonModal;
            if (windowModality() != wanted) {
                hide(); // modality changes only while hidden
                setWindowModality(wanted);
            }
        }
        show();
        raise();
        activateWindow();
    }

    QTextBrowser* panelView = nullptr;
    QListWidget* contents = nullptr;
};

// Parentless, as a top-level window must be; deleted when the application
// quits, while Qt is still whole.
QPointer<HelpWindow> theHelpWindow;

HelpWindow& help_window_instance()
{
    if (!theHelpWindow) {
        load_ui_resources();
        theHelpWindow = new HelpWindow;
        QObject::connect(
            qApp, &QCoreApplication::aboutToQuit, theHelpWindow.data(), &QObject::deleteLater);
    }
    return *theHelpWindow;
}

// The window a widget belongs to for help: its top-level window, or for a
// popup (a menu, a combo box's list) the window that opened it.
const QWidget* owning_window(const QWidget* widget)
{
    const QWidget* window = widget->window();
    while (window->windowType() == Qt::Popup && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

int help_panel_for_widget(const QWidget* widget)
{
    if (!widget)
        return FIRST_HELP_PANEL;
    const QWidget* window = owning_window(widget);
    const int windowId = id_of(window);
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget()) {
        const int id = id_of(w);
        if (id == 0)
            continue;
        if (const int panel = help_item_panel(windowId, id))
            return panel;
    }
    const int panel = help_panel_for(windowId, 0);
    return panel != 0 ? panel : FIRST_HELP_PANEL;
}

// The panel for the highlighted item of an open menu: the item, else the
// submenu itself ("File" is 110), within the window the menu belongs to.
int help_panel_for_menu(const QMenu& menu)
{
    const QWidget* window = owning_window(&menu);
    const int windowId = window != &menu && id_of(window) ? id_of(window) : HELP_WINDOW_MAIN;
    int item = 0;
    if (const QAction* active = menu.activeAction())
        item = id_of(active);
    if (item == 0)
        item = id_of(menu.menuAction());
    const int panel = help_panel_for(windowId, item);
    return panel != 0 ? panel : FIRST_HELP_PANEL;
}

bool is_help_key(const QEvent& event)
{
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride)
        return false;
    const auto& key = static_cast<const QKeyEvent&>(event);
    return key.key() == Qt::Key_F1 && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Sees every key of the application; F1 shows help and goes no further.
class HelpKeyFilter : public QObject {
public:
    explicit HelpKeyFilter(QObject* owner)
        : QObject(owner)
    {
        setObjectName(QStringLiteral("help-key-filter"));
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!is_help_key(*event))
            return false;
        event->accept();
        // Taking the override keeps an F1 shortcut from firing, so the key
        // press itself arrives here.
        if (event->type() == QEvent::ShortcutOverride)
            return true;
        if (const auto* menu = qobject_cast<const QMenu*>(QApplication::activePopupWidget())) {
            show_help_panel(help_panel_for_menu(*menu));
            return true;
        }
        const QWidget* target = qobject_cast<const QWidget*>(receiver);
        if (const auto* bar = qobject_cast<const QMenuBar*>(target); bar && bar->activeAction()) {
            show_help_panel(help_panel_for(id_of(owning_window(bar)), id_of(bar->activeAction())));
            return true;
        }
        if (!target)
            target = QApplication::focusWidget();
        if (!target)
            target = QApplication::activeWindow();
        show_help_for(target);
        return true;
    }
};

} // namespace

void show_help_panel(int panel)
{
    if (panel < FIRST_HELP_PANEL || panel > LAST_HELP_PANEL)
        panel = FIRST_HELP_PANEL;
    help_window_instance().show_panel(panel);
}

void show_help_for(const QWidget* widget)
{
    show_help_panel(help_panel_for_widget(widget));
}

void install_help(QApplication& app)
{
    const QString name = QStringLiteral("help-key-filter");
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    app.installEventFilter(new HelpKeyFilter(&app));
}

QWidget* help_window()
{
    return theHelpWindow.data();
}

} // namespace tamrix
