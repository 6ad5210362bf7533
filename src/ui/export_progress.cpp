#include "ui/export_progress.h"

#include <atomic>
#include <climits>
#include <thread>

#include <QCloseEvent>
#include <QProgressDialog>
#include <QPushButton>

namespace tamrix {

namespace {

int clamp_to_int(std::size_t value)
{
    return value > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// Unlike a plain progress dialog, which hides at Cancel, this one stays
// until the worker has returned: the files it is writing then are still
// being finished, and the user sees that the export is ending.
class ExportProgressDialog : public QProgressDialog {
public:
    ExportProgressDialog(QWidget* owner, std::atomic<bool>& cancelFlag)
        : QProgressDialog(owner)
        , cancel(cancelFlag)
    {
        setObjectName(QString::number(ID_EXPORT_PROGRESS));
        setWindowTitle(owner ? owner->windowTitle() : QString());
        setLabelText(QString::fromLatin1(EXPORT_PROGRESS_TEXT));
        cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
        cancelButton->setObjectName(QString::number(ID_EXPORT_PROGRESS_CANCEL));
        setCancelButton(cancelButton);
        // Busy until the engine has counted the files.
        setRange(0, 0);
        setAutoReset(false);
        setAutoClose(false);
        // The default connection to cancel() would hide the dialog at once.
        disconnect(this, &QProgressDialog::canceled, this, nullptr);
        connect(this, &QProgressDialog::canceled, this, [this] { request_cancel(); });
    }

    void show_started(std::size_t files)
    {
        setRange(0, clamp_to_int(files));
        setValue(0);
    }

    void show_progress(std::size_t done, std::size_t total)
    {
        if (maximum() != clamp_to_int(total))
            setMaximum(clamp_to_int(total));
        setValue(clamp_to_int(done));
    }

    // The worker's last word, after the engine returned.
    void finish()
    {
        workerEnded = true;
        done(QDialog::Accepted);
    }

    bool worker_ended() const { return workerEnded; }

    // Esc: the same as Cancel, and the dialog stays.
    void reject() override { request_cancel(); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        request_cancel();
    }

private:
    void request_cancel()
    {
        if (cancel.exchange(true))
            return;
        cancelButton->setEnabled(false);
        setLabelText(QString::fromLatin1(EXPORT_CANCELLING_TEXT));
    }

    std::atomic<bool>& cancel;
    QPushButton* cancelButton = nullptr;
    bool workerEnded = false;
};

// Called on the worker thread. The figures go to the dialog as queued calls,
// which the dialog drops if it is gone; the failure lines stay with the
// worker and are read only after it has been joined.
class ForwardingObserver final : public ExportObserver {
public:
    ForwardingObserver(ExportProgressDialog& progressDialog, std::vector<std::string>& failureLines)
        : dialog(progressDialog)
        , failures(failureLines)
    { }

    void started(std::size_t files, std::size_t) override
    {
        QMetaObject::invokeMethod(
            &dialog, [shown = &dialog, files] { shown->show_started(files); },
            Qt::QueuedConnection);
    }

    void progress(std::size_t done, std::size_t total) override
    {
        QMetaObject::invokeMethod(
            &dialog, [shown = &dialog, done, total] { shown->show_progress(done, total); },
            Qt::QueuedConnection);
    }

    void failed(const std::string& name, const std::string& reason) override
    {
        if (failures.size() < EXPORT_FAILURE_LINES)
            failures.push_back(name + ": " + reason);
    }

private:
    ExportProgressDialog& dialog;
    std::vector<std::string>& failures;
};

} // namespace

ExportOutcome run_export_with_progress(
    QWidget* owner, ExportRequest request, const ExportEngine& engine)
{
    std::atomic<bool> cancel { false };
    request.cancel = &cancel;
    ExportOutcome outcome; // the worker's until it has been joined
    ExportProgressDialog dialog(owner, cancel);
    ForwardingObserver observer(dialog, outcome.failures);
    {
        std::jthread worker([&] {
            outcome.summary = engine(request, observer);
            QMetaObject::invokeMethod(
                &dialog, [ended = &dialog] { ended->finish(); }, Qt::QueuedConnection);
        });
        dialog.exec();
        if (!dialog.worker_ended()) {
            // The event loops were told to end: the export ends with them.
            cancel.store(true);
            outcome.interrupted = true;
        }
    } // the worker only posts to this thread, so the join cannot wait on it
    return outcome;
}

} // namespace tamrix
