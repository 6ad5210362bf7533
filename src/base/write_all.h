// Writing a whole buffer to a descriptor: write(2) may take less than it
// is given, and a signal may interrupt it.
#pragma once

#include <string_view>

namespace tamrix {

// Writes every byte of bytes to fd, retrying short writes and EINTR.
// False on the first other failure, with errno set.
bool write_all(int fd, std::string_view bytes);

} // namespace tamrix
