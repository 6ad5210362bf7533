// SIGINT and SIGTERM as events of the GUI thread: blocked in every thread and
// read from a signalfd by the message loop, so a handler may do anything the
// GUI may do.
#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "base/non_copyable.h"
#include "base/unique_fd.h"

class QSocketNotifier;

namespace tamrix {

// Blocks SIGINT and SIGTERM in the calling thread, before any other thread
// starts, so that every thread inherits the block. False on failure.
bool block_shutdown_signals();

// Calls handler on the GUI thread for each SIGINT or SIGTERM that arrives.
class ShutdownSignals
    : public QObject
    , private NonMovable {
public:
    explicit ShutdownSignals(std::function<void()> handler);
    ~ShutdownSignals() override;

    bool valid() const { return descriptor.valid(); }

private:
    void read_signals();

    UniqueFd descriptor;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> onSignal;
};

} // namespace tamrix
