#include "ui/export_message.h"

#include <QMessageBox>
#include <QStringList>
#include <QWidget>

namespace tamrix {

namespace {

QString failure_details(const ExportOutcome& outcome)
{
    QStringList lines;
    for (const std::string& line : outcome.failures)
        lines.append(QString::fromStdString(line));
    const std::size_t failures = outcome.summary.failures;
    if (failures > outcome.failures.size())
        lines.append(QStringLiteral("... and %1 more.").arg(failures - outcome.failures.size()));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

ExportMessage export_message(const ExportOutcome& outcome, const std::string& destination)
{
    const ExportSummary& summary = outcome.summary;
    ExportMessage message;
    if (!summary.refusal.empty()) {
        message.warning = true;
        message.text = QString::fromStdString(summary.refusal);
        return message;
    }
    if (summary.cancelled) {
        message.text
            = QStringLiteral("The export was cancelled; the files exported so far are complete.");
        message.details = failure_details(outcome);
        return message;
    }
    if (summary.failures > 0) {
        message.warning = true;
        message.text = (summary.failures == 1 ? QStringLiteral("%1 file could not be exported.")
                                              : QStringLiteral("%1 files could not be exported."))
                           .arg(summary.failures);
        message.details = failure_details(outcome);
        return message;
    }
    message.text
        = (summary.files == 1 ? QStringLiteral("Exported %1 file to %2 (%3 written, %4 removed).")
                              : QStringLiteral("Exported %1 files to %2 (%3 written, %4 removed)."))
              .arg(summary.files)
              .arg(QString::fromStdString(destination))
              .arg(summary.written)
              .arg(summary.removed);
    return message;
}

void show_export_message(QWidget* parent, const ExportMessage& message)
{
    QMessageBox box(message.warning ? QMessageBox::Warning : QMessageBox::Information,
        parent ? parent->windowTitle() : QString(), message.text, QMessageBox::Ok, parent);
    if (!message.details.isEmpty())
        box.setDetailedText(message.details);
    box.exec();
}

} // namespace tamrix
