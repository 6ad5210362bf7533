// StringList: the append-only queue of URLs with a read cursor and a
// case-insensitive duplicate test, used for the start URLs and a run's queue.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/non_copyable.h"
#include "settings/text_index.h"

namespace tamrix {

// States of a queue entry during a run.
inline constexpr std::int32_t ENTRY_PENDING = 0;
inline constexpr std::int32_t ENTRY_DONE = 1;
inline constexpr std::int32_t ENTRY_FAILED = 2;
inline constexpr std::int32_t ENTRY_SKIPPED = 3;

struct StringEntry {
    StringEntry(std::string_view entryText, std::int32_t entryDepth, StringEntry* entryParent)
        : text(entryText)
        , depth(entryDepth)
        , scanDepth(entryDepth)
        , parent(entryParent)
    { }

    StringEntry* next = nullptr;
    const std::string text; // never changes: the duplicate index refers to it
    std::int32_t depth; // link depth in a run's queue; start URLs carry 1
    // The depth a scan of the item is judged by against the depth limit: the
    // link depth, except for page parts, which are shown at depth 0.
    std::int32_t scanDepth;
    std::uint32_t retries = 0; // failed attempts so far
    std::uint32_t redirects = 0; // redirects followed to reach this URL from a queued one
    std::int32_t state = ENTRY_PENDING;
    StringEntry* parent; // page the URL was found on, sent as Referer; may be null
    std::uint32_t index = 0; // place in its list, counted from 0
};

// Entries live until the list is cleared, at fixed addresses, so windows and
// child entries may keep pointers to them. One thread at a time uses a list.
class StringList : NonMovable {
public:
    StringList() = default;

    StringEntry* head = nullptr;
    StringEntry* tail = nullptr;
    StringEntry* cursor = nullptr; // next entry to take; null when all are taken
    std::int32_t pending = 0; // entries not yet taken
    std::int32_t taken = 0;

private:
    friend StringEntry* list_add(StringList&, std::string_view, std::int32_t, StringEntry*, bool);
    friend int list_contains(const StringList&, std::string_view);
    friend void list_clear(StringList&);

    std::deque<StringEntry> storage;
    // Every text ever added since the last clear, taken ones included, so the
    // duplicate test costs the same for ten entries as for a million.
    TextIndex known;
};

// Appends a copy of text at the tail. Unless allowDuplicates, a text equal
// ignoring letter case to any entry ever added is refused with null. Also null
// when memory is short; the list is then unchanged.
StringEntry* list_add(StringList& list, std::string_view text, std::int32_t depth,
    StringEntry* parent, bool allowDuplicates);

// 1 when an entry equal to text ignoring letter case exists, taken or not; else 0.
int list_contains(const StringList& list, std::string_view text);

// The entry at the cursor, which moves on; null when none is left.
StringEntry* list_take(StringList& list);

// Counts a failed attempt of entry. While its retries stay within maxRetries,
// appends a new entry with the same text, depths, parent and redirect count
// that carries the count of retries on; else null. A URL is thus tried at
// most maxRetries + 1 times.
StringEntry* list_requeue(StringList& list, StringEntry& entry, std::uint32_t maxRetries);

// Frees every entry and forgets every text: the list is empty again.
void list_clear(StringList& list);

} // namespace tamrix
