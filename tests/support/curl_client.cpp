#include "support/curl_client.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace tamrix::test {

CurlResult curl_through_proxy(std::uint16_t proxyPort, const std::string& arguments)
{
    const std::string command = "env -i PATH=/usr/bin:/bin curl -s --max-time 10 -x 127.0.0.1:"
        + std::to_string(proxyPort) + " " + arguments;
    CurlResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace tamrix::test
