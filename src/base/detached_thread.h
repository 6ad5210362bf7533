// Starting a detached thread with a stack of a given size, for the run's
// worker and the proxy's threads, which nobody joins.
#pragma once

#include <cstddef>
#include <functional>

namespace tamrix {

// Runs body on a new detached thread whose stack holds at least stackSize
// bytes. False when the thread cannot be created; body is then not run.
bool start_detached_thread(std::size_t stackSize, std::function<void()> body);

} // namespace tamrix
