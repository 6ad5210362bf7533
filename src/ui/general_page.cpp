#include "ui/general_page.h"

#include <limits>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/dialog_items.h"

namespace tamrix {

GeneralPage::GeneralPage(const DialogContext& context, QWidget* parent)
    : NotebookPage(context, ID_PAGE_GENERAL, parent)
{
    auto* proxyLabel = make_static(this, ID_PROXY_LABEL, "Proxy");
    auto* host = make_entry(this, ID_PROXY_HOST, PROXY_HOST_LIMIT);
    auto* portLabel = make_static(this, ID_PORT_LABEL, "Port");
    port = new QSpinBox(this);
    port->setObjectName(QString::number(ID_PROXY_PORT));
    port->setRange(0, std::numeric_limits<std::uint16_t>::max());
    port->setAlignment(Qt::AlignRight);
    enable = make_check_box(this, ID_PROXY_ENABLE, "&Enable");
    auto* userLabel = make_static(this, ID_USER_LABEL, "User name");
    auto* user = make_entry(this, ID_PROXY_USER, PROXY_USER_LIMIT);
    auto* passwordLabel = make_static(this, ID_PASSWORD_LABEL, "Password");
    auto* password = make_entry(this, ID_PROXY_PASSWORD, PROXY_PASSWORD_LIMIT);
    password->setEchoMode(QLineEdit::Password);
    auto* mailLabel = make_static(this, ID_MAIL_LABEL, "EMail address");
    auto* mail = make_entry(this, ID_MAIL_ADDRESS, MAIL_ADDRESS_LIMIT);
    interceptHttps = make_check_box(this, ID_INTERCEPT_HTTPS, "&Browse stored HTTPS sites");

    // Three columns as in the template: entries left and middle, the port right.
    auto* grid = new QGridLayout;
    grid->addWidget(proxyLabel, 0, 0);
    grid->addWidget(enable, 0, 1);
    grid->addWidget(portLabel, 0, 2);
    grid->addWidget(host, 1, 0, 1, 2);
    grid->addWidget(port, 1, 2);
    grid->addWidget(userLabel, 2, 0);
    grid->addWidget(passwordLabel, 2, 1, 1, 2);
    grid->addWidget(user, 3, 0);
    grid->addWidget(password, 3, 1, 1, 2);
    grid->addWidget(mailLabel, 4, 0);
    grid->addWidget(mail, 5, 0, 1, 3);
    grid->addWidget(interceptHttps, 6, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    add_help_row(*this, *layout, ID_GENERAL_HELP);

    fill_entry(*host, settings.proxyHost);
    enable->setChecked((settings.flags.load() & OPT_PROXY) != 0);
    port->setValue(settings.proxyPort.load());
    fill_entry(*user, settings.proxyUser);
    fill_entry(*password, settings.proxyPass);
    fill_entry(*mail, settings.mailAddress);
    interceptHttps->setChecked(settings.interceptHttps.load());
}

void GeneralPage::write_back()
{
    settings.flags.store(with_bit(settings.flags.load(), OPT_PROXY, enable->isChecked()));
    store_item_text(*this, ID_PROXY_HOST, settings.proxyHost);
    store_item_text(*this, ID_MAIL_ADDRESS, settings.mailAddress);
    store_item_text(*this, ID_PROXY_USER, settings.proxyUser);
    store_item_text(*this, ID_PROXY_PASSWORD, settings.proxyPass);
    settings.interceptHttps.store(interceptHttps->isChecked());
    // A number typed but not yet confirmed counts as well.
    port->interpretText();
    settings.proxyPort.store(static_cast<std::uint16_t>(port->value()));
}

} // namespace tamrix
