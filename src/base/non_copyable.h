// NonCopyable and NonMovable: empty bases that take a class's copying (and,
// for NonMovable, moving) away, instead of four deleted members in each.
#pragma once

namespace tamrix {

// Movable, not copyable: for owners that hand their resource on (UniqueFd).
// A class that declares a destructor of its own gets no implicit moves and
// must default them itself.
class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;

protected:
    NonCopyable() = default;
    NonCopyable(NonCopyable&&) noexcept = default;
    NonCopyable& operator=(NonCopyable&&) noexcept = default;
    ~NonCopyable() = default;
};

// Neither copyable nor movable: for objects whose address others keep (a
// lock, a slot that another thread reaches, an interface the worker calls).
class NonMovable {
public:
    NonMovable(const NonMovable&) = delete;
    NonMovable& operator=(const NonMovable&) = delete;
    NonMovable(NonMovable&&) = delete;
    NonMovable& operator=(NonMovable&&) = delete;

protected:
    NonMovable() = default;
    ~NonMovable() = default;
};

} // namespace tamrix
