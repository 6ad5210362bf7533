#include "settings/shared_text.h"

#include <utility>

namespace tamrix {

std::shared_ptr<const std::string> SharedText::get() const
{
    std::lock_guard guard(lock);
    return value;
}

std::optional<std::string> SharedText::copy() const
{
    auto current = get();
    if (!current)
        return std::nullopt;
    return *current;
}

bool SharedText::is_set() const
{
    std::lock_guard guard(lock);
    return value != nullptr;
}

void SharedText::set(std::string_view text)
{
    // The copy is made outside the lock; only the pointer swap is guarded, and
    // the old value is released after the lock is dropped.
    auto fresh = std::make_shared<const std::string>(text);
    std::unique_lock guard(lock);
    std::swap(value, fresh);
    guard.unlock();
}

void SharedText::assign(const std::optional<std::string>& text)
{
    if (text)
        set(std::string_view(*text));
    else
        reset();
}

void SharedText::reset()
{
    std::shared_ptr<const std::string> old;
    std::unique_lock guard(lock);
    std::swap(value, old);
    guard.unlock();
}

} // namespace tamrix
