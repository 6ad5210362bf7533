// The notebook page "Paths" (1200): the folder that retrieved data goes to.
#pragma once

#include "ui/notebook_page.h"

namespace tamrix {

inline constexpr int ID_PAGE_PATHS = 1200;
inline constexpr int ID_DATA_PATH_LABEL = 1201;
inline constexpr int ID_DATA_PATH = 1202;
inline constexpr int ID_PATHS_HELP = 1205;

inline constexpr int PATH_TEXT_LIMIT = 760;

class PathsPage : public NotebookPage {
public:
    PathsPage(const DialogContext& context, QWidget* parent);

    // dataPath.
    void write_back() override;
};

} // namespace tamrix
