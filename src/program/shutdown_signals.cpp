#include "program/shutdown_signals.h"

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace tamrix {

namespace {

sigset_t shutdown_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

bool block_shutdown_signals()
{
    const sigset_t set = shutdown_set();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

ShutdownSignals::ShutdownSignals(std::function<void()> handler)
    : onSignal(std::move(handler))
{
    const sigset_t set = shutdown_set();
    descriptor = UniqueFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!descriptor.valid())
        return;
    notifier = std::make_unique<QSocketNotifier>(descriptor.get(), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &ShutdownSignals::read_signals);
}

ShutdownSignals::~ShutdownSignals() = default;

void ShutdownSignals::read_signals()
{
    signalfd_siginfo info {};
    bool arrived = false;
    while (::read(descriptor.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        arrived = true;
    if (arrived && onSignal)
        onSignal();
}

} // namespace tamrix
