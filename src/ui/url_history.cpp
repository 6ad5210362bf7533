#include "ui/url_history.h"

#include <utility>

namespace tamrix {

void remember_url(Settings& settings, std::string_view text)
{
    auto& slots = settings.urlHistory;
    const std::string url(text.substr(0, MAX_URL_LENGTH));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].empty() || slots[i] != url)
            continue;
        if (i > 0)
            std::swap(slots[0], slots[i]);
        return;
    }
    for (std::size_t i = slots.size() - 1; i > 0; --i)
        slots[i] = std::move(slots[i - 1]);
    slots[0] = url;
}

std::vector<std::string> url_history_entries(const Settings& settings)
{
    std::vector<std::string> entries;
    for (const std::string& slot : settings.urlHistory) {
        if (!slot.empty())
            entries.push_back(slot);
    }
    return entries;
}

} // namespace tamrix
