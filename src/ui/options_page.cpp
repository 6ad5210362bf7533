#include "ui/options_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

namespace tamrix {

namespace {

constexpr int SUB_OPTION_INDENT = 18;

// The "... from other servers" box follows its parent: enabled while the
// parent is checked, unchecked whenever it is not.
void follow_parent(QCheckBox& parent, QCheckBox& child)
{
    QObject::connect(&parent, &QCheckBox::toggled, &child, [&child](bool checked) {
        child.setEnabled(checked);
        if (!checked)
            child.setChecked(false);
    });
}

void fill_pair(QCheckBox& parent, QCheckBox& child, std::uint32_t flags, std::uint32_t parentBit,
    std::uint32_t childBit)
{
    const bool on = (flags & parentBit) != 0;
    parent.setChecked(on);
    child.setEnabled(on);
    child.setChecked(on && (flags & childBit) != 0);
}

} // namespace

OptionsPage::OptionsPage(const DialogContext& context, QWidget* parent)
    : NotebookPage(context, ID_PAGE_OPTIONS, parent)
{
    auto* group = make_group_box(this, ID_RETRIEVED_DATA_GROUP, "Retrieved data");
    images = make_check_box(group, ID_IMAGES, "&Inline images");
    imagesOtherServers = make_check_box(group, ID_IMAGES_OTHER_SERVERS, "... &from other servers");
    imagesOtherServers->setEnabled(false);
    applets = make_check_box(group, ID_APPLETS, "&Java applets");
    appletsOtherServers = make_check_box(group, ID_APPLETS_OTHER_SERVERS, "... from other servers");
    appletsOtherServers->setEnabled(false);
    modifiedOnly = make_check_box(group, ID_MODIFIED_ONLY, "Retrieve &modified items only");

    auto* boxes = new QVBoxLayout(group);
    for (QCheckBox* box :
        { images, imagesOtherServers, applets, appletsOtherServers, modifiedOnly }) {
        auto* row = new QHBoxLayout;
        if (box == imagesOtherServers || box == appletsOtherServers)
            row->addSpacing(SUB_OPTION_INDENT);
        row->addWidget(box);
        row->addStretch(1);
        boxes->addLayout(row);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    add_help_row(*this, *layout, ID_OPTIONS_HELP);

    const std::uint32_t flags = settings.flags.load();
    fill_pair(*images, *imagesOtherServers, flags, OPT_IMAGES, OPT_IMAGES_OTHER_SERVERS);
    fill_pair(*applets, *appletsOtherServers, flags, OPT_APPLETS, OPT_APPLETS_OTHER_SERVERS);
    modifiedOnly->setChecked((flags & OPT_MODIFIED_ONLY) != 0);

    follow_parent(*images, *imagesOtherServers);
    follow_parent(*applets, *appletsOtherServers);
}

void OptionsPage::write_back()
{
    std::uint32_t flags = settings.flags.load();
    flags = with_bit(flags, OPT_IMAGES, images->isChecked());
    flags = with_bit(flags, OPT_IMAGES_OTHER_SERVERS, imagesOtherServers->isChecked());
    flags = with_bit(flags, OPT_APPLETS, applets->isChecked());
    flags = with_bit(flags, OPT_APPLETS_OTHER_SERVERS, appletsOtherServers->isChecked());
    flags = with_bit(flags, OPT_MODIFIED_ONLY, modifiedOnly->isChecked());
    settings.flags.store(flags);
}

} // namespace tamrix
