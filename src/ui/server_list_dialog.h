// The "Server settings" dialog (1600): the base URLs of Settings::servers in
// a list, with buttons to add, change and delete entries. Every change
// reaches Settings at once; "Close" only dismisses the dialog.
#pragma once

#include <QDialog>

#include "settings/settings.h"
#include "ui/dialog_context.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace tamrix {

inline constexpr int ID_SERVER_LIST = 1600;
inline constexpr int ID_SERVER_LIST_BOX = 1601;
inline constexpr int ID_SERVER_NEW = 1602;
inline constexpr int ID_SERVER_CHANGE = 1603;
inline constexpr int ID_SERVER_DELETE = 1604;
inline constexpr int ID_SERVER_LIST_HELP = 1605;
inline constexpr int ID_SERVER_LIST_CLOSE = 2;

// Runs dialog 1600 modally over owner (may be null) on settings.servers.
// Main thread only, while no run is active. Returns the dialog's result,
// which callers ignore.
int run_server_list(QWidget* owner, Settings& settings);

class ServerListDialog : public QDialog {
    Q_OBJECT

public:
    // context.settings must not be null and must outlive the dialog. Fills
    // the list and selects its first item; centred on owner when given.
    ServerListDialog(const DialogContext& context, QWidget* owner = nullptr);

    // Refills the list box from servers, sorted by base URL; enables
    // "Change..." and "Delete" and selects the first item when there is any.
    void fill_server_list();
    // "New...": runs dialog 1700 on a new entry, which goes to the front of
    // servers on "OK". Entries with the same base URL may coexist.
    void new_server();
    // "Change...": runs dialog 1700 on the selected entry; on "OK" the item
    // shows the new base URL but keeps its place. No selection: nothing.
    void change_selected_server();
    // "Delete": removes the selected entry at once, without confirmation,
    // and leaves nothing selected. No selection: nothing.
    void delete_selected_server();

    QListWidget* list_box() const { return list; }

    QPushButton* close_button() const { return close; }

    QPushButton* new_button() const { return add; }

    QPushButton* change_button() const { return change; }

    QPushButton* delete_button() const { return remove; }

    QPushButton* help_button() const { return help; }

protected:
    // Enter on the list edits the selected entry instead of closing.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void insert_sorted(ServerEntry& entry);
    QListWidgetItem* first_selected_item() const;
    void enable_entry_buttons(bool enable);

    DialogContext context;
    QListWidget* list = nullptr;
    QPushButton* close = nullptr;
    QPushButton* add = nullptr;
    QPushButton* change = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* help = nullptr;
};

} // namespace tamrix
