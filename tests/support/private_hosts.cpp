#include "support/private_hosts.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace tamrix::test {

namespace {

bool bound = false; // this process has bound a hosts file already

} // namespace

PrivateHosts::PrivateHosts(const std::string& lines)
{
    const std::string file = dir.write("hosts", "127.0.0.1 localhost\n" + lines);
    const auto failed = [&](const char* step) {
        failure = std::string(step) + ": " + std::strerror(errno);
    };
    // A mount namespace of this process alone, whose mounts do not reach the
    // machine's.
    if (unshare(CLONE_NEWNS) != 0)
        failed("unshare(CLONE_NEWNS)");
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        failed("making / private");
    // One bound by an earlier test of this process goes first.
    else if ((bound && umount2("/etc/hosts", MNT_DETACH) != 0) && errno != EINVAL)
        failed("unbinding the earlier hosts file");
    else if (mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        failed("binding the hosts file");
    else
        bound = true;
}

} // namespace tamrix::test
