// LastFunction: the row of the last successful lookup, shared by every
// thread of the process. It holds a pointer to a table row, so its name,
// index and count are read and replaced as one unit and never torn.
#pragma once

#include <atomic>
#include <cstdint>

#include "function_table.h"

namespace veldrun {

class FunctionCache {
public:
    // The cached row if its name (by key, so case-blind) and count match,
    // else null.
    const FunctionRow* hit(NameKey key, std::uint32_t argumentCount) const
    {
        const FunctionRow* row = last.load(std::memory_order_acquire);
        if (row && row->argumentCount == argumentCount && row->key == key)
            return row;
        return nullptr;
    }

    void remember(const FunctionRow* row) { last.store(row, std::memory_order_release); }

private:
    std::atomic<const FunctionRow*> last { nullptr };
};

} // namespace veldrun
