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

void ConnectionSlot::attach(UniqueFd fresh, std::unique_ptr<Transport> transport)
{
    attach(std::move(fresh));
    layer = std::move(transport);
}

bool ConnectionSlot::release(UniqueFd& kept, std::unique_ptr<Transport>& transport)
{
    std::unique_lock guard(lock);
    if (abortedByUser || !connection.valid()) {
        guard.unlock();
        close();
        return false;
    }
    kept = std::move(connection);
    abortedByUser = false;
    guard.unlock();
    transport = std::move(layer);
    return true;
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
