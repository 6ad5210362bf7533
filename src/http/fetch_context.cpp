#include "http/fetch_context.h"

#include "settings/string_list.h"

namespace tamrix {

void send_item_text(FetchContext& fetch, const char* text)
{
    if (fetch.events)
        fetch.events->item_text(text);
}

void set_item_state(FetchContext& fetch, std::int32_t state)
{
    if (fetch.events)
        fetch.events->item_state(state);
}

void fail_entry(FetchContext& fetch)
{
    set_item_state(fetch, ENTRY_FAILED);
}

void send_figures(FetchContext& fetch)
{
    if (fetch.events)
        fetch.events->figures(fetch.itemBytes, fetch.itemSize);
}

} // namespace tamrix
