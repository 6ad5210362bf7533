// The main window's client area: the URL entry field with its history, the
// buttons "Start!", "Stop" and "Skip", the URL list view and the status line.
// Every control carries its id as object name ("200", "201" ...).
#pragma once

#include <QWidget>

#include "retrieval/job.h"
#include "settings/settings.h"
#include "ui/url_list_model.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeView;

namespace tamrix {

// Control ids, also their object names.
inline constexpr int ID_URL_ENTRY = 200;
inline constexpr int ID_START = 201;
inline constexpr int ID_URL_LIST = 202;
inline constexpr int ID_STOP = 203;
inline constexpr int ID_STATUS_LINE = 204;
inline constexpr int ID_SKIP = 205;

// Geometry of the controls, in pixels.
inline constexpr int STATUS_LINE_HEIGHT = 40;
inline constexpr int ENTRY_ROW_TOP = 5;
inline constexpr int ENTRY_ROW_HEIGHT = 30;
inline constexpr int BUTTON_WIDTH = 60;
inline constexpr int BUTTON_STEP = 65; // width and gap
inline constexpr int ENTRY_RIGHT_GAP = 200; // room for the buttons
inline constexpr int LIST_TOP = 45;
inline constexpr int URL_TEXT_LIMIT = 500;
inline constexpr int ICON_COLUMN_WIDTH = 20;

class ClientArea : public QWidget {
public:
    ClientArea(Settings& settings, QWidget* parent = nullptr);

    // Moves and sizes the five controls for a client of width by height.
    void layout_client_controls(int width, int height);

    // Refills the drop-down list from the URL history.
    void show_url_history();

    // The run's counters on the status line.
    void show_statistics(const RunStatistics& statistics);

    // Where the list view's split stands: the right edge of the URL column.
    int split_position() const;

    UrlListModel& records() { return model; }

    QComboBox* url_entry() const { return entry; }

    QPushButton* start_button() const { return start; }

    QPushButton* stop_button() const { return stop; }

    QPushButton* skip_button() const { return skip; }

    QTreeView* url_list() const { return list; }

    QLabel* status_line() const { return status; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Settings& settings;
    UrlListModel model;
    QLabel* status = nullptr;
    QComboBox* entry = nullptr;
    QPushButton* start = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* skip = nullptr;
    QTreeView* list = nullptr;
};

// Moves dialog (not sizing it) so that its centre lies on the centre of its
// owner's rectangle on the screen; divisions truncate toward zero.
void center_on_owner(QWidget& dialog, const QWidget& owner);

} // namespace tamrix
