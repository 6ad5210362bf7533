// The text of an errno value, safe to call from any thread.
#pragma once

#include <string>

namespace tamrix {

// "No such file or directory" for ENOENT: the C library's text, through
// strerror_r, since strerror may share its buffer between threads.
std::string error_text(int errorNumber);

} // namespace tamrix
