// NotebookPage: what the five pages of the "Setup" notebook share. A page
// fills its controls from Settings when it is built and writes them all back
// when the notebook closes; plus the makers of the pages' controls.
#pragma once

#include <cstdint>

#include <QWidget>

#include "settings/settings.h"
#include "ui/dialog_context.h"

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tamrix {

// Runs on the GUI thread only, while no retrieval run is active; the proxy's
// threads may read Settings meanwhile, so fields are replaced, never edited.
class NotebookPage : public QWidget {
public:
    // context.settings must be set; the page edits that record in place.
    NotebookPage(const DialogContext& context, int dialogId, QWidget* parent);

    // Writes the whole content of the page into Settings, changed or not.
    virtual void write_back() = 0;

protected:
    Settings& settings;
};

// The text limit of an entry field that has none of its own (Qt's largest).
inline constexpr int NO_TEXT_LIMIT = 32767;

// Controls of a page, each named by its id and owned by parent. Texts use '&'
// for the mnemonic.
QLabel* make_static(QWidget* parent, int id, const char* text);
QLineEdit* make_entry(QWidget* parent, int id, int textLimit);
QCheckBox* make_check_box(QWidget* parent, int id, const char* text);
QRadioButton* make_radio_button(QWidget* parent, int id, const char* text);
QGroupBox* make_group_box(QWidget* parent, int id, const char* text);
// A "Help" button that shows the help of the page it sits in. It takes focus
// by keyboard only and is never a default button, so Enter does not press it.
QPushButton* make_help_button(QWidget* parent, int id);

// Shows field in entry, cut to the entry's text limit; nothing when not set.
void fill_entry(QLineEdit& entry, const SharedText& field);

// The "Help" button at the bottom left of a page.
void add_help_row(QWidget& page, QBoxLayout& layout, int helpId);

// flags with bit set or cleared.
std::uint32_t with_bit(std::uint32_t flags, std::uint32_t bit, bool on);

} // namespace tamrix
