// Runs the local proxy in the foreground for bench/proxy.sh and
// bench/proxy_https.sh, the way the program runs it beside its window, until
// SIGTERM or SIGINT ends the process.
// Usage: proxy_run DATA-FOLDER PORT [HTTPS-PORT]
// With HTTPS-PORT, interception is on (as with the program's -b) and clients
// may tunnel to that port; the authority's files are loaded, or made, under
// $XDG_CONFIG_HOME as the program's are, before the first accept.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/unique_fd.h"
#include "proxy/interception.h"
#include "proxy/listener.h"
#include "settings/settings.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s DATA-FOLDER PORT [HTTPS-PORT]\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const unsigned long port = std::strtoul(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || port == 0 || port > 65535) {
        std::fprintf(stderr, "%s: bad port %s\n", argv[0], argv[2]);
        return 2;
    }
    tamrix::Settings settings;
    settings.dataPath.set(argv[1]);
    settings.listenPort = static_cast<std::uint16_t>(port);
    if (argc == 4) {
        const unsigned long httpsPort = std::strtoul(argv[3], &end, 10);
        if (*argv[3] == '\0' || *end != '\0' || httpsPort == 0 || httpsPort > 65535) {
            std::fprintf(stderr, "%s: bad port %s\n", argv[0], argv[3]);
            return 2;
        }
        settings.tunnelPorts.set(argv[3]);
        settings.interceptHttps = true;
    }
    // Opened here rather than in proxy_listener so that a port in use is an
    // error the script sees, not a silent end.
    const tamrix::UniqueFd listening = tamrix::open_proxy_socket(settings);
    if (!listening.valid()) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%lu: %s\n", argv[0], port,
            std::strerror(errno));
        return 1;
    }
    // As the program does, the authority is loaded or made before the first
    // client comes; one that cannot be is an error here too.
    if (settings.interceptHttps && !tamrix::proxy_interception(settings))
        return 1;
    tamrix::accept_proxy_connections(listening.get(), settings);
    return 1;
}
