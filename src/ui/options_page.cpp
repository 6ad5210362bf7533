#include "ui/options_page.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "settings/wait_seconds.h"

namespace tamrix {

namespace {

constexpr int SUB_OPTION_INDENT = 18;
// "3600.000": the longest wait without leading zeros.
constexpr int WAIT_TEXT_LIMIT = 8;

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
    // Page parts are taken as images are, so the box sits with them; it is
    // set on its own, as -r is beside -i, and does not follow "Inline images".
    pageParts = make_check_box(
        group, ID_PAGE_PARTS, "Page &parts (style sheets, scripts, frames, media)");
    applets = make_check_box(group, ID_APPLETS, "&Java applets");
    appletsOtherServers = make_check_box(group, ID_APPLETS_OTHER_SERVERS, "... from other servers");
    appletsOtherServers->setEnabled(false);
    modifiedOnly = make_check_box(group, ID_MODIFIED_ONLY, "Retrieve &modified items only");

    auto* boxes = new QVBoxLayout(group);
    for (QCheckBox* box :
        { images, imagesOtherServers, pageParts, applets, appletsOtherServers, modifiedOnly }) {
        auto* row = new QHBoxLayout;
        if (box == imagesOtherServers || box == appletsOtherServers)
            row->addSpacing(SUB_OPTION_INDENT);
        row->addWidget(box);
        row->addStretch(1);
        boxes->addLayout(row);
    }

    // Below the group: how many fetches a run keeps in flight is no kind of
    // retrieved data. 0 in Settings means one at a time and shows as 1.
    auto* connectionsLabel = make_static(this, ID_CONNECTIONS_LABEL, "&Connections");
    connections = new QSpinBox(this);
    connections->setObjectName(QString::number(ID_CONNECTIONS));
    connections->setRange(1, static_cast<int>(MAX_CONNECTIONS));
    connections->setAlignment(Qt::AlignRight);
    connectionsLabel->setBuddy(connections);
    auto* connectionsRow = new QHBoxLayout;
    connectionsRow->addWidget(connectionsLabel);
    connectionsRow->addWidget(connections);
    connectionsRow->addStretch(1);
    // Right under the number: it also bounds the connections kept per server.
    keepAlive = make_check_box(this, ID_KEEP_ALIVE, "&Keep connections alive");

    // Keys that cannot lead to a wait are refused, as the connections box
    // refuses them; a text parse_wait_seconds still refuses when the page
    // closes ("2.", "3601", nothing) keeps the old wait, as an unfinished
    // number there keeps the old count.
    auto* waitLabel = make_static(this, ID_WAIT_LABEL, "&Wait between requests (s):");
    wait = make_entry(this, ID_WAIT, WAIT_TEXT_LIMIT);
    wait->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,4}(\\.[0-9]{0,3})?")), wait));
    wait->setAlignment(Qt::AlignRight);
    wait->setMaximumWidth(
        wait->fontMetrics().horizontalAdvance(QString(WAIT_TEXT_LIMIT + 2, QLatin1Char('0'))));
    waitLabel->setBuddy(wait);
    auto* waitRow = new QHBoxLayout;
    waitRow->addWidget(waitLabel);
    waitRow->addWidget(wait);
    waitRow->addStretch(1);
    continueRuns = make_check_box(this, ID_CONTINUE_RUNS, "Continue interrupted &runs");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(connectionsRow);
    layout->addWidget(keepAlive);
    layout->addLayout(waitRow);
    layout->addWidget(continueRuns);
    add_help_row(*this, *layout, ID_OPTIONS_HELP);

    const std::uint32_t flags = settings.flags.load();
    fill_pair(*images, *imagesOtherServers, flags, OPT_IMAGES, OPT_IMAGES_OTHER_SERVERS);
    fill_pair(*applets, *appletsOtherServers, flags, OPT_APPLETS, OPT_APPLETS_OTHER_SERVERS);
    pageParts->setChecked((flags & OPT_PAGE_PARTS) != 0);
    modifiedOnly->setChecked((flags & OPT_MODIFIED_ONLY) != 0);

    connections->setValue(static_cast<int>(std::min(settings.connections.load(), MAX_CONNECTIONS)));
    keepAlive->setChecked(settings.keepAlive.load());
    wait->setText(QString::fromStdString(wait_seconds_text(settings.waitMillis.load())));
    continueRuns->setChecked(settings.continueRuns.load());

    follow_parent(*images, *imagesOtherServers);
    follow_parent(*applets, *appletsOtherServers);
}

void OptionsPage::write_back()
{
    std::uint32_t flags = settings.flags.load();
    flags = with_bit(flags, OPT_IMAGES, images->isChecked());
    flags = with_bit(flags, OPT_IMAGES_OTHER_SERVERS, imagesOtherServers->isChecked());
    flags = with_bit(flags, OPT_PAGE_PARTS, pageParts->isChecked());
    flags = with_bit(flags, OPT_APPLETS, applets->isChecked());
    flags = with_bit(flags, OPT_APPLETS_OTHER_SERVERS, appletsOtherServers->isChecked());
    flags = with_bit(flags, OPT_MODIFIED_ONLY, modifiedOnly->isChecked());
    settings.flags.store(flags);
    // A number typed but not yet confirmed counts as well.
    connections->interpretText();
    settings.connections.store(static_cast<std::uint32_t>(connections->value()));
    settings.keepAlive.store(keepAlive->isChecked());
    if (const std::optional<std::chrono::milliseconds> typed
        = parse_wait_seconds(wait->text().toStdString()))
        settings.waitMillis.store(static_cast<std::uint32_t>(typed->count()));
    settings.continueRuns.store(continueRuns->isChecked());
}

} // namespace tamrix
