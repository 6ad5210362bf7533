#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/srcset.h"

namespace tamrix {
namespace {

using Urls = std::vector<std::string>;

Urls urls_of(std::string_view srcset)
{
    Urls urls;
    for_each_srcset_url(srcset, [&urls](std::string_view url) { urls.emplace_back(url); });
    return urls;
}

TEST(ForEachSrcsetUrl, Cases)
{
    struct Case {
        const char* srcset;
        Urls urls;
    };

    const Case cases[] = {
        // descriptors
        { "a.png", { "a.png" } },
        { "a.png 1x", { "a.png" } },
        { "a.png 1x, b.png 2x", { "a.png", "b.png" } },
        { "a.png 100w, b.png 200w 300h", { "a.png", "b.png" } },
        { "a.png 1x,b.png 2x", { "a.png", "b.png" } },
        { "a.png 1x ,b.png", { "a.png", "b.png" } },
        { "a.png 1.5x, b.png", { "a.png", "b.png" } },
        // commas inside and at the end of URLs
        { "a,b.png 1x, c.png 2x", { "a,b.png", "c.png" } },
        { "x.png,y.png", { "x.png,y.png" } },
        { "a.png,b.png 2x", { "a.png,b.png" } },
        { "a.png, b.png", { "a.png", "b.png" } },
        { "a.png,,, b.png", { "a.png", "b.png" } },
        { "a.png,", { "a.png" } },
        { "image.php?w=1,2 1x, b.png", { "image.php?w=1,2", "b.png" } },
        { "data:image/png;base64,AAAA 1x, b.png", { "data:image/png;base64,AAAA", "b.png" } },
        // parentheses in descriptors hide commas
        { "a.png f(1, 2), b.png", { "a.png", "b.png" } },
        { "a.png f(1, b.png) 2x, c.png", { "a.png", "c.png" } },
        { "a.png f(1,b.png)", { "a.png" } },
        { "a.png (, b.png", { "a.png" } },
        { "a.png (x) , b.png", { "a.png", "b.png" } },
        { "a.png (1), b.png 2x", { "a.png", "b.png" } },
        { "a.png ), b.png", { "a.png", "b.png" } },
        { "a(1,2).png 1x, b.png", { "a(1,2).png", "b.png" } },
        // blanks and newlines
        { "  a.png  1x  ,  b.png  2x  ", { "a.png", "b.png" } },
        { "\ta.png\n1x,\nb.png\r\n2x\f", { "a.png", "b.png" } },
        { "a.png\n,\nb.png", { "a.png", "b.png" } },
        { "a.png\v1x", { "a.png\v1x" } }, // a vertical tab is no blank in HTML
        // empty
        { "", {} },
        { "   ", {} },
        { ",", {} },
        { " , ,, ", {} },
        { "a.png 1x,", { "a.png" } },
        { "a.png 1x, ,", { "a.png" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.srcset);
        EXPECT_EQ(urls_of(c.srcset), c.urls);
    }
}

} // namespace
} // namespace tamrix
