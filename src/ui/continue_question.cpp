#include "ui/continue_question.h"

#include <QMessageBox>
#include <QPushButton>

#include "retrieval/run.h"

namespace tamrix {

QString continue_question(const std::string& url, const JournalProgress& progress)
{
    return QStringLiteral("Continue the interrupted run of %1 (%2 of %3 done)?")
        .arg(QString::fromStdString(url))
        .arg(progress.done)
        .arg(progress.entries);
}

std::optional<JournalChoice> ask_to_continue(
    QWidget* parent, const std::string& url, const JournalProgress& progress)
{
    QMessageBox box(QMessageBox::Question, parent ? parent->windowTitle() : QString(),
        continue_question(url, progress), QMessageBox::NoButton, parent);
    QPushButton* continuing = box.addButton(QStringLiteral("&Continue"), QMessageBox::AcceptRole);
    QPushButton* afresh
        = box.addButton(QStringLiteral("Start &afresh"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(continuing);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == continuing)
        return JournalChoice::CONTINUE;
    if (box.clickedButton() == afresh)
        return JournalChoice::AFRESH;
    return std::nullopt;
}

std::optional<JournalChoice> choose_journal(
    const Settings& settings, const std::string& url, const ContinueAsker& ask)
{
    if (settings.continueRuns.load())
        return JournalChoice::BY_SETTINGS;
    const std::optional<JournalContents> contents = journal_to_continue(settings, url);
    if (!contents)
        return JournalChoice::BY_SETTINGS;
    const JournalProgress progress = journal_progress(*contents);
    if (progress.done == 0)
        return JournalChoice::BY_SETTINGS;
    return ask(url, progress);
}

} // namespace tamrix
