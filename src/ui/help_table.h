// The help tables: which help panel (2000-2011) belongs to a window and to
// the controls and menu items within it, by id.
#pragma once

namespace tamrix {

// Window ids the help knows (also the windows' object names).
inline constexpr int HELP_WINDOW_MAIN = 100;
inline constexpr int HELP_WINDOW_SETUP = 1000;
inline constexpr int HELP_WINDOW_PRODUCT_INFO = 1400;
inline constexpr int HELP_WINDOW_SERVER_LIST = 1600;
inline constexpr int HELP_WINDOW_SERVER = 1700;

inline constexpr int FIRST_HELP_PANEL = 2000;
inline constexpr int LAST_HELP_PANEL = 2011;

// The panel of item itemId (a control or menu item id) within window
// windowId; the window's own panel when the item has none of its own or
// itemId is 0; 0 when the window has no help.
int help_panel_for(int windowId, int itemId);

// The panel of item itemId's own row within window windowId's subtable; 0
// when the item has none (the window's panel is not used).
int help_item_panel(int windowId, int itemId);

} // namespace tamrix
