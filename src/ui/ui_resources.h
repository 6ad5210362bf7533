// The window's resources compiled into the program: the icons (":/icons/
// 100.svg" to ":/icons/104.svg") and the help panels (":/help/2000.html" to
// ":/help/2011.html").
#pragma once

#include <array>

#include <QIcon>

#include "ui/url_list_model.h"

namespace tamrix {

// Makes the resources of this static library known to Qt; once is enough,
// more calls do no harm.
void load_ui_resources();

// Icon 100, the program's.
QIcon program_icon();

// The pictures of the URL list's rows, indexed by RecordIcon (NONE empty).
std::array<QIcon, 5> record_icons();

} // namespace tamrix
