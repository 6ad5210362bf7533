// FixtureSite: a copy of tests/fixtures/site served by a real nginx, with a
// redirect to a page of the site and one to another host.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace tamrix::test {

struct FixtureSite {
    // /docs/old.html answers 302 to /docs/page1.html, /docs/away.html 302 to
    // a host under .invalid. extraServerConfig goes into nginx's server block
    // after the redirects; with tls the site is served over https.
    explicit FixtureSite(
        const std::string& extraServerConfig = {}, std::optional<NginxTls> tls = std::nullopt);

    std::string url(const std::string& path) const { return nginx->url(path); }

    TempDir copy; // files may be added while nginx serves them
    std::unique_ptr<NginxServer> nginx;
};

} // namespace tamrix::test
