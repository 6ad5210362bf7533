// The "Export" dialog (1900): the folder the stored copies are exported to
// and the stored hosts to export, each checked at first. "Export" checks the
// folder, runs the export with its progress dialog and tells how it ended.
#pragma once

#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "export/site_export.h"
#include "settings/settings.h"
#include "ui/export_message.h"
#include "ui/export_progress.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace tamrix {

inline constexpr int ID_EXPORT = 1900;
inline constexpr int ID_EXPORT_DESTINATION_LABEL = 1901;
inline constexpr int ID_EXPORT_DESTINATION = 1902;
inline constexpr int ID_EXPORT_BROWSE = 1903;
inline constexpr int ID_EXPORT_HOSTS_LABEL = 1904;
inline constexpr int ID_EXPORT_HOSTS = 1905;
inline constexpr int ID_EXPORT_START = 1;
inline constexpr int ID_EXPORT_CANCEL = 2;

// What the dialog works with; tests give an engine and a teller of their own.
struct ExportDialogData {
    std::string dataFolder; // Settings::dataPath; empty: the current folder
    ExportEngine engine = export_site;
    ExportTeller tell; // empty: message boxes over the dialog
};

// The destination offered first: the data folder's absolute path (the
// current folder's for an empty one) with "-export" appended, so that the
// export lands beside the data folder, never inside it.
QString default_export_destination(const std::string& dataFolder);

// Runs dialog 1900 modally over owner (may be null) on settings.dataPath,
// telling the messages through tell (empty: message boxes). GUI thread;
// a run may be active meanwhile. Returns the dialog's result, which callers
// ignore.
int run_export_dialog(QWidget* owner, const Settings& settings, const ExportTeller& tell);

class ExportDialog : public QDialog {
    Q_OBJECT

public:
    // Lists stored_hosts(creation.dataFolder), all checked, and offers the
    // default destination; centred on owner when one is given.
    explicit ExportDialog(ExportDialogData creation, QWidget* owner = nullptr);

    // "Export": a destination that export_refusal refuses is told as a
    // warning and the dialog stays; else the export runs and its end is
    // told. The dialog stays after a refusal in the summary too (nothing was
    // written), and closes otherwise; it closes without a word when the
    // program ends during the export. Ignored while "Export" is disabled.
    void accept() override;

    // The hosts for the request: empty when every listed host is checked.
    std::vector<std::string> chosen_hosts() const;

    QLineEdit* destination_field() const { return destination; }

    QListWidget* host_list() const { return hostList; }

    QPushButton* browse_button() const { return browse; }

    QPushButton* export_button() const { return start; }

    QPushButton* cancel_button() const { return cancel; }

private:
    void choose_folder();
    // "Export" is enabled exactly when the destination holds a character
    // and at least one host is checked.
    void update_export_button();
    void tell(const ExportMessage& message);

    ExportDialogData creationData;
    std::vector<std::string> hosts; // row i of the list shows hosts[i]
    QLineEdit* destination = nullptr;
    QListWidget* hostList = nullptr;
    QPushButton* browse = nullptr;
    QPushButton* start = nullptr;
    QPushButton* cancel = nullptr;
};

} // namespace tamrix
