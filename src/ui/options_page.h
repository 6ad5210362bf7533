// The notebook page "Options" (1300): which inline items and page parts a
// run retrieves besides pages, whether it asks only for modified items, how
// many fetches it keeps in flight, whether it keeps its connections, how long
// it waits between requests to one server, and whether it continues an
// interrupted run.
#pragma once

#include "ui/notebook_page.h"

class QLineEdit;
class QSpinBox;

namespace tamrix {

inline constexpr int ID_PAGE_OPTIONS = 1300;
inline constexpr int ID_RETRIEVED_DATA_GROUP = 1301;
inline constexpr int ID_IMAGES = 1303;
inline constexpr int ID_MODIFIED_ONLY = 1305;
inline constexpr int ID_OPTIONS_HELP = 1307;
inline constexpr int ID_IMAGES_OTHER_SERVERS = 1313;
inline constexpr int ID_APPLETS = 1315;
inline constexpr int ID_APPLETS_OTHER_SERVERS = 1316;
inline constexpr int ID_CONNECTIONS = 1317;
inline constexpr int ID_CONNECTIONS_LABEL = 1318;
inline constexpr int ID_PAGE_PARTS = 1319;
inline constexpr int ID_KEEP_ALIVE = 1320;
inline constexpr int ID_CONTINUE_RUNS = 1321;
inline constexpr int ID_WAIT = 1322;
inline constexpr int ID_WAIT_LABEL = 1323;

class OptionsPage : public NotebookPage {
public:
    OptionsPage(const DialogContext& context, QWidget* parent);

    // The six bits by their boxes (a disabled box is unchecked, so its bit
    // is cleared), then connections from its spin box, keepAlive and
    // continueRuns from their boxes, and waitMillis from its entry unless
    // parse_wait_seconds refuses the text, which keeps the old wait. Other
    // bits stay.
    void write_back() override;

private:
    QCheckBox* images = nullptr;
    QCheckBox* imagesOtherServers = nullptr;
    QCheckBox* pageParts = nullptr;
    QCheckBox* applets = nullptr;
    QCheckBox* appletsOtherServers = nullptr;
    QCheckBox* modifiedOnly = nullptr;
    QSpinBox* connections = nullptr;
    QCheckBox* keepAlive = nullptr;
    QLineEdit* wait = nullptr;
    QCheckBox* continueRuns = nullptr;
};

} // namespace tamrix
