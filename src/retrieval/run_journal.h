// The run journal on disk: where a run's journal lives under the data folder,
// the writer that appends to it in batches, and loading it back.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/non_copyable.h"
#include "base/unique_fd.h"
#include "retrieval/run_journal_format.h"

namespace tamrix {

// The journal's name below the data folder for a run from startUrl:
// ".tamrix/runs/" and 16 hex digits of the URL's 64-bit FNV-1a hash. The
// leading dot keeps the proxy from ever serving it. Two URLs with one hash
// share a name; the header's start URL tells their journals apart.
std::string journal_name(std::string_view startUrl);

// dataFolder joined with journal_name; an empty dataFolder is the current
// folder, as for the storage tree.
std::string journal_path(std::string_view dataFolder, std::string_view startUrl);

// Writes one run's journal. One thread at a time (the run's worker).
//
// Opening makes the folders (mode 0700) and the file (mode 0600) as needed,
// follows no link below the data folder and takes nothing but a regular file.
// Records are kept in memory until flush_if_due finds a second gone since the
// last write, or flush is called; each batch is written and fdatasync'ed.
//
// Errors: after the first failure the writer writes nothing more, and add and
// the flushes do nothing. failure() tells it from then on; the first of
// flush_if_due, flush and remove called after it also returns its text, once,
// so the run can log it and go on without a journal.
class RunJournalWriter : NonCopyable {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the journal of header.startUrl under dataFolder. Without
    // continueAt any old journal is replaced by one holding header only,
    // written and synced before the constructor returns. With continueAt
    // (the goodBytes of the journal as loaded), the file is cut there and
    // records are appended; a file shorter than that fails. now starts the
    // clock of flush_if_due.
    RunJournalWriter(std::string_view dataFolder, const RunJournalHeader& header,
        Clock::time_point now, std::optional<std::size_t> continueAt = std::nullopt);

    RunJournalWriter(RunJournalWriter&&) = default;
    RunJournalWriter& operator=(RunJournalWriter&&) = default;
    // Buffered records that no flush wrote are lost: the journal is only ever
    // behind the run, never ahead of it.
    ~RunJournalWriter() = default;

    void add(const JournalRecord& record);

    // Records already encoded by append_record, in order.
    void add_encoded(std::string_view records);

    // Writes and syncs the buffered records when a second has passed since
    // the last write (or the opening); else nothing.
    std::optional<std::string> flush_if_due(Clock::time_point now);

    // Writes and syncs the buffered records now.
    std::optional<std::string> flush();

    // Deletes the journal (the run has ended with nothing left to continue)
    // and drops what is buffered. Also after a write failure, so a full disk
    // does not leave a stale journal behind. A journal already gone is no error.
    std::optional<std::string> remove();

    const std::optional<std::string>& failure() const { return error; }

    const std::string& path() const { return filePath; }

private:
    void open_file(const RunJournalHeader& header, std::optional<std::size_t> continueAt);
    void fail(const char* doing, int errorNumber);
    std::optional<std::string> report();
    void write_pending();

    std::string filePath;
    std::string leaf;
    UniqueFd folder; // .tamrix/runs, for remove
    UniqueFd file;
    std::string pending;
    Clock::time_point lastWrite;
    std::optional<std::string> error;
    bool reported = false;
};

// Removes the journal of the run from startUrl under dataFolder, when there
// is one, without following a link; its error text otherwise ("cannot
// remove the run journal ...").
std::optional<std::string> remove_journal(std::string_view dataFolder, std::string_view startUrl);

// Removes the journals' folders below dataFolder when they are empty, so a
// run that ended leaves the data folder as it found it. Never follows a link;
// a folder that is not empty or not there is left alone.
void remove_empty_journal_folders(std::string_view dataFolder);

// The journal at path, read whole. nullopt when there is none: the file is
// missing, unreadable, a link, or read_journal finds no journal in it.
std::optional<JournalContents> load_journal(const std::string& path);

} // namespace tamrix
