// The "%XX" form of a byte, upper-case hex, as URLs and our own text files
// write a byte that may not stand as it is.
#pragma once

#include <string>

namespace tamrix {

inline void append_percent_escape(unsigned char byte, std::string& out)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(HEX[byte >> 4]);
    out.push_back(HEX[byte & 0x0F]);
}

} // namespace tamrix
