#include "ui/logging_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "base/event_log.h"
#include "ui/dialog_items.h"
#include "ui/paths_page.h"

namespace tamrix {

LoggingPage::LoggingPage(const DialogContext& context, QWidget* parent)
    : NotebookPage(context, ID_PAGE_LOGGING, parent)
{
    auto* label = make_static(this, ID_LOG_FILE_LABEL, "Log file");
    auto* path = make_entry(this, ID_LOG_FILE, PATH_TEXT_LIMIT);
    auto* group = make_group_box(this, ID_LOG_CONTENTS_GROUP, "Contents");
    info = make_check_box(group, ID_LOG_INFO, "&Additional information");
    replies = make_check_box(group, ID_LOG_REPLIES, "&Server replies");
    debug = make_check_box(group, ID_LOG_DEBUG, "&Debug messages");

    auto* boxes = new QVBoxLayout(group);
    boxes->addWidget(info);
    boxes->addWidget(replies);
    boxes->addWidget(debug);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(path);
    layout->addWidget(group);
    add_help_row(*this, *layout, ID_LOGGING_HELP);

    fill_entry(*path, settings.logPath);
    const std::uint32_t mask = settings.logMask.load();
    info->setChecked((mask & LOG_INFO) != 0);
    replies->setChecked((mask & LOG_REPLIES) != 0);
    debug->setChecked((mask & LOG_DEBUG) != 0);
}

void LoggingPage::write_back()
{
    store_item_text(*this, ID_LOG_FILE, settings.logPath);
    std::uint32_t mask = LOG_MAIN;
    mask = with_bit(mask, LOG_INFO, info->isChecked());
    mask = with_bit(mask, LOG_REPLIES, replies->isChecked());
    mask = with_bit(mask, LOG_DEBUG, debug->isChecked());
    settings.logMask.store(mask);
}

} // namespace tamrix
