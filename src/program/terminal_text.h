// Text from the network made safe to print on a terminal: control bytes are
// written as \xHH, so a server's status line or a page's link cannot move the
// cursor, retitle the window or recolour the terminal through our output.
#pragma once

#include <string>
#include <string_view>

namespace tamrix {

// text with every byte below 0x20, 0x7F and the backslash itself written as
// \xHH (two lower-case hex digits), so the result stays unambiguous; every
// other byte, UTF-8 sequences included, is kept as it is.
std::string terminal_safe(std::string_view text);

} // namespace tamrix
