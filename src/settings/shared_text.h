// SharedText: a settings text that one thread may replace while others read it.
// A reader always gets the old or the new value whole, never freed memory.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/non_copyable.h"

namespace tamrix {

// Holds either no value ("not set") or a text. Any thread may call any member.
// get() hands out a shared reference, so a value that is replaced afterwards
// stays alive for as long as the reader keeps it.
class SharedText : NonMovable {
public:
    SharedText() = default;

    // The current value, or null when not set.
    std::shared_ptr<const std::string> get() const;

    // A copy of the current value, or nullopt when not set.
    std::optional<std::string> copy() const;

    bool is_set() const;

    // Replaces the value; the old one is released once its last reader lets go.
    void set(std::string_view text);

    // set() or reset(), as text says.
    void assign(const std::optional<std::string>& text);

    // Makes the value "not set".
    void reset();

private:
    mutable std::mutex lock;
    std::shared_ptr<const std::string> value;
};

} // namespace tamrix
