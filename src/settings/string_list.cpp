#include "settings/string_list.h"

#include <new>

namespace tamrix {

StringEntry* list_add(StringList& list, std::string_view text, std::int32_t depth,
    StringEntry* parent, bool allowDuplicates)
{
    if (!allowDuplicates && list_contains(list, text))
        return nullptr;
    try {
        StringEntry& entry = list.storage.emplace_back(text, depth, parent);
        entry.index = static_cast<std::uint32_t>(list.storage.size() - 1);
        try {
            list.known.insert(entry.text);
        } catch (const std::bad_alloc&) {
            list.storage.pop_back();
            return nullptr;
        }
        if (list.tail)
            list.tail->next = &entry;
        else
            list.head = &entry;
        list.tail = &entry;
        if (!list.cursor)
            list.cursor = &entry;
        ++list.pending;
        return &entry;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int list_contains(const StringList& list, std::string_view text)
{
    return list.known.contains(text) ? 1 : 0;
}

StringEntry* list_take(StringList& list)
{
    StringEntry* entry = list.cursor;
    if (!entry)
        return nullptr;
    list.cursor = entry->next;
    --list.pending;
    ++list.taken;
    return entry;
}

StringEntry* list_requeue(StringList& list, StringEntry& entry, std::uint32_t maxRetries)
{
    ++entry.retries;
    if (entry.retries > maxRetries)
        return nullptr;
    StringEntry* retry = list_add(list, entry.text, entry.depth, entry.parent, true);
    if (retry) {
        retry->retries = entry.retries;
        retry->redirects = entry.redirects;
        retry->scanDepth = entry.scanDepth;
    }
    return retry;
}

void list_clear(StringList& list)
{
    list.known.clear();
    list.storage.clear();
    list.head = nullptr;
    list.tail = nullptr;
    list.cursor = nullptr;
    list.pending = 0;
    list.taken = 0;
}

} // namespace tamrix
