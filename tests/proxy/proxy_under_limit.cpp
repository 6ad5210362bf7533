// The proxy alone in a process of its own with a low descriptor limit, for
// tests that use that limit up without touching their own:
//     proxy_under_limit SOCKET DATA-FOLDER DESCRIPTOR-LIMIT [TUNNEL-PORTS]
// SOCKET is the number of an inherited listening TCP socket, which the test
// bound on a port the system picked (see SocketForChild); the proxy accepts
// on it until it is killed. Exit code 2 for bad arguments, 3 when it cannot
// lower the limit or SOCKET is no listening socket.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>

#include "base/unique_fd.h"
#include "proxy/listener.h"
#include "settings/settings.h"

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    const long socket = std::strtol(argv[1], nullptr, 10);
    const long descriptors = std::strtol(argv[3], nullptr, 10);
    if (socket < 3 || socket > 65535 || descriptors <= 0)
        return 2;
    const tamrix::UniqueFd listening(static_cast<int>(socket));
    int accepting = 0;
    socklen_t size = sizeof accepting;
    if (getsockopt(listening.get(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0
        || accepting == 0)
        return 3;
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 3;
    limit.rlim_cur = static_cast<rlim_t>(descriptors);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 3;

    static tamrix::Settings settings;
    settings.dataPath.set(argv[2]);
    if (argc == 5)
        settings.tunnelPorts.set(argv[4]);
    std::puts("listening");
    std::fflush(stdout);
    tamrix::accept_proxy_connections(listening.get(), settings);
    return 0;
}
