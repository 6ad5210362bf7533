#include "ui/url_list_model.h"

#include <algorithm>

namespace tamrix {

UrlListModel::UrlListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(LIST_UPDATE_INTERVAL_MS);
    connect(&flushTimer, &QTimer::timeout, this, &UrlListModel::flush);
}

void UrlListModel::set_deferred_updates(bool on)
{
    if (!on)
        flush();
    deferred = on;
}

void UrlListModel::schedule_flush()
{
    if (!flushTimer.isActive())
        flushTimer.start();
}

void UrlListModel::flush()
{
    flushTimer.stop();
    if (dirtyFirst >= 0) {
        const int first = dirtyFirst;
        const int last = dirtyLast;
        dirtyFirst = dirtyLast = -1;
        Q_EMIT dataChanged(index(first, 0), index(last, COLUMN_COUNT - 1));
    }
    if (records.size() > shownRows) {
        beginInsertRows({}, static_cast<int>(shownRows), static_cast<int>(records.size()) - 1);
        shownRows = records.size();
        endInsertRows();
    }
}

void UrlListModel::set_icons(std::array<QIcon, 5> pictures)
{
    icons = std::move(pictures);
    if (!records.empty())
        changed(0, ICON_COLUMN, ICON_COLUMN);
}

RecordIcon UrlListModel::icon_for_state(std::int32_t state)
{
    switch (state) {
    case ENTRY_DONE:
        return RecordIcon::DONE;
    case ENTRY_FAILED:
        return RecordIcon::FAILED;
    case ENTRY_SKIPPED:
        return RecordIcon::SKIPPED;
    default:
        return RecordIcon::NONE;
    }
}

void UrlListModel::add_records(std::vector<UrlRecord> rows)
{
    if (rows.empty())
        return;
    for (UrlRecord& row : rows) {
        if (row.statusText.size() > MAX_STATUS_TEXT)
            row.statusText.resize(MAX_STATUS_TEXT);
        row.row = records.size();
        records.push_back(std::move(row));
    }
    if (deferred) {
        schedule_flush();
        return;
    }
    beginInsertRows({}, static_cast<int>(shownRows), static_cast<int>(records.size()) - 1);
    shownRows = records.size();
    endInsertRows();
}

void UrlListModel::advance_current_record(RecordHandle& slot, std::int32_t finishedState)
{
    auto* current = static_cast<UrlRecord*>(slot);
    RecordHandle next = nullptr;
    if (current) {
        const int row = row_of(current);
        const auto following = static_cast<std::size_t>(row) + 1;
        next = row >= 0 && following < records.size() ? &records[following] : nullptr;
    } else {
        next = records.empty() ? nullptr : &records.front();
    }
    move_current_record(slot, finishedState, next);
    slot = next;
}

void UrlListModel::move_current_record(
    RecordHandle finished, std::int32_t finishedState, RecordHandle now)
{
    if (auto* done = static_cast<UrlRecord*>(finished)) {
        done->icon = icon_for_state(finishedState);
        changed(row_of(done), ICON_COLUMN, ICON_COLUMN);
    }
    if (auto* current = static_cast<UrlRecord*>(now)) {
        current->icon = RecordIcon::IN_WORK;
        changed(row_of(current), ICON_COLUMN, ICON_COLUMN);
    }
}

void UrlListModel::set_record_status(RecordHandle record, const char* text)
{
    auto* target = static_cast<UrlRecord*>(record);
    if (!target)
        return;
    const std::string_view status = text ? std::string_view(text) : std::string_view();
    target->statusText.assign(status.substr(0, MAX_STATUS_TEXT));
    const int row = row_of(target);
    changed(row, STATUS_COLUMN, STATUS_COLUMN);
}

void UrlListModel::clear()
{
    flushTimer.stop();
    beginResetModel();
    records.clear();
    shownRows = 0;
    dirtyFirst = dirtyLast = -1;
    endResetModel();
}

int UrlListModel::row_of(const UrlRecord* record) const
{
    return record && record->row < records.size() && &records[record->row] == record
        ? static_cast<int>(record->row)
        : -1;
}

void UrlListModel::changed(int row, int firstColumn, int lastColumn)
{
    // A row the views do not know yet is shown as it is when announced.
    if (row < 0 || static_cast<std::size_t>(row) >= shownRows)
        return;
    if (!deferred) {
        Q_EMIT dataChanged(index(row, firstColumn), index(row, lastColumn));
        return;
    }
    dirtyFirst = dirtyFirst < 0 ? row : std::min(dirtyFirst, row);
    dirtyLast = std::max(dirtyLast, row);
    schedule_flush();
}

int UrlListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(shownRows);
}

int UrlListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant UrlListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= shownRows)
        return {};
    const UrlRecord& row = records[static_cast<std::size_t>(index.row())];
    if (index.column() == ICON_COLUMN && role == Qt::DecorationRole) {
        if (row.icon == RecordIcon::NONE)
            return {};
        return icons[static_cast<std::size_t>(row.icon)];
    }
    if (role != Qt::DisplayRole)
        return {};
    if (index.column() == URL_COLUMN)
        return QString::fromUtf8(row.urlText.data(), static_cast<qsizetype>(row.urlText.size()));
    if (index.column() == STATUS_COLUMN)
        return QString::fromUtf8(
            row.statusText.data(), static_cast<qsizetype>(row.statusText.size()));
    return {};
}

QVariant UrlListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case URL_COLUMN:
        return QStringLiteral("URL");
    case STATUS_COLUMN:
        return QStringLiteral("Status");
    default:
        return QString();
    }
}

} // namespace tamrix
