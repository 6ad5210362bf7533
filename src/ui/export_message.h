// What the user is told about an export: the refusal before it begins and
// the sentence at its end, shown in a message box (or handed to a test).
#pragma once

#include <functional>
#include <string>

#include <QString>

#include "ui/export_progress.h"

class QWidget;

namespace tamrix {

struct ExportMessage {
    bool warning = false; // else an information
    QString text;
    QString details; // the failure lines, one a line; empty: none
};

// Shows an export's message; the default is show_export_message over the
// dialog. Tests record the messages instead. GUI thread.
using ExportTeller = std::function<void(const ExportMessage&)>;

// The end of an export to destination: a refusal as a warning, then a
// cancelled export, then failures as a warning, else the figures of
// success. The kept failure lines (and a line for those not kept) are the
// details of a cancelled or failed export.
ExportMessage export_message(const ExportOutcome& outcome, const std::string& destination);

// A modal message box over parent, titled as parent is.
void show_export_message(QWidget* parent, const ExportMessage& message);

} // namespace tamrix
