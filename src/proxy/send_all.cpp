#include "proxy/send_all.h"

#include <sys/types.h>

#include "base/transport.h"

namespace tamrix {

bool send_all(Transport& to, std::string_view text)
{
    return to.send(text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

} // namespace tamrix
