// The rows of the URL list view: one UrlRecord per URL of the current run,
// in queue order, with the icon of its state and its status text. Records
// point into the run's queue and must be cleared before the run is freed.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>
#include <QIcon>
#include <QTimer>

#include "retrieval/run_window.h"
#include "settings/string_list.h"

namespace tamrix {

// Longest status text a row keeps; a longer one is cut.
inline constexpr std::size_t MAX_STATUS_TEXT = 100;

// With deferred updates the views learn of new and changed rows at most this
// often: a run changes rows several times per URL, and repainting the list
// for each change cost more than fetching the URL.
inline constexpr int LIST_UPDATE_INTERVAL_MS = 100;

enum class RecordIcon { NONE, IN_WORK, SKIPPED, DONE, FAILED };

struct UrlRecord {
    const StringEntry* entry = nullptr;
    RecordIcon icon = RecordIcon::NONE;
    std::string_view urlText; // the entry's text, not a copy
    std::string statusText; // at most MAX_STATUS_TEXT characters
    std::size_t row = 0; // its place in the list, which never changes
};

class UrlListModel : public QAbstractTableModel {
public:
    enum Column { ICON_COLUMN = 0, URL_COLUMN = 1, STATUS_COLUMN = 2, COLUMN_COUNT = 3 };

    explicit UrlListModel(QObject* parent = nullptr);

    // Pictures for the icons other than NONE, indexed by RecordIcon.
    void set_icons(std::array<QIcon, 5> pictures);

    // Appends a row for each of count entries from first on (following next).
    void add_url_records(const StringEntry* first, std::int32_t count);

    // The same for entries that ended in an earlier run that this one
    // continues: each row gets its entry's state icon and texts[i] as its
    // status text (none past the end of texts).
    void add_ended_records(
        const StringEntry* first, std::int32_t count, const std::vector<std::string>& texts);

    // The record in slot gets the icon of its entry's state and the slot moves
    // to the next row (null after the last); an empty slot takes the first
    // row. The row now in the slot shows the in-work arrow.
    void advance_current_record(RecordHandle& slot);

    // The same for a worker that already knows the next record: finished
    // (null before the first) gets its entry's state, now (null after the
    // last) becomes the record in work.
    void move_current_record(RecordHandle finished, RecordHandle now);

    // The handle of the record in row, which stays valid until clear().
    RecordHandle handle(std::size_t row) { return &records[row]; }

    // Sets the row's status text (cut to MAX_STATUS_TEXT); null is ignored.
    void set_record_status(RecordHandle record, const char* text);

    // Removes every row, before the run the rows point into goes.
    void clear();

    // Off (the default): views hear of every change at once. On: records
    // change at once, but views hear of new and changed rows only with
    // flush(), which runs LIST_UPDATE_INTERVAL_MS after the first change
    // not yet announced.
    void set_deferred_updates(bool on);
    // Announces the rows added and changed since the last announcement.
    void flush();

    std::size_t size() const { return records.size(); }

    const UrlRecord& record(std::size_t row) const { return records[row]; }

    static RecordIcon icon_for_state(std::int32_t state);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    int row_of(const UrlRecord* record) const;
    void changed(int row, int firstColumn, int lastColumn);
    void schedule_flush();
    void add_records(
        const StringEntry* first, std::int32_t count, const std::vector<std::string>* endedTexts);

    // A deque keeps each record at its address, which the run holds as its
    // current-record handle.
    std::deque<UrlRecord> records;
    std::array<QIcon, 5> icons;
    bool deferred = false;
    std::size_t shownRows = 0; // rows the views know of
    int dirtyFirst = -1; // changed rows among them not yet announced
    int dirtyLast = -1;
    QTimer flushTimer;
};

} // namespace tamrix
