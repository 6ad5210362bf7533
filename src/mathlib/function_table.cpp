#include "function_table.h"

namespace veldrun {

namespace {

constexpr FunctionRow row(const char* name, std::uint8_t index, std::uint32_t argumentCount)
{
    return { name, index, argumentCount, name_key(name).value() };
}

constexpr std::array<FunctionRow, FUNCTION_COUNT> TABLE = {
    row("acos", 0, 1),
    row("asin", 1, 1),
    row("atan", 2, 1),
    row("atan2", 3, 2),
    row("ceil", 4, 1),
    row("cos", 5, 1),
    row("cosh", 6, 1),
    row("exp", 7, 1),
    row("fabs", 8, 1),
    row("floor", 9, 1),
    row("fmod", 10, 2),
    row("frexp", 11, 1),
    row("ldexp", 12, 2),
    row("log", 13, 1),
    row("log10", 14, 1),
    row("modf", 15, 1),
    row("pow", 16, 2),
    row("sin", 17, 1),
    row("sinh", 18, 1),
    row("sqrt", 19, 1),
    row("tan", 20, 1),
    row("tanh", 21, 1),
    row("erf", 22, 1),
    row("erfc", 23, 1),
    row("gamma", 24, 1),
    row("hypot", 25, 2),
    row("j0", 26, 1),
    row("j1", 27, 1),
    row("jn", 28, 2),
    row("y0", 29, 1),
    row("y1", 30, 1),
    row("yn", 31, 2),
    row("pi", 32, 0),
};

constexpr bool indices_are_positions()
{
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        if (TABLE[i].index != i)
            return false;
    }
    return true;
}

static_assert(indices_are_positions());

// The lookup: a multiplicative hash of the key picks one of SLOT_COUNT slots,
// each holding at most one row. The multiplier is searched for at compile
// time, so a changed table gets one of its own or does not compile.
constexpr int SLOT_BITS = 7;
constexpr std::size_t SLOT_COUNT = std::size_t { 1 } << SLOT_BITS;
constexpr std::uint8_t NO_ROW = 0xff;
static_assert(FUNCTION_COUNT < NO_ROW && FUNCTION_COUNT <= SLOT_COUNT);

constexpr std::size_t slot_of(NameKey key, std::uint64_t multiplier)
{
    return (key * multiplier) >> (64 - SLOT_BITS);
}

constexpr bool collision_free(std::uint64_t multiplier)
{
    std::array<bool, SLOT_COUNT> taken {};
    for (const FunctionRow& r : TABLE) {
        const std::size_t slot = slot_of(r.key, multiplier);
        if (taken[slot])
            return false;
        taken[slot] = true;
    }
    return true;
}

constexpr std::uint64_t find_multiplier()
{
    std::uint64_t candidate = 0x9e3779b97f4a7c15; // odd, bits well spread
    for (int tries = 0; tries < 100000; ++tries) {
        if (collision_free(candidate))
            return candidate;
        candidate = candidate * 6364136223846793005 + 1442695040888963407;
        candidate |= 1;
    }
    return 0;
}

constexpr std::uint64_t MULTIPLIER = find_multiplier();
static_assert(MULTIPLIER != 0, "no collision-free multiplier for the function names");

constexpr std::array<std::uint8_t, SLOT_COUNT> make_slots()
{
    std::array<std::uint8_t, SLOT_COUNT> slots {};
    for (std::uint8_t& slot : slots)
        slot = NO_ROW;
    for (const FunctionRow& r : TABLE)
        slots[slot_of(r.key, MULTIPLIER)] = r.index;
    return slots;
}

constexpr std::array<std::uint8_t, SLOT_COUNT> SLOTS = make_slots();

} // namespace

const std::array<FunctionRow, FUNCTION_COUNT>& function_table()
{
    return TABLE;
}

const FunctionRow* find_function(NameKey key)
{
    const std::uint8_t index = SLOTS[slot_of(key, MULTIPLIER)];
    if (index == NO_ROW || TABLE[index].key != key)
        return nullptr;
    return &TABLE[index];
}

} // namespace veldrun
