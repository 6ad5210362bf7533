// The rows of the URL list view: one UrlRecord per URL of the current run,
// in queue order, with the icon of its state and its status text. GUI thread
// only. Records hold copies of what they show, which the run's worker hands
// over (see RunController): they never point into the run's queue.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <string>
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
    RecordIcon icon = RecordIcon::NONE;
    std::string urlText; // a copy of the entry's text
    std::string statusText; // at most MAX_STATUS_TEXT characters
    std::size_t row = 0; // its place in the list, which never changes
};

class UrlListModel : public QAbstractTableModel {
public:
    enum Column { ICON_COLUMN = 0, URL_COLUMN = 1, STATUS_COLUMN = 2, COLUMN_COUNT = 3 };

    explicit UrlListModel(QObject* parent = nullptr);

    // Pictures for the icons other than NONE, indexed by RecordIcon.
    void set_icons(std::array<QIcon, 5> pictures);

    // Appends the rows in order, each with its icon and texts (a status text
    // is cut to MAX_STATUS_TEXT); their row numbers are given here. Queued
    // entries come with RecordIcon::NONE, entries that ended in an earlier
    // run that this one continues with the icon of their state.
    void add_records(std::vector<UrlRecord> rows);

    // The record in slot gets the icon of finishedState, its entry's state,
    // and the slot moves to the next row (null after the last); an empty slot
    // takes the first row. The row now in the slot shows the in-work arrow.
    void advance_current_record(RecordHandle& slot, std::int32_t finishedState);

    // The same for a worker that already knows the next record: finished
    // (null before the first) gets the icon of finishedState, now (null after
    // the last) becomes the record in work.
    void move_current_record(RecordHandle finished, std::int32_t finishedState, RecordHandle now);

    // The handle of the record in row, which stays valid until clear().
    RecordHandle handle(std::size_t row) { return &records[row]; }

    // Sets the row's status text (cut to MAX_STATUS_TEXT); null is ignored.
    void set_record_status(RecordHandle record, const char* text);

    // Removes every row.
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
