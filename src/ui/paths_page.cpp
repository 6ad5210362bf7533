#include "ui/paths_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/dialog_items.h"

namespace tamrix {

PathsPage::PathsPage(const DialogContext& context, QWidget* parent)
    : NotebookPage(context, ID_PAGE_PATHS, parent)
{
    auto* label = make_static(this, ID_DATA_PATH_LABEL, "Path for retrieved data");
    auto* path = make_entry(this, ID_DATA_PATH, PATH_TEXT_LIMIT);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(path);
    add_help_row(*this, *layout, ID_PATHS_HELP);

    fill_entry(*path, settings.dataPath);
}

void PathsPage::write_back()
{
    store_item_text(*this, ID_DATA_PATH, settings.dataPath);
}

} // namespace tamrix
