// The bytes of a run journal: the header that says which run and settings it
// belongs to, the records a run appends as its queue grows and entries end,
// and a reader that keeps everything up to a torn or corrupt tail. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/settings.h"
#include "settings/string_list.h"

namespace tamrix {

// A file starts with RUN_JOURNAL_MAGIC and the version as a 32-bit
// little-endian number, then the header frame, then record frames. A frame is
// the payload's length (32-bit little-endian), the payload, and zlib's CRC-32
// of the payload (32-bit little-endian). Numbers inside payloads are LEB128
// varints, signed ones zigzag-coded first; texts are a varint length and bytes.
inline constexpr std::uint32_t RUN_JOURNAL_VERSION = 1;
inline constexpr std::string_view RUN_JOURNAL_MAGIC = "TMXJ";

// Kinds of record, the first byte of a record's payload.
inline constexpr std::uint8_t JOURNAL_QUEUED = 1;
inline constexpr std::uint8_t JOURNAL_ENDED = 2;

// The start URL and the settings that decide which URLs a run queues and how
// often it tries them. A run may be continued only from a journal whose
// header equals the one its own settings give. Limits and extension lists
// that are not in force are kept empty, so changing them does not count.
struct RunJournalHeader {
    std::uint32_t version = RUN_JOURNAL_VERSION;
    std::string startUrl;
    std::uint32_t scope = SCOPE_SAME_SERVER; // flags & OPT_SCOPE_MASK
    bool followLinks = false; // OPT_LINKS
    bool depthLimited = false; // OPT_MAX_DEPTH
    std::uint32_t maxDepth = 0; // 0 unless depthLimited
    std::uint32_t typesMode = 0; // flags & OPT_TYPES_MASK
    std::string ext; // empty unless typesMode is OPT_TYPES_INCLUDING
    std::string exclExt; // empty unless typesMode is OPT_TYPES_EXCLUDING
    bool sizeLimited = false; // OPT_MAX_SIZE
    std::uint32_t maxSize = 0; // 0 unless sizeLimited
    bool images = false;
    bool imagesOtherServers = false;
    bool applets = false;
    bool appletsOtherServers = false;
    bool pageParts = false;
    bool modifiedOnly = false;
    std::uint32_t maxRetries = 0;

    // The header a run from startUrl with settings writes. Reads the settings'
    // atomics and texts once each; any thread.
    static RunJournalHeader of(const Settings& settings, std::string_view startUrl);

    bool operator==(const RunJournalHeader&) const = default;
};

// In words, for the event log, the first field in which now differs from
// stored ("the depth limit differs"); nullopt when the two are equal.
std::optional<std::string> header_difference(
    const RunJournalHeader& stored, const RunJournalHeader& now);

// A URL added to the queue. Its entry index is implicit: the number of
// JOURNAL_QUEUED records before it.
struct JournalQueued {
    std::string text;
    std::int32_t depth = 1;
    std::int32_t scanDepth = 1;
    std::optional<std::uint32_t> parent; // entry index of the page it was found on
    std::uint32_t redirects = 0;
    std::uint32_t retries = 0; // failed attempts before this one (a retry's entry)

    bool operator==(const JournalQueued&) const = default;
};

// An entry that has been tried: its final state (an ENTRY_ value) and
// retries, whether the page was scanned for links, what it added to the
// run's figures (a 200 reply and its bytes) and its last status text.
struct JournalEnded {
    std::uint32_t entry = 0;
    std::int32_t state = ENTRY_DONE;
    std::uint32_t retries = 0;
    bool scanned = false;
    bool retrieved = false;
    std::uint64_t bytes = 0;
    std::string text;

    bool operator==(const JournalEnded&) const = default;
};

using JournalRecord = std::variant<JournalQueued, JournalEnded>;

// The file's start: magic, version and the header frame.
std::string encode_header(const RunJournalHeader& header);

// Appends record's frame to out.
void append_record(std::string& out, const JournalRecord& record);

struct JournalContents {
    RunJournalHeader header;
    std::vector<JournalRecord> records;
    // Bytes from the file's start up to the end of the last good frame.
    std::size_t goodBytes = 0;
    // The records up to and including the last JournalEnded, and the bytes
    // they end at (the header's end when there is none). A run appends an
    // entry's records (the entries it queued, then its end) as one group, so
    // queued records behind the last end belong to an entry whose work was
    // cut off: it is done again, and they are dropped. A writer that
    // continues the journal cuts the file at completeBytes.
    std::size_t completeRecords = 0;
    std::size_t completeBytes = 0;
};

// Reads a journal's bytes. nullopt ("no journal") when the magic, the version
// or the header frame is wrong or incomplete. Otherwise every record up to the
// first frame that is torn (its length or CRC incomplete, its length past the
// end), corrupt (a CRC mismatch, an unknown kind, a malformed or overlong
// payload) or inconsistent (an ended entry index not yet queued, a parent not
// queued before its entry); reading ends there.
std::optional<JournalContents> read_journal(std::string_view bytes);

} // namespace tamrix
