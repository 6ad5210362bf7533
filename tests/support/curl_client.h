// curl as a proxy client: a real browser-like client for the local proxy.
#pragma once

#include <cstdint>
#include <string>

#include "support/command_output.h"

namespace tamrix::test {

using CurlResult = CommandResult;

// Runs curl -s --max-time 10 -x 127.0.0.1:<proxyPort> <arguments> with a clean
// environment, so only -x names a proxy. arguments go through the shell.
CurlResult curl_through_proxy(std::uint16_t proxyPort, const std::string& arguments);

} // namespace tamrix::test
