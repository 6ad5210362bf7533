#include "base/connection_slot.h"

#include <sys/socket.h>

namespace tamrix {

void ConnectionSlot::attach(UniqueFd fresh)
{
    layer.reset();
    std::lock_guard guard(lock);
    connection = std::move(fresh);
    abortedByUser = false;
}

void ConnectionSlot::set_transport(std::unique_ptr<Transport> transport)
{
    layer = std::move(transport);
}

UniqueFd ConnectionSlot::detach()
{
    layer.reset();
    std::lock_guard guard(lock);
    abortedByUser = false;
    return std::move(connection);
}

void ConnectionSlot::close()
{
    layer.reset();
    std::lock_guard guard(lock);
    connection.reset();
}

int ConnectionSlot::get() const
{
    std::lock_guard guard(lock);
    return connection.get();
}

bool ConnectionSlot::aborted() const
{
    std::lock_guard guard(lock);
    return abortedByUser;
}

void ConnectionSlot::abort()
{
    std::lock_guard guard(lock);
    if (!connection.valid())
        return;
    abortedByUser = true;
    ::shutdown(connection.get(), SHUT_RDWR);
}

} // namespace tamrix
