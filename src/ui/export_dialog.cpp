#include "ui/export_dialog.h"

#include <utility>

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/client_area.h"
#include "ui/dialog_items.h"

namespace tamrix {

namespace {

constexpr int FIELD_WIDTH = 360;
constexpr int LIST_HEIGHT = 160;

} // namespace

QString default_export_destination(const std::string& dataFolder)
{
    // QDir("") is the current folder; cleanPath drops a trailing separator,
    // which would put the export inside the data folder.
    const QString folder = QDir::cleanPath(QDir(QString::fromStdString(dataFolder)).absolutePath());
    return folder + QStringLiteral("-export");
}

int run_export_dialog(QWidget* owner, const Settings& settings, const ExportTeller& tell)
{
    ExportDialogData data;
    if (const auto path = settings.dataPath.get())
        data.dataFolder = *path;
    data.tell = tell;
    ExportDialog dialog(std::move(data), owner);
    return dialog.exec();
}

ExportDialog::ExportDialog(ExportDialogData creation, QWidget* owner)
    : QDialog(owner)
    , creationData(std::move(creation))
    , hosts(stored_hosts(creationData.dataFolder))
{
    setObjectName(QString::number(ID_EXPORT));
    setWindowTitle(QStringLiteral("Export"));

    destination = new QLineEdit(default_export_destination(creationData.dataFolder), this);
    destination->setObjectName(QString::number(ID_EXPORT_DESTINATION));
    destination->setMinimumWidth(FIELD_WIDTH);
    browse = make_button(this, ID_EXPORT_BROWSE, QStringLiteral("&Browse..."));
    browse->setAutoDefault(false);

    hostList = new QListWidget(this);
    hostList->setObjectName(QString::number(ID_EXPORT_HOSTS));
    hostList->setMinimumHeight(LIST_HEIGHT);
    for (const std::string& host : hosts) {
        auto* item = new QListWidgetItem(QString::fromStdString(host), hostList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }

    start = make_button(this, ID_EXPORT_START, QStringLiteral("&Export"));
    start->setDefault(true);
    cancel = make_button(this, ID_EXPORT_CANCEL, QStringLiteral("Cancel"));

    connect(start, &QPushButton::clicked, this, &ExportDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &ExportDialog::reject);
    connect(browse, &QPushButton::clicked, this, &ExportDialog::choose_folder);
    connect(destination, &QLineEdit::textChanged, this, &ExportDialog::update_export_button);
    connect(hostList, &QListWidget::itemChanged, this, &ExportDialog::update_export_button);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(destination);
    folderRow->addWidget(browse);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start);
    buttons->addWidget(cancel);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(make_label(
        this, ID_EXPORT_DESTINATION_LABEL, QStringLiteral("Export the stored copies to:")));
    layout->addLayout(folderRow);
    layout->addWidget(make_label(this, ID_EXPORT_HOSTS_LABEL, QStringLiteral("Hosts:")));
    layout->addWidget(hostList);
    layout->addLayout(buttons);

    update_export_button();
    adjustSize();
    if (owner)
        center_on_owner(*this, *owner);
}

std::vector<std::string> ExportDialog::chosen_hosts() const
{
    std::vector<std::string> chosen;
    for (int row = 0; row < hostList->count(); ++row) {
        if (hostList->item(row)->checkState() == Qt::Checked)
            chosen.push_back(hosts[static_cast<std::size_t>(row)]);
    }
    // An empty list asks for every stored host, also one stored meanwhile.
    if (chosen.size() == hosts.size())
        chosen.clear();
    return chosen;
}

void ExportDialog::update_export_button()
{
    bool anyChecked = false;
    for (int row = 0; row < hostList->count() && !anyChecked; ++row)
        anyChecked = hostList->item(row)->checkState() == Qt::Checked;
    start->setEnabled(anyChecked && !destination->text().isEmpty());
}

void ExportDialog::choose_folder()
{
    const QString folder
        = QFileDialog::getExistingDirectory(this, QStringLiteral("Export to"), destination->text());
    if (!folder.isEmpty())
        destination->setText(folder);
}

void ExportDialog::tell(const ExportMessage& message)
{
    if (creationData.tell) {
        creationData.tell(message);
        return;
    }
    show_export_message(this, message);
}

void ExportDialog::accept()
{
    if (!start->isEnabled())
        return;
    const std::string target = destination->text().toStdString();
    const std::string refusal = export_refusal(creationData.dataFolder, target);
    if (!refusal.empty()) {
        ExportMessage message;
        message.warning = true;
        message.text = QString::fromStdString(refusal);
        tell(message);
        return;
    }

    ExportRequest request;
    request.dataFolder = creationData.dataFolder;
    request.destination = target;
    request.hosts = chosen_hosts();
    const ExportOutcome outcome
        = run_export_with_progress(this, std::move(request), creationData.engine);
    if (outcome.interrupted) {
        done(QDialog::Rejected);
        return;
    }
    tell(export_message(outcome, target));
    if (!outcome.summary.refusal.empty())
        return;
    done(QDialog::Accepted);
}

} // namespace tamrix
