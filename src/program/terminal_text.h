// Text from the network made safe to print on a terminal: control bytes are
// written as \xHH, so a server's status line or a page's link cannot move the
// cursor, retitle the window or recolour the terminal through our output.
#pragma once

#include <string>
#include <string_view>

namespace tamrix {

// text with these bytes written as \xHH (two lower-case hex digits): every
// byte below 0x20, 0x7F, the backslash itself (so that the result stays
// unambiguous), the C1 controls 0x80 to 0x9F where they are not part of a
// valid UTF-8 sequence (an 8-bit terminal reads 0x9B as CSI, 0x9D as OSC),
// and both bytes of the UTF-8 sequences for U+0080 to U+009F, which a UTF-8
// terminal acts on as the same controls. Every other byte is kept: valid
// UTF-8 sequences whole, and the bytes of invalid ones from 0xA0 up, which
// no terminal reads as a control.
std::string terminal_safe(std::string_view text);

} // namespace tamrix
