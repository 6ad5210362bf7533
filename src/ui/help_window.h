// The help window: shows the help panels compiled into the program, one
// window for the program, with links between the panels. F1 anywhere and the
// dialogs' "Help" buttons open the panel the help tables give. GUI thread only.
#pragma once

class QApplication;
class QWidget;

namespace tamrix {

// Shows panel (FIRST_HELP_PANEL..LAST_HELP_PANEL) in the help window, which
// is created on first use and raised on every call. An unknown panel shows
// the main window's panel.
void show_help_panel(int panel);

// Shows the panel for widget: the nearest of widget and its parents whose
// object name is an id with a panel of its own within widget's top-level
// window (named by its id), else that window's panel. A window without help
// shows the main window's panel.
void show_help_for(const QWidget* widget);

// F1 in any window of app opens the help for the focused widget, or for the
// highlighted item of an open menu.
void install_help(QApplication& app);

// The help window (object name "help"), or nullptr before the first panel is
// shown and after the application has quit, when it is deleted.
QWidget* help_window();

} // namespace tamrix
