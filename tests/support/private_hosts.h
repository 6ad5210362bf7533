// PrivateHosts: a hosts file of the test's own, bound over /etc/hosts in a
// mount namespace of the test process, so that test names lead to loopback
// addresses of either family without any name server.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace tamrix::test {

class PrivateHosts {
public:
    // lines in hosts-file form, e.g. "::1 v6.test\n127.0.0.1 both.test\n".
    // Threads started after this see the file too; the mount lasts as long
    // as the process.
    explicit PrivateHosts(const std::string& lines);

    bool ok() const { return failure.empty(); }

    const std::string& error() const { return failure; }

private:
    TempDir dir;
    std::string failure;
};

} // namespace tamrix::test
