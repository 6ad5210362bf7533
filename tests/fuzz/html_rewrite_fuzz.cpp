// Whatever the page or sheet: a map that replaces nothing leaves every byte
// as it was (only BASE hrefs go, and the count says so); a map that replaces
// every reference with a URL needing escapes gives a text whose references
// are as many, each read back as that URL, and which rewrites to itself.
// The first byte picks a page (even) or a style sheet (odd).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "export/css_rewriter.h"
#include "export/html_rewriter.h"

namespace {

constexpr std::string_view REPLACEMENT = "y/a)(b'c\"d\\e&amp;<f,g";

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view out)
{
    std::fprintf(stderr, "%s\n  in:  %.*s\n  out: %.*s\n", what, static_cast<int>(text.size()),
        text.data(), static_cast<int>(out.size()), out.data());
    std::abort();
}

std::size_t rewrite(
    bool css, std::string_view text, const tamrix::ReferenceMap& map, std::string& out)
{
    return css ? tamrix::rewrite_css(text, map, out) : tamrix::rewrite_html(text, map, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool css = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::size_t asked = 0;
    bool othersAsked = false;
    const tamrix::ReferenceMap leave
        = [&](std::string_view reference, tamrix::ReferenceRole, std::string&) {
              ++asked;
              othersAsked = othersAsked || reference != REPLACEMENT;
              return false;
          };
    const tamrix::ReferenceMap replace
        = [](std::string_view, tamrix::ReferenceRole, std::string& replacement) {
              replacement = REPLACEMENT;
              return true;
          };

    std::string same;
    const std::size_t removed = rewrite(css, text, leave, same);
    if (removed == 0 && same != text)
        fail("nothing replaced, yet the text changed", text, same);
    if (removed != 0 && (css || same.size() >= text.size()))
        fail("a count without a BASE href removed", text, same);
    const std::size_t references = asked;

    std::string once;
    const std::size_t replaced = rewrite(css, text, replace, once);
    if (replaced < references)
        fail("a reference asked about was not counted", text, once);

    asked = 0;
    othersAsked = false;
    std::string again;
    if (rewrite(css, once, leave, again) != 0 || again != once)
        fail("the rewritten text still changes with nothing replaced", text, once);
    if (asked != references || othersAsked)
        fail("the rewritten text holds other references", text, once);

    std::string twice;
    rewrite(css, once, replace, twice);
    if (twice != once)
        fail("rewriting the rewritten text changed it", text, twice);
    return 0;
}
