// The notebook page "General" (1100): the proxy to retrieve through, its
// credentials, the e-mail address sent as From, and whether the local proxy
// serves stored HTTPS sites itself.
#pragma once

#include "ui/notebook_page.h"

class QSpinBox;

namespace tamrix {

inline constexpr int ID_PAGE_GENERAL = 1100;
inline constexpr int ID_PROXY_LABEL = 1101;
inline constexpr int ID_PROXY_HOST = 1102;
inline constexpr int ID_PROXY_ENABLE = 1103;
inline constexpr int ID_MAIL_LABEL = 1104;
inline constexpr int ID_MAIL_ADDRESS = 1105;
inline constexpr int ID_PROXY_PORT = 1106;
inline constexpr int ID_PORT_LABEL = 1107;
inline constexpr int ID_GENERAL_HELP = 1108;
inline constexpr int ID_USER_LABEL = 1109;
inline constexpr int ID_PROXY_USER = 1110;
inline constexpr int ID_PASSWORD_LABEL = 1111;
inline constexpr int ID_PROXY_PASSWORD = 1112;
inline constexpr int ID_INTERCEPT_HTTPS = 1113;

inline constexpr int PROXY_HOST_LIMIT = 500;
inline constexpr int PROXY_USER_LIMIT = 50;
inline constexpr int PROXY_PASSWORD_LIMIT = 30;
inline constexpr int MAIL_ADDRESS_LIMIT = 150;

class GeneralPage : public NotebookPage {
public:
    GeneralPage(const DialogContext& context, QWidget* parent);

    // OPT_PROXY, proxyHost, mailAddress, proxyUser, proxyPass, proxyPort,
    // interceptHttps.
    void write_back() override;

private:
    QCheckBox* enable = nullptr;
    QCheckBox* interceptHttps = nullptr;
    QSpinBox* port = nullptr;
};

} // namespace tamrix
