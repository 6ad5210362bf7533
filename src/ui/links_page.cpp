#include "ui/links_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/dialog_items.h"

namespace tamrix {

namespace {

// A group of radio buttons that one selection rules. Unlike auto-exclusive
// buttons it may start with none selected, as an unknown setting shows.
void make_exclusive(QWidget& owner, std::initializer_list<QRadioButton*> buttons)
{
    auto* group = new QButtonGroup(&owner);
    group->setExclusive(true);
    for (QRadioButton* button : buttons)
        group->addButton(button);
}

} // namespace

LinksPage::LinksPage(const DialogContext& context, QWidget* parent)
    : NotebookPage(context, ID_PAGE_LINKS, parent)
{
    auto* group = make_group_box(this, ID_LINKS_GROUP, "Links");
    none = make_radio_button(group, ID_LINKS_NONE, "&none");
    all = make_radio_button(group, ID_SCOPE_ALL, "&all");
    sameServer = make_radio_button(group, ID_SCOPE_SAME_SERVER, "&same server");
    down = make_radio_button(group, ID_SCOPE_DOWN, "don't &climb up");
    allTypes = make_radio_button(group, ID_TYPES_ALL, "all &types");
    including = make_radio_button(group, ID_TYPES_INCLUDING, "&including");
    excluding = make_radio_button(group, ID_TYPES_EXCLUDING, "&excluding");
    included = make_entry(group, ID_INCLUDED_EXTENSIONS, EXTENSIONS_TEXT_LIMIT);
    excluded = make_entry(group, ID_EXCLUDED_EXTENSIONS, EXTENSIONS_TEXT_LIMIT);
    depthOn = make_check_box(group, ID_MAX_DEPTH_ON, "Max link &depth");
    depth = make_entry(group, ID_MAX_DEPTH, NO_TEXT_LIMIT);
    sizeOn = make_check_box(group, ID_MAX_SIZE_ON, "Max s&ize");
    size = make_entry(group, ID_MAX_SIZE, NO_TEXT_LIMIT);
    auto* retriesLabel = make_static(group, ID_RETRIES_LABEL, "Retries");
    QPalette black = retriesLabel->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    retriesLabel->setPalette(black);
    auto* retries = make_entry(group, ID_RETRIES, NO_TEXT_LIMIT);
    for (QWidget* disabled : { static_cast<QWidget*>(included), static_cast<QWidget*>(excluded),
             static_cast<QWidget*>(depth), static_cast<QWidget*>(size) })
        disabled->setEnabled(false);
    make_exclusive(*this, { none, all, sameServer, down });
    make_exclusive(*this, { allTypes, including, excluding });

    auto* grid = new QGridLayout(group);
    int row = 0;
    for (QRadioButton* scope : { none, all, sameServer, down })
        grid->addWidget(scope, row++, 0);
    grid->setRowMinimumHeight(row++, fontMetrics().height() / 2);
    grid->addWidget(allTypes, row++, 0);
    grid->addWidget(including, row, 0);
    grid->addWidget(included, row++, 1, 1, 2);
    grid->addWidget(excluding, row, 0);
    grid->addWidget(excluded, row++, 1, 1, 2);
    grid->addWidget(depthOn, row, 0);
    grid->addWidget(depth, row++, 1);
    grid->addWidget(sizeOn, row, 0);
    grid->addWidget(size, row++, 1);
    grid->addWidget(retriesLabel, row, 0);
    grid->addWidget(retries, row++, 1);
    grid->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    add_help_row(*this, *layout, ID_LINKS_HELP);

    const std::uint32_t flags = settings.flags.load();
    fill_scope(flags);
    fill_types(flags);
    fill_entry(*included, settings.ext);
    fill_entry(*excluded, settings.exclExt);
    depthOn->setChecked((flags & OPT_MAX_DEPTH) != 0);
    show_item_number(*this, ID_MAX_DEPTH, settings.maxDepth.load());
    sizeOn->setChecked((flags & OPT_MAX_SIZE) != 0);
    show_item_number(*this, ID_MAX_SIZE, settings.maxSize.load());
    show_item_number(*this, ID_RETRIES, settings.maxRetries.load());
    update_enabling();

    for (QAbstractButton* source : { static_cast<QAbstractButton*>(allTypes),
             static_cast<QAbstractButton*>(including), static_cast<QAbstractButton*>(excluding),
             static_cast<QAbstractButton*>(depthOn), static_cast<QAbstractButton*>(sizeOn) })
        connect(source, &QAbstractButton::toggled, this, &LinksPage::update_enabling);
}

void LinksPage::focus_first_control()
{
    none->setFocus();
}

void LinksPage::fill_scope(std::uint32_t flags)
{
    if ((flags & OPT_LINKS) == 0) {
        none->setChecked(true);
        return;
    }
    switch (flags & OPT_SCOPE_MASK) {
    case SCOPE_SAME_SERVER:
        sameServer->setChecked(true);
        break;
    case SCOPE_DOWN:
        down->setChecked(true);
        break;
    case SCOPE_ALL:
        all->setChecked(true);
        break;
    default: // a scope of no known kind: no button
        break;
    }
}

void LinksPage::fill_types(std::uint32_t flags)
{
    switch (flags & OPT_TYPES_MASK) {
    case 0:
        allTypes->setChecked(true);
        break;
    case OPT_TYPES_INCLUDING:
        including->setChecked(true);
        break;
    case OPT_TYPES_EXCLUDING:
        excluding->setChecked(true);
        break;
    default: // both bits: no button
        break;
    }
}

void LinksPage::update_enabling()
{
    included->setEnabled(including->isChecked());
    excluded->setEnabled(excluding->isChecked());
    depth->setEnabled(depthOn->isChecked());
    size->setEnabled(sizeOn->isChecked());
}

void LinksPage::write_back()
{
    std::uint32_t flags = settings.flags.load();
    if (none->isChecked()) {
        flags &= ~OPT_LINKS; // the scope stays for the next time links are on
    } else {
        flags = (flags | OPT_LINKS) & ~OPT_SCOPE_MASK;
        if (sameServer->isChecked())
            flags |= SCOPE_SAME_SERVER;
        else if (down->isChecked())
            flags |= SCOPE_DOWN;
        else
            flags |= SCOPE_ALL;
    }
    flags &= ~OPT_TYPES_MASK;
    if (including->isChecked())
        flags |= OPT_TYPES_INCLUDING;
    else if (!allTypes->isChecked())
        flags |= OPT_TYPES_EXCLUDING;
    flags = with_bit(flags, OPT_MAX_DEPTH, depthOn->isChecked());
    flags = with_bit(flags, OPT_MAX_SIZE, sizeOn->isChecked());

    // The texts and numbers go first, so that a reader who sees the new
    // flags finds the values they refer to.
    store_item_text(*this, ID_INCLUDED_EXTENSIONS, settings.ext);
    store_item_text(*this, ID_EXCLUDED_EXTENSIONS, settings.exclExt);
    settings.maxDepth.store(clamp_to_field(read_item_number(*this, ID_MAX_DEPTH)));
    settings.maxSize.store(clamp_to_field(read_item_number(*this, ID_MAX_SIZE)));
    settings.maxRetries.store(clamp_to_field(read_item_number(*this, ID_RETRIES)));
    settings.flags.store(flags);
}

} // namespace tamrix
