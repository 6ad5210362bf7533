#include "proxy/idle_threads.h"

namespace tamrix {

bool IdleThreads::offer(std::shared_ptr<ProxyConnection>& connection)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Each waiting thread takes one connection: queue no more than wait.
        if (waitingThreads <= connections.size())
            return false;
        connections.push_back(std::move(connection));
    }
    handedOver.notify_one();
    return true;
}

std::shared_ptr<ProxyConnection> IdleThreads::next(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> hold(lock);
    ++waitingThreads;
    handedOver.wait_for(hold, wait, [this] { return !connections.empty(); });
    --waitingThreads;
    if (connections.empty())
        return nullptr;
    std::shared_ptr<ProxyConnection> connection = std::move(connections.front());
    connections.pop_front();
    return connection;
}

std::size_t IdleThreads::waiting() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return waitingThreads;
}

IdleThreads& idle_connection_threads()
{
    static IdleThreads* const threads = std::make_unique<IdleThreads>().release();
    return *threads;
}

} // namespace tamrix
