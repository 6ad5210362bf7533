// The "Setup" dialog (1000): a notebook of five pages that edits nearly all
// of Settings. It has no OK or Cancel: whatever the pages show when it closes
// becomes the settings.
#pragma once

#include <vector>

#include <QDialog>

#include "base/non_copyable.h"
#include "settings/settings.h"
#include "ui/dialog_context.h"

class QTabWidget;

namespace tamrix {

inline constexpr int ID_SETUP_DIALOG = 1000;
inline constexpr int ID_NOTEBOOK = 1001;

// Tab texts, the string table's ids.
inline constexpr int STRING_TAB_GENERAL = 100;
inline constexpr int STRING_TAB_PATHS = 101;
inline constexpr int STRING_TAB_OPTIONS = 102;
inline constexpr int STRING_TAB_LOGGING = 103;
inline constexpr int STRING_TAB_LINKS = 104;

// The text of string stringId (100-104); empty for any other id.
QString load_tab_text(int stringId);

class NotebookPage;

// GUI thread only, and only while no retrieval run is active: the pages write
// Settings when the dialog closes (done(), whatever its result, Esc and the
// window's close button included) or, if it never closed, when it is
// destroyed. The proxy's threads may read Settings meanwhile.
class SettingsNotebook
    : public QDialog
    , private NonMovable {
public:
    // context.settings must be set and outlive the dialog. Centred on owner
    // when owner is given.
    SettingsNotebook(const DialogContext& context, QWidget* owner);
    ~SettingsNotebook() override;

    QTabWidget* notebook() const { return tabs; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    // Enter and Esc within a page do nothing: neither may close the notebook.
    void keyPressEvent(QKeyEvent* event) override;
    // Esc on the tab row closes the notebook as it closes any dialog.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void insert_notebook_page(NotebookPage* page, int tabStringId);
    void write_back_pages();

    QTabWidget* tabs = nullptr;
    std::vector<NotebookPage*> pages; // owned by tabs
    bool written = false;
};

// Runs the "Setup" dialog modally over owner and returns its result, which
// means nothing: the settings are changed either way.
int run_settings_notebook(QWidget* owner, Settings& settings);

} // namespace tamrix
