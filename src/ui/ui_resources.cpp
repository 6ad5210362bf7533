#include "ui/ui_resources.h"

#include <QString>

// Outside any namespace, as Qt's resource initialiser must be named.
static void init_compiled_resources()
{
    Q_INIT_RESOURCE(resources);
}

namespace tamrix {

void load_ui_resources()
{
    static const bool loaded = [] {
        init_compiled_resources();
        return true;
    }();
    (void)loaded;
}

QIcon program_icon()
{
    load_ui_resources();
    return QIcon(QStringLiteral(":/icons/100.svg"));
}

std::array<QIcon, 5> record_icons()
{
    load_ui_resources();
    std::array<QIcon, 5> icons;
    icons[static_cast<std::size_t>(RecordIcon::IN_WORK)] = QIcon(QStringLiteral(":/icons/101.svg"));
    icons[static_cast<std::size_t>(RecordIcon::SKIPPED)] = QIcon(QStringLiteral(":/icons/102.svg"));
    icons[static_cast<std::size_t>(RecordIcon::DONE)] = QIcon(QStringLiteral(":/icons/103.svg"));
    icons[static_cast<std::size_t>(RecordIcon::FAILED)] = QIcon(QStringLiteral(":/icons/104.svg"));
    return icons;
}

} // namespace tamrix
