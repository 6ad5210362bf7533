// The notebook page "Logging" (1500): the event log file and which kinds of
// lines beyond the main ones it receives.
#pragma once

#include "ui/notebook_page.h"

namespace tamrix {

inline constexpr int ID_PAGE_LOGGING = 1500;
inline constexpr int ID_LOG_FILE_LABEL = 1501;
inline constexpr int ID_LOG_FILE = 1502;
inline constexpr int ID_LOG_INFO = 1503;
inline constexpr int ID_LOG_REPLIES = 1504;
inline constexpr int ID_LOG_DEBUG = 1505;
inline constexpr int ID_LOGGING_HELP = 1506;
inline constexpr int ID_LOG_CONTENTS_GROUP = 1507;

class LoggingPage : public NotebookPage {
public:
    LoggingPage(const DialogContext& context, QWidget* parent);

    // logPath, and logMask as LOG_MAIN plus the checked kinds; other bits
    // of the mask are dropped.
    void write_back() override;

private:
    QCheckBox* info = nullptr;
    QCheckBox* replies = nullptr;
    QCheckBox* debug = nullptr;
};

} // namespace tamrix
