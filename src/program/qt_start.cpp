#include "program/qt_start.h"

#include <cerrno>
#include <cstdio>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include "program/terminal_text.h"

namespace tamrix {

namespace {

constexpr const char* RUNTIME_VARIABLE = "XDG_RUNTIME_DIR";
constexpr mode_t RUNTIME_MODE = 0700; // what Qt demands of a runtime folder
constexpr std::size_t USER_RECORD_SIZE = 16384;

// The effective user's name as Qt names its fallback folder after it; the
// number when the user has no entry.
std::string user_name()
{
    const uid_t uid = geteuid();
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(USER_RECORD_SIZE);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

bool is_private_folder(const std::string& path)
{
    struct stat info { };

    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
        && (info.st_mode & 0777) == RUNTIME_MODE;
}

void quiet_message(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtCriticalMsg && type != QtFatalMsg)
        return;
    const std::string line = terminal_safe(message.toStdString()) + '\n';
    std::fputs(line.c_str(), stderr);
}

} // namespace

void provide_runtime_folder()
{
    if (!qEnvironmentVariableIsEmpty(RUNTIME_VARIABLE))
        return;
    const std::string folder
        = QFile::encodeName(QDir::tempPath()).toStdString() + "/runtime-" + user_name();
    // An existing folder is checked below like a new one.
    if (::mkdir(folder.c_str(), RUNTIME_MODE) != 0 && errno != EEXIST)
        return;
    if (is_private_folder(folder))
        qputenv(RUNTIME_VARIABLE, QByteArray::fromStdString(folder));
}

void keep_qt_quiet()
{
    qInstallMessageHandler(quiet_message);
}

} // namespace tamrix
