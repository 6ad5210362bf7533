// DialogContext: what the settings notebook, its pages and the server list
// are given by the window that opens them.
#pragma once

#include <cstdint>

#include "settings/settings.h"

namespace tamrix {

struct DialogContext {
    std::uint16_t size = sizeof(DialogContext);
    Settings* settings = nullptr; // edited in place
};

} // namespace tamrix
