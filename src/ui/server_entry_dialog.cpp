#include "ui/server_entry_dialog.h"

#include <optional>
#include <string>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/client_area.h"
#include "ui/dialog_items.h"
#include "ui/help_window.h"

namespace tamrix {

namespace {

constexpr int FIELD_WIDTH = 400; // room for a typical URL

QString field_text(const std::optional<std::string>& field)
{
    return field ? QString::fromStdString(*field) : QString();
}

QLineEdit* make_field(QWidget* dialog, int id, const std::optional<std::string>& value, int limit)
{
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QString::number(id));
    field->setText(field_text(value));
    field->setMaxLength(limit);
    field->setMinimumWidth(FIELD_WIDTH);
    return field;
}

} // namespace

ServerEntryDialog::ServerEntryDialog(const EntryDialogData& creation, QWidget* owner)
    : QDialog(owner)
    , creationData(creation)
{
    setObjectName(QString::number(ID_SERVER_ENTRY));
    setWindowTitle(QStringLiteral("Server"));

    const ServerEntry& entry = *creationData.entry;
    baseUrl = make_field(this, ID_SERVER_BASE_URL, entry.baseUrl, SERVER_BASE_URL_LIMIT);
    user = make_field(this, ID_SERVER_USER, entry.user, SERVER_USER_LIMIT);
    password = make_field(this, ID_SERVER_PASSWORD, entry.password, SERVER_PASSWORD_LIMIT);
    // The stored password is shown only as mask characters; Qt also refuses
    // to copy or drag it out of a password field.
    password->setEchoMode(QLineEdit::Password);

    ok = make_button(this, ID_SERVER_ENTRY_OK, QStringLiteral("OK"));
    ok->setDefault(true);
    cancel = make_button(this, ID_SERVER_ENTRY_CANCEL, QStringLiteral("Cancel"));
    help = make_button(this, ID_SERVER_ENTRY_HELP, QStringLiteral("Help"));
    help->setAutoDefault(false);
    help->setFocusPolicy(Qt::NoFocus); // a click leaves the focus where it was

    connect(ok, &QPushButton::clicked, this, &ServerEntryDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &ServerEntryDialog::reject);
    connect(help, &QPushButton::clicked, this, [this] { show_help_for(help); });
    for (QLineEdit* field : { baseUrl, user, password })
        connect(field, &QLineEdit::textChanged, this, &ServerEntryDialog::update_ok_button);

    auto* fields = new QVBoxLayout;
    fields->addWidget(make_label(this, ID_SERVER_BASE_URL_LABEL, QStringLiteral("Base URL")));
    fields->addWidget(baseUrl);
    fields->addWidget(make_label(this, ID_SERVER_USER_LABEL, QStringLiteral("User name")));
    fields->addWidget(user);
    fields->addWidget(make_label(this, ID_SERVER_PASSWORD_LABEL, QStringLiteral("Password")));
    fields->addWidget(password);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    update_ok_button();
    adjustSize();
    if (owner)
        center_on_owner(*this, *owner);
}

void ServerEntryDialog::update_ok_button()
{
    ok->setEnabled(
        !baseUrl->text().isEmpty() && !user->text().isEmpty() && !password->text().isEmpty());
}

void ServerEntryDialog::accept()
{
    // Every entry made or changed here has all three strings.
    if (!ok->isEnabled())
        return;
    ServerEntry& entry = *creationData.entry;
    store_item_text(*this, ID_SERVER_BASE_URL, entry.baseUrl);
    store_item_text(*this, ID_SERVER_USER, entry.user);
    store_item_text(*this, ID_SERVER_PASSWORD, entry.password);
    done(ENTRY_RESULT_OK);
}

void ServerEntryDialog::reject()
{
    done(ENTRY_RESULT_CANCEL);
}

} // namespace tamrix
