#include "support/curl_client.h"

namespace tamrix::test {

CurlResult curl_through_proxy(std::uint16_t proxyPort, const std::string& arguments)
{
    const std::string command = "env -i PATH=/usr/bin:/bin curl -s --max-time 10 -x 127.0.0.1:"
        + std::to_string(proxyPort) + " " + arguments;
    return run_command(command);
}

} // namespace tamrix::test
