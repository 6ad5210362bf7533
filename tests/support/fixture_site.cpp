#include "support/fixture_site.h"

#include <filesystem>
#include <utility>

namespace tamrix::test {

namespace {

constexpr const char* NGINX_REDIRECTS
    = "location = /docs/old.html { return 302 /docs/page1.html; }\n"
      "location = /docs/away.html { return 302 http://other.invalid/; }\n";

} // namespace

FixtureSite::FixtureSite(const std::string& extraServerConfig, std::optional<NginxTls> tls)
{
    std::filesystem::copy(
        TAMRIX_FIXTURES_DIR "/site", copy.path(), std::filesystem::copy_options::recursive);
    nginx = std::make_unique<NginxServer>(
        copy.path(), NGINX_REDIRECTS + extraServerConfig, std::move(tls));
}

} // namespace tamrix::test
