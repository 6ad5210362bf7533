// Whatever the style sheet, the references found do not depend on how the
// text is cut into pieces, none is longer than the limit, and a complete one
// is never empty, never a data: URL and never has blanks around it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/css_scanner.h"
#include "settings/ascii_case.h"
#include "settings/limits.h"

namespace {

struct Found {
    std::string reference;
    bool complete;

    bool operator==(const Found&) const = default;
};

using Founds = std::vector<Found>;

[[noreturn]] void fail(const char* what, std::string_view css)
{
    std::fprintf(stderr, "%s\n  css: %.*s\n", what, static_cast<int>(css.size()), css.data());
    std::abort();
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Feeds css in pieces whose sizes a small generator seeded with seed picks
// (seed 0: whole), twice over with a reset between, and checks every
// reference on its way.
Founds scan(std::string_view css, std::uint32_t seed)
{
    Founds found;
    tamrix::CssScanner scanner([&found, css](std::string_view reference, bool complete) {
        if (reference.size() > tamrix::MAX_URL_LENGTH)
            fail("reference longer than the limit", css);
        if (!complete && reference.size() != tamrix::MAX_URL_LENGTH)
            fail("a cut reference does not hold the limit's worth", css);
        if (complete && reference.empty())
            fail("empty reference", css);
        if (complete && (is_blank(reference.front()) || is_blank(reference.back())))
            fail("blanks around a reference", css);
        if (tamrix::starts_with_ignore_case(reference, "data:"))
            fail("data: URL reported", css);
        found.push_back({ std::string(reference), complete });
    });
    for (int round = 0; round < 2; ++round) {
        std::uint32_t state = seed;
        std::size_t at = 0;
        while (at < css.size()) {
            std::size_t size = css.size() - at;
            if (seed != 0) {
                state = state * 1664525u + 1013904223u;
                size = std::min<std::size_t>(size, 1 + (state >> 24) % 17);
            }
            scanner.feed(css.substr(at, size));
            at += size;
        }
        if (round == 0)
            scanner.reset();
        else
            scanner.finish();
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint32_t seed = data[0] | 0x100u;
    const std::string_view css(reinterpret_cast<const char*>(data + 1), size - 1);
    const Founds whole = scan(css, 0);
    if (whole.size() % 2 != 0)
        fail("reset left state behind", css);
    const Founds first(
        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const Founds second(whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2), whole.end());
    if (first != second)
        fail("reset left state behind", css);
    if (scan(css, seed) != whole)
        fail("pieces give other references than the whole text", css);
    return 0;
}
