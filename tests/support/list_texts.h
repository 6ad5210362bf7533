// The texts of a StringList in list order, for comparing queues in tests.
#pragma once

#include <string>
#include <vector>

#include "settings/string_list.h"

namespace tamrix::test {

inline std::vector<std::string> texts_of(const StringList& list)
{
    std::vector<std::string> texts;
    for (const StringEntry* entry = list.head; entry; entry = entry->next)
        texts.push_back(entry->text);
    return texts;
}

} // namespace tamrix::test
