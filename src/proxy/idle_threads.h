// Connection threads that have finished their connection and wait a while
// for the next one: starting a thread costs more than a small reply. Each
// connection still has a thread to itself, so an idle client never holds up
// another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "proxy/connection.h"

namespace tamrix {

// How long a finished connection thread waits for another connection.
inline constexpr std::chrono::seconds IDLE_THREAD_WAIT { 10 };

class IdleThreads {
public:
    // Hands the connection to a waiting thread; false when none is free.
    bool offer(std::shared_ptr<ProxyConnection>& connection);

    // The next connection handed over within wait, or null.
    std::shared_ptr<ProxyConnection> next(std::chrono::milliseconds wait);

    // Threads waiting right now.
    std::size_t waiting() const;

private:
    mutable std::mutex lock;
    std::condition_variable handedOver;
    std::deque<std::shared_ptr<ProxyConnection>> connections;
    std::size_t waitingThreads = 0;
};

// The process's one set, never destroyed: threads may still wait in it when
// the program ends.
IdleThreads& idle_connection_threads();

} // namespace tamrix
