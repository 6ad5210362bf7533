// The "Server" dialog (1700): edits the base URL, user name and password of
// one ServerEntry. "OK" stays disabled while any of the three fields is empty.
#pragma once

#include <cstdint>

#include <QDialog>

#include "settings/settings.h"

class QLineEdit;
class QPushButton;

namespace tamrix {

inline constexpr int ID_SERVER_ENTRY = 1700;
inline constexpr int ID_SERVER_BASE_URL_LABEL = 1701;
inline constexpr int ID_SERVER_BASE_URL = 1702;
inline constexpr int ID_SERVER_USER_LABEL = 1703;
inline constexpr int ID_SERVER_USER = 1704;
inline constexpr int ID_SERVER_PASSWORD_LABEL = 1705;
inline constexpr int ID_SERVER_PASSWORD = 1706;
inline constexpr int ID_SERVER_ENTRY_HELP = 1707;
inline constexpr int ID_SERVER_ENTRY_OK = 1;
inline constexpr int ID_SERVER_ENTRY_CANCEL = 2;

inline constexpr int SERVER_BASE_URL_LIMIT = 500;
inline constexpr int SERVER_USER_LIMIT = 50;
inline constexpr int SERVER_PASSWORD_LIMIT = 30;

// What exec() returns: OK when the entry was changed, else CANCEL (also for
// Esc and the window's close box).
inline constexpr int ENTRY_RESULT_OK = 1;
inline constexpr int ENTRY_RESULT_CANCEL = 2;

// The creation record of the dialog.
struct EntryDialogData {
    std::uint16_t size = sizeof(EntryDialogData);
    ServerEntry* entry = nullptr; // edited in place on "OK"; must outlive the dialog
};

class ServerEntryDialog : public QDialog {
    Q_OBJECT

public:
    // Shows the entry's texts (empty where not set) and is centred on owner
    // when one is given. creation.entry must not be null.
    ServerEntryDialog(const EntryDialogData& creation, QWidget* owner = nullptr);

    // Stores the three texts into the entry (an empty text would leave its
    // field not set) and closes with ENTRY_RESULT_OK. Ignored while "OK" is
    // disabled, so the entry always gets all three strings.
    void accept() override;
    // Closes with ENTRY_RESULT_CANCEL; the entry is unchanged.
    void reject() override;

    QLineEdit* base_url_field() const { return baseUrl; }

    QLineEdit* user_field() const { return user; }

    QLineEdit* password_field() const { return password; }

    QPushButton* ok_button() const { return ok; }

    QPushButton* cancel_button() const { return cancel; }

    QPushButton* help_button() const { return help; }

private:
    // "OK" is enabled exactly when all three fields hold a character.
    void update_ok_button();

    EntryDialogData creationData;
    QLineEdit* baseUrl = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* help = nullptr;
};

} // namespace tamrix
