// Writing a whole buffer to a descriptor: write(2) may take less than it
// is given, and a signal may interrupt it.
#pragma once

#include <string_view>

namespace tamrix {

// Writes every byte of bytes to fd, retrying short writes and EINTR.
// False on the first other failure, with error set to its errno value. A
// write that takes nothing of a non-empty buffer fails with EIO, as retrying
// it would never end.
bool write_all(int fd, std::string_view bytes, int& error);

// As above, with the failure's errno value left in errno.
bool write_all(int fd, std::string_view bytes);

} // namespace tamrix
