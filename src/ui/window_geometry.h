// The main window's stored position (Settings::windowPos) read as a frame
// rectangle and state, and written back from them. Pure: no widget involved.
#pragma once

#include <optional>

#include <QRect>

#include "settings/settings.h"

namespace tamrix {

// Where a restored frame goes and how it is shown.
struct WindowPlacement {
    // The normal rectangle; none when nothing was saved yet (x, y, width and
    // height all 0): the system places the frame at its first size, shown
    // normally whatever the flags say.
    std::optional<QRect> normal;
    bool minimised = false;
    bool maximised = false; // with minimised: restored from the icon, it is maximised
};

// The figures are taken as they are, off-screen, negative, empty and huge
// ones included: the window system decides what becomes of them. An edge
// beyond the range of int wraps around, as 32-bit arithmetic gives it.
WindowPlacement window_placement(const WindowPos& pos);

// Stores in pos what a frame in state leaves: the minimised and maximised
// flags (other flags are cleared), and the normal rectangle (the frame's own
// one when it is neither, or when the window system gives no valid normal
// rectangle). The words the window does not use are left as they are. What
// window_placement made of any stored figures is stored as those figures.
void store_window_pos(
    WindowPos& pos, Qt::WindowStates state, const QRect& normalGeometry, const QRect& geometry);

} // namespace tamrix
