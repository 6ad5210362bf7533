// The proxy alone in a process of its own with a low descriptor limit, for
// tests that use that limit up without touching their own:
//     proxy_under_limit PORT DATA-FOLDER DESCRIPTOR-LIMIT [TUNNEL-PORTS]
// Listens on 127.0.0.1:PORT and runs until it is killed; exit code 2 for bad
// arguments, 3 when it cannot lower the limit or listen.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

#include "proxy/listener.h"
#include "settings/settings.h"

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    const long port = std::strtol(argv[1], nullptr, 10);
    const long descriptors = std::strtol(argv[3], nullptr, 10);
    if (port <= 0 || port > 65535 || descriptors <= 0)
        return 2;
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 3;
    limit.rlim_cur = static_cast<rlim_t>(descriptors);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 3;

    static tamrix::Settings settings;
    settings.listenPort = static_cast<std::uint16_t>(port);
    settings.dataPath.set(argv[2]);
    if (argc == 5)
        settings.tunnelPorts.set(argv[4]);
    const tamrix::UniqueFd listening = tamrix::open_proxy_socket(settings);
    if (!listening.valid())
        return 3;
    std::puts("listening");
    std::fflush(stdout);
    tamrix::accept_proxy_connections(listening.get(), settings);
    return 0;
}
