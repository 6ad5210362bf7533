// EventLog: a run's plain-text log, one timestamped line per event, filtered
// by a category mask. Written by the run's worker thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_handle.h"

namespace tamrix {

// Categories; a message belongs to exactly one.
inline constexpr std::uint32_t LOG_MAIN = 1; // each URL's start, every failure (always on)
inline constexpr std::uint32_t LOG_INFO = 2; // progress
inline constexpr std::uint32_t LOG_REPLIES = 4; // response header lines as received
inline constexpr std::uint32_t LOG_DEBUG = 8; // settings, URL parts, link decisions ("* ...")

struct EventLog {
    FileHandle file; // null: the run logs nothing
    std::uint32_t mask = 0;
    // When set, lines in the mask go here, formatted and without timestamp,
    // instead of to the file: a fetch made ahead of its turn keeps its lines
    // until the worker reaches its entry and writes them.
    std::function<void(std::uint32_t category, std::string text)> divert;
};

// Opens path for appending and writes one empty line, so each run's lines
// follow an empty line. An absent or empty path, or a file that cannot be
// opened, gives a log without a file. Null only when memory is short.
std::unique_ptr<EventLog> log_open(std::optional<std::string_view> path, std::uint32_t mask);

// Writes "DD.MM.YYYY hh:mm:ss  " in local time, the formatted message and a
// newline, when category is in the log's mask. Without the local time the
// line goes without its timestamp. Lines are not flushed one by one. A null
// log writes nothing; a diverted one hands the message on.
void log_write(EventLog* log, std::uint32_t category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes text as log_write writes a message, timestamp and newline included.
void log_write_text(EventLog* log, std::uint32_t category, std::string_view text);

// Flushes and closes the file, if any, and frees the record.
void log_close(std::unique_ptr<EventLog>& log);

} // namespace tamrix
