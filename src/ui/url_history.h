// The URL history of the main window's entry field: the 15 slots of
// Settings::urlHistory, slot 0 the most recent, an empty slot free.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace tamrix {

// Puts text at the top: already in slot 0, nothing changes; in a later slot,
// that slot and slot 0 change places; otherwise every slot moves down one and
// the last URL is dropped. Letter case counts. Text longer than
// MAX_URL_LENGTH is kept to that length, as the slots hold it.
void remember_url(Settings& settings, std::string_view text);

// The non-empty slots in slot order, as the drop-down list shows them.
std::vector<std::string> url_history_entries(const Settings& settings);

} // namespace tamrix
