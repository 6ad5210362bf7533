#include "base/error_text.h"

#include <cstring>

namespace tamrix {

std::string error_text(int errorNumber)
{
    char buffer[256];
    // The GNU form: the text may be a static one rather than buffer.
    return strerror_r(errorNumber, buffer, sizeof buffer);
}

} // namespace tamrix
