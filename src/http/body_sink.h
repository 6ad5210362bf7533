// BodySink: where a body decoder hands the decoded bytes of a reply, a piece
// at a time; a borrowed reference to any callable, so handing it over
// allocates nothing.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>

namespace tamrix {

// Refers to a callable bool(std::string_view piece) without owning it: the
// callable must outlive every call through the sink (pass a lambda straight
// to the decoder's feed, or keep it in a variable). The piece is valid during
// the call only. Returning false refuses the piece and stops the decoder (a
// size limit reached, a write failed); true asks for more.
class BodySink {
public:
    template<class F>
    requires(
        !std::is_same_v<std::remove_cvref_t<F>,
            BodySink> && std::is_object_v<std::remove_reference_t<F>> && std::is_invocable_r_v<bool, std::remove_reference_t<F>&, std::string_view>)
        // Not explicit: a lambda passed where a sink is wanted is the sink. The
        // requires clause leaves copying a sink to the copy constructor;
        // clang-tidy 14 does not read requires clauses.
        // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
        BodySink(F&& callable)
    noexcept
        : object(std::addressof(callable))
        , call(&invoke<std::remove_reference_t<F>>)
    { }

    bool operator()(std::string_view piece) const { return call(object, piece); }

private:
    template<class Callable> static bool invoke(const void* target, std::string_view piece)
    {
        return (*static_cast<Callable*>(const_cast<void*>(target)))(piece);
    }

    const void* object;
    bool (*call)(const void*, std::string_view);
};

} // namespace tamrix
