#include "ui/server_list_dialog.h"

#include <iterator>
#include <list>
#include <memory>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/client_area.h"
#include "ui/dialog_items.h"
#include "ui/help_window.h"
#include "ui/server_entry_dialog.h"

namespace tamrix {

namespace {

constexpr int LIST_WIDTH = 360;
constexpr int LIST_HEIGHT = 228;

// The item handle: the entry's address, looked up again in servers before
// use so that an item never reaches an entry that is gone.
QVariant entry_handle(ServerEntry& entry)
{
    return QVariant::fromValue(static_cast<void*>(&entry));
}

std::list<ServerEntry>::iterator find_entry(
    std::list<ServerEntry>& servers, const QListWidgetItem& item)
{
    const QVariant handle = item.data(Qt::UserRole);
    if (!handle.isValid())
        return servers.end();
    const void* address = handle.value<void*>();
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        if (static_cast<const void*>(&*it) == address)
            return it;
    }
    return servers.end();
}

QString base_url_text(const ServerEntry& entry)
{
    return entry.baseUrl ? QString::fromStdString(*entry.baseUrl) : QString();
}

} // namespace

int run_server_list(QWidget* owner, Settings& settings)
{
    DialogContext context;
    context.settings = &settings;
    ServerListDialog dialog(context, owner);
    return dialog.exec();
}

ServerListDialog::ServerListDialog(const DialogContext& dialogContext, QWidget* owner)
    : QDialog(owner)
    , context(dialogContext)
{
    setObjectName(QString::number(ID_SERVER_LIST));
    setWindowTitle(QStringLiteral("Server settings"));

    list = new QListWidget(this);
    list->setObjectName(QString::number(ID_SERVER_LIST_BOX));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMinimumSize(LIST_WIDTH, LIST_HEIGHT);
    QPalette white = list->palette();
    white.setColor(QPalette::Base, QColor(255, 255, 255));
    list->setPalette(white);
    list->installEventFilter(this);

    close = make_button(this, ID_SERVER_LIST_CLOSE, QStringLiteral("Close"));
    close->setDefault(true);
    add = make_button(this, ID_SERVER_NEW, QStringLiteral("&New..."));
    change = make_button(this, ID_SERVER_CHANGE, QStringLiteral("&Change..."));
    remove = make_button(this, ID_SERVER_DELETE, QStringLiteral("&Delete"));
    help = make_button(this, ID_SERVER_LIST_HELP, QStringLiteral("Help"));
    help->setAutoDefault(false);
    help->setFocusPolicy(Qt::NoFocus); // a click leaves the focus where it was
    enable_entry_buttons(false);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, &ServerListDialog::new_server);
    connect(change, &QPushButton::clicked, this, &ServerListDialog::change_selected_server);
    connect(remove, &QPushButton::clicked, this, &ServerListDialog::delete_selected_server);
    connect(help, &QPushButton::clicked, this, [this] { show_help_for(help); });
    // Not itemActivated: some styles activate on a single click.
    connect(list, &QListWidget::itemDoubleClicked, this, &ServerListDialog::change_selected_server);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : { close, add, change, remove, help })
        buttons->addWidget(button);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    fill_server_list();
    adjustSize();
    if (owner)
        center_on_owner(*this, *owner);
}

void ServerListDialog::fill_server_list()
{
    list->clear();
    for (ServerEntry& entry : context.settings->servers)
        insert_sorted(entry);
    if (context.settings->servers.empty())
        return;
    enable_entry_buttons(true);
    list->setCurrentRow(0);
}

void ServerListDialog::new_server()
{
    // The entry lives in a list node of its own until "OK", then moves to
    // the front of servers without being copied.
    std::list<ServerEntry> pending(1);
    EntryDialogData creation;
    creation.entry = &pending.front();
    ServerEntryDialog dialog(creation, this);
    if (dialog.exec() != ENTRY_RESULT_OK)
        return;
    std::list<ServerEntry>& servers = context.settings->servers;
    servers.splice(servers.begin(), pending);
    insert_sorted(servers.front());
    enable_entry_buttons(true);
}

void ServerListDialog::change_selected_server()
{
    QListWidgetItem* item = first_selected_item();
    if (!item)
        return;
    auto it = find_entry(context.settings->servers, *item);
    if (it == context.settings->servers.end())
        return;
    EntryDialogData creation;
    creation.entry = &*it;
    ServerEntryDialog dialog(creation, this);
    if (dialog.exec() != ENTRY_RESULT_OK)
        return;
    item->setText(base_url_text(*it));
}

void ServerListDialog::delete_selected_server()
{
    QListWidgetItem* item = first_selected_item();
    if (!item)
        return;
    std::list<ServerEntry>& servers = context.settings->servers;
    auto it = find_entry(servers, *item);
    if (it == servers.end())
        return;
    const std::unique_ptr<QListWidgetItem> taken(list->takeItem(list->row(item)));
    servers.erase(it);
    list->clearSelection();
    list->setCurrentRow(-1);
    if (servers.empty())
        enable_entry_buttons(false);
}

bool ServerListDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                change_selected_server();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ServerListDialog::insert_sorted(ServerEntry& entry)
{
    // A new item goes before the first that sorts after it, so equal base
    // URLs keep the order they came in.
    const QString text = base_url_text(entry);
    int row = 0;
    while (row < list->count()
        && QString::compare(list->item(row)->text(), text, Qt::CaseInsensitive) <= 0)
        ++row;
    list->insertItem(row, text);
    list->item(row)->setData(Qt::UserRole, entry_handle(entry));
}

QListWidgetItem* ServerListDialog::first_selected_item() const
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected())
            return list->item(row);
    }
    return nullptr;
}

void ServerListDialog::enable_entry_buttons(bool enable)
{
    change->setEnabled(enable);
    remove->setEnabled(enable);
}

} // namespace tamrix
