#include "support/parts_site.h"

#include <filesystem>
#include <system_error>

namespace tamrix::test {

namespace {

// A type set at server level replaces nginx's whole table, so the pages'
// types are named again here.
constexpr const char* NGINX_TYPES = "types {\n"
                                    "    text/html html htm;\n"
                                    "    text/css css;\n"
                                    "    text/javascript js;\n"
                                    "    image/svg+xml svg;\n"
                                    "    font/ttf ttf;\n"
                                    "}\n";

} // namespace

PartsSite::PartsSite()
{
    std::error_code error;
    std::filesystem::copy(
        TAMRIX_FIXTURES_DIR "/parts", copy.path(), std::filesystem::copy_options::recursive, error);
    if (error) {
        missing = std::string("cannot copy the parts site: ") + error.message();
        return;
    }
    if (!std::filesystem::is_regular_file(PARTS_SITE_FONT)) {
        missing = std::string(PARTS_SITE_FONT) + " is missing (package fonts-dejavu-core)";
        return;
    }
    std::filesystem::create_directory(copy.path() / "fonts", error);
    std::filesystem::copy_file(PARTS_SITE_FONT, copy.path() / "fonts/display.ttf", error);
    if (error) {
        missing = std::string("cannot copy ") + PARTS_SITE_FONT + ": " + error.message();
        return;
    }
    nginx = std::make_unique<NginxServer>(copy.path(), NGINX_TYPES);
}

std::vector<std::string> PartsSite::part_paths()
{
    return {
        "index.html",
        "other.html",
        "css/style.css",
        "css/base.css",
        "img/bg.svg",
        "fonts/display.ttf",
        "js/app.js",
        "frame.html",
        "img/small.svg",
        "img/large.svg",
        "favicon.svg",
    };
}

std::vector<std::string> PartsSite::page_paths()
{
    return { "index.html", "other.html", "img/small.svg" };
}

} // namespace tamrix::test
