// Runs the local proxy in the foreground for bench/proxy.sh, the way the
// program runs it beside its window, until SIGTERM or SIGINT ends the process.
// Usage: proxy_run DATA-FOLDER PORT
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "proxy/listener.h"
#include "retrieval/unique_fd.h"
#include "settings/settings.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA-FOLDER PORT\n", argv[0]);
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
    // Opened here rather than in proxy_listener so that a port in use is an
    // error the script sees, not a silent end.
    const tamrix::UniqueFd listening = tamrix::open_proxy_socket(settings);
    if (!listening.valid()) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%lu: %s\n", argv[0], port,
            std::strerror(errno));
        return 1;
    }
    tamrix::accept_proxy_connections(listening.get(), settings);
    return 1;
}
