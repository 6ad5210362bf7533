#include "retrieval/srcset.h"

#include <cstddef>

namespace tamrix {

namespace {

// ASCII whitespace as HTML defines it.
constexpr bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

} // namespace

void for_each_srcset_url(
    std::string_view srcset, const std::function<void(std::string_view url)>& take)
{
    const std::size_t size = srcset.size();
    std::size_t at = 0;
    for (;;) {
        while (at < size && (is_blank(srcset[at]) || srcset[at] == ','))
            ++at;
        if (at == size)
            return;
        const std::size_t start = at;
        while (at < size && !is_blank(srcset[at]))
            ++at;
        std::string_view url = srcset.substr(start, at - start);
        if (url.back() == ',') {
            while (!url.empty() && url.back() == ',')
                url.remove_suffix(1);
        } else {
            // A comma inside parentheses belongs to a descriptor such as a
            // future function-like one, not to the list.
            bool inParentheses = false;
            while (at < size) {
                const char c = srcset[at++];
                if (inParentheses) {
                    inParentheses = c != ')';
                    continue;
                }
                if (c == ',')
                    break;
                inParentheses = c == '(';
            }
        }
        if (!url.empty())
            take(url);
    }
}

} // namespace tamrix
