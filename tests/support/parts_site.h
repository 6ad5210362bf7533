// PartsSite: a copy of tests/fixtures/parts served by a real nginx: a page
// that looks right only with its style sheets, font, script, frame and images.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace tamrix::test {

// The font the site's heading uses; copied into the site as fonts/display.ttf
// rather than kept in the repository.
inline constexpr const char* PARTS_SITE_FONT
    = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";

struct PartsSite {
    // Copies the site and the font, then starts nginx with the content types
    // a browser insists on for style sheets, scripts, SVG and fonts. Without
    // the font, missing says so and nginx is not started.
    PartsSite();

    std::string url(const std::string& path) const { return nginx->url(path); }

    // Every file of the site (relative to its root) that a run from
    // index.html stores when it also fetches page parts.
    static std::vector<std::string> part_paths();

    // The files that a run from index.html stores without page parts: the
    // pages and what the plain tags reach (IMG SRC among them).
    static std::vector<std::string> page_paths();

    std::string missing; // why the site could not be set up; empty when it is
    TempDir copy;
    std::unique_ptr<NginxServer> nginx;
};

} // namespace tamrix::test
