// The 8192-byte buffer of one proxy connection: it first holds the request
// line (8191 characters at most, NUL-terminated), and then serves the steps
// after it as their transfer buffer.
#pragma once

#include <array>
#include <cstddef>

namespace tamrix {

inline constexpr std::size_t PROXY_LINE_BUFFER_SIZE = 8192;

using ProxyLineBuffer = std::array<char, PROXY_LINE_BUFFER_SIZE>;

} // namespace tamrix
