// Whether a run started in the window continues the interrupted run of its
// start URL: asked when such a run left a journal that could be continued.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "retrieval/job.h"
#include "retrieval/run_continuation.h"

class QWidget;

namespace tamrix {

// "Continue the interrupted run of <url> (N of M done)?"
QString continue_question(const std::string& url, const JournalProgress& progress);

// Shows the question with Continue, Start afresh and Cancel; nullopt for
// Cancel (or the dialog closed).
std::optional<JournalChoice> ask_to_continue(
    QWidget* parent, const std::string& url, const JournalProgress& progress);

using ContinueAsker
    = std::function<std::optional<JournalChoice>(const std::string&, const JournalProgress&)>;

// The choice for a run of url: with continueRuns on it continues without a
// question when it can (BY_SETTINGS); else, when an interrupted run of url
// left a journal with work done that the current settings could continue,
// ask decides (nullopt: the run is not started); else BY_SETTINGS, a fresh run.
std::optional<JournalChoice> choose_journal(
    const Settings& settings, const std::string& url, const ContinueAsker& ask);

} // namespace tamrix
