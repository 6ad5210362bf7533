#include "ui/settings_notebook.h"

#include <QFont>
#include <QKeyEvent>
#include <QPalette>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/client_area.h"
#include "ui/general_page.h"
#include "ui/links_page.h"
#include "ui/logging_page.h"
#include "ui/options_page.h"
#include "ui/paths_page.h"

namespace tamrix {

namespace {

constexpr int TAB_FONT_POINTS = 8;
constexpr int NOTEBOOK_GREY = 204;

// Tabs on the right like a notebook's major tabs, grey pages, a small font.
void style_notebook(QTabWidget& notebook)
{
    notebook.setTabPosition(QTabWidget::East);
    const QColor background(NOTEBOOK_GREY, NOTEBOOK_GREY, NOTEBOOK_GREY);
    QPalette grey = notebook.palette();
    grey.setColor(QPalette::Window, background);
    grey.setColor(QPalette::Button, background);
    notebook.setPalette(grey);
    notebook.setAutoFillBackground(true);
    QFont font(QStringLiteral("Helvetica"), TAB_FONT_POINTS);
    font.setStyleHint(QFont::SansSerif);
    notebook.tabBar()->setFont(font);
}

} // namespace

QString load_tab_text(int stringId)
{
    switch (stringId) {
    case STRING_TAB_GENERAL:
        return QStringLiteral("General");
    case STRING_TAB_PATHS:
        return QStringLiteral("Paths");
    case STRING_TAB_OPTIONS:
        return QStringLiteral("Options");
    case STRING_TAB_LOGGING:
        return QStringLiteral("Logging");
    case STRING_TAB_LINKS:
        return QStringLiteral("Links");
    default:
        return {};
    }
}

SettingsNotebook::SettingsNotebook(const DialogContext& context, QWidget* owner)
    : QDialog(owner,
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QString::number(ID_SETUP_DIALOG));
    setWindowTitle(QStringLiteral("Setup"));

    tabs = new QTabWidget(this);
    tabs->setObjectName(QString::number(ID_NOTEBOOK));
    style_notebook(*tabs);

    // Each page goes to the end, so this is also their order; "Links" is on top.
    auto* links = new LinksPage(context, tabs);
    insert_notebook_page(links, STRING_TAB_LINKS);
    insert_notebook_page(new OptionsPage(context, tabs), STRING_TAB_OPTIONS);
    insert_notebook_page(new GeneralPage(context, tabs), STRING_TAB_GENERAL);
    insert_notebook_page(new PathsPage(context, tabs), STRING_TAB_PATHS);
    insert_notebook_page(new LoggingPage(context, tabs), STRING_TAB_LOGGING);
    tabs->setCurrentIndex(0);
    links->focus_first_control();
    tabs->tabBar()->installEventFilter(this);

    // The notebook fills the whole dialog.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs);
    adjustSize();
    if (owner)
        center_on_owner(*this, *owner);
}

SettingsNotebook::~SettingsNotebook()
{
    // Destroyed without having been closed: the pages still write back.
    write_back_pages();
}

void SettingsNotebook::insert_notebook_page(NotebookPage* page, int tabStringId)
{
    tabs->addTab(page, load_tab_text(tabStringId));
    pages.push_back(page);
}

void SettingsNotebook::write_back_pages()
{
    if (written)
        return;
    written = true;
    for (NotebookPage* page : pages)
        page->write_back();
}

void SettingsNotebook::done(int result)
{
    write_back_pages();
    QDialog::done(result);
}

void SettingsNotebook::showEvent(QShowEvent* event)
{
    written = false; // shown again: the next close writes again
    QDialog::showEvent(event);
}

void SettingsNotebook::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape
        || event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool SettingsNotebook::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tabs->tabBar() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Cancel)) {
            key->accept();
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

int run_settings_notebook(QWidget* owner, Settings& settings)
{
    DialogContext context;
    context.settings = &settings;
    SettingsNotebook dialog(context, owner);
    return dialog.exec();
}

} // namespace tamrix
