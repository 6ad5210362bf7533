#include "ui/client_area.h"

#include <algorithm>

#include <QComboBox>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QStandardItemModel>
#include <QTreeView>

#include "ui/status_line.h"
#include "ui/ui_resources.h"
#include "ui/url_drop.h"
#include "ui/url_history.h"

namespace tamrix {

namespace {

QFont helv(int points)
{
    QFont font(QStringLiteral("Helvetica"), points);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void set_colours(QWidget& widget, QColor background, QColor foreground = Qt::black)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::WindowText, foreground);
    palette.setColor(QPalette::Text, foreground);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

QPushButton* make_button(QWidget* parent, int id, const char* text, bool enabled)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::number(id));
    button->setEnabled(enabled);
    button->setFocusPolicy(Qt::TabFocus); // no focus by pointer
    return button;
}

// The drop-down list's items. The combination box selects the item that
// matches the typed text when editing ends (Enter, focus leaving); letter
// case counts here, as in the history, so a typed URL is never replaced by
// one that differs from it only in case.
class HistoryListModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;

    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits,
        Qt::MatchFlags flags) const override
    {
        return QStandardItemModel::match(start, role, value, hits, flags | Qt::MatchCaseSensitive);
    }
};

} // namespace

ClientArea::ClientArea(Settings& programSettings, QWidget* parent)
    : QWidget(parent)
    , settings(programSettings)
    , model(this)
{
    status = new QLabel(this);
    status->setObjectName(QString::number(ID_STATUS_LINE));
    status->setFont(helv(8));
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    set_colours(*status, QColor(204, 204, 204));

    entry = new QComboBox(this);
    entry->setObjectName(QString::number(ID_URL_ENTRY));
    entry->setEditable(true);
    // No completion from the history: what was typed is what starts.
    entry->setCompleter(nullptr);
    entry->setModel(new HistoryListModel(entry));
    entry->setInsertPolicy(QComboBox::NoInsert);
    entry->setFont(helv(10));
    entry->lineEdit()->setMaxLength(URL_TEXT_LIMIT);
    entry->setMaxVisibleItems(static_cast<int>(URL_HISTORY_SIZE));
    accept_url_drops(*entry->lineEdit());
    show_url_history();

    start = make_button(this, ID_START, "Start!", true);
    start->setDefault(true);
    stop = make_button(this, ID_STOP, "Stop", false);
    skip = make_button(this, ID_SKIP, "Skip", false);

    list = new QTreeView(this);
    list->setObjectName(QString::number(ID_URL_LIST));
    model.set_icons(record_icons());
    list->setModel(&model);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setIconSize(QSize(16, 16));
    list->setFont(helv(8));
    set_colours(*list, Qt::white);
    list->header()->setStretchLastSection(true);
    list->header()->setMinimumSectionSize(ICON_COLUMN_WIDTH);
    list->header()->resizeSection(UrlListModel::ICON_COLUMN, ICON_COLUMN_WIDTH);
    const int split = settings.splitBar > 0 ? static_cast<int>(settings.splitBar)
                                            : static_cast<int>(DEFAULT_SPLIT_BAR);
    list->header()->resizeSection(UrlListModel::URL_COLUMN, std::max(split - ICON_COLUMN_WIDTH, 1));

    entry->setFocus();
    layout_client_controls(width(), height());
}

void ClientArea::layout_client_controls(int width, int height)
{
    status->setGeometry(0, height - STATUS_LINE_HEIGHT, width, STATUS_LINE_HEIGHT);
    entry->setGeometry(0, ENTRY_ROW_TOP, width - ENTRY_RIGHT_GAP, ENTRY_ROW_HEIGHT);
    start->setGeometry(width - 3 * BUTTON_STEP, ENTRY_ROW_TOP, BUTTON_WIDTH, ENTRY_ROW_HEIGHT);
    stop->setGeometry(width - 2 * BUTTON_STEP, ENTRY_ROW_TOP, BUTTON_WIDTH, ENTRY_ROW_HEIGHT);
    skip->setGeometry(width - BUTTON_STEP, ENTRY_ROW_TOP, BUTTON_WIDTH, ENTRY_ROW_HEIGHT);
    list->setGeometry(0, LIST_TOP, width, height - LIST_TOP - STATUS_LINE_HEIGHT);
}

void ClientArea::resizeEvent(QResizeEvent* event)
{
    layout_client_controls(event->size().width(), event->size().height());
    QWidget::resizeEvent(event);
}

void ClientArea::show_url_history()
{
    const QString typed = entry->currentText();
    entry->clear();
    for (const std::string& url : url_history_entries(settings))
        entry->addItem(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    // Filling an empty list makes its first item current; no item is, so the
    // first Down key selects slot 0.
    entry->setCurrentIndex(-1);
    entry->setEditText(typed);
}

void ClientArea::show_statistics(const RunStatistics& statistics)
{
    // The carriage return starts the second line.
    QString text = QString::fromUtf8(format_statistics(statistics));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    status->setText(text);
}

int ClientArea::split_position() const
{
    return list->header()->sectionSize(UrlListModel::ICON_COLUMN)
        + list->header()->sectionSize(UrlListModel::URL_COLUMN);
}

void center_on_owner(QWidget& dialog, const QWidget& owner)
{
    const QPoint ownerTopLeft = owner.mapToGlobal(QPoint(0, 0));
    const int x = ownerTopLeft.x() + (owner.width() - dialog.width()) / 2;
    const int y = ownerTopLeft.y() + (owner.height() - dialog.height()) / 2;
    dialog.move(x, y);
}

} // namespace tamrix
