#include "support/special_nodes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tamrix::test {

namespace {

using namespace std::chrono_literals;

constexpr auto READY_WAIT = 10s;

// The number of the system call that thread (of this process) is blocked in;
// -1 while it runs or once it has ended.
long blocking_call(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    if (!(file >> number))
        return -1;
    return number;
}

// Once per thread: bind mounts made here are then seen by this thread and
// the threads it starts, and go with the process.
bool enter_private_mounts(std::string& reason)
{
    thread_local bool entered = false;
    if (entered)
        return true;
    if (unshare(CLONE_NEWNS) != 0) {
        reason = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason = std::string("mounts stay shared: ") + std::strerror(errno);
        return false;
    }
    entered = true;
    return true;
}

} // namespace

bool make_fifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0600) == 0)
        return true;
    ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
    return false;
}

WaitingWriter::WaitingWriter(std::string path, std::string bytes)
    : fifo(std::move(path))
    , text(std::move(bytes))
{
    writer = std::thread([this] {
        // A reader that has gone by the time of the write gives EPIPE, not a
        // signal that ends the tests.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        thread = static_cast<pid_t>(syscall(SYS_gettid));
        const UniqueFd fd(open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd.valid()) {
            [[maybe_unused]] const ssize_t written = write(fd.get(), text.data(), text.size());
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + READY_WAIT;
    while (!waiting()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the writer of " << fifo << " did not start waiting";
            return;
        }
        std::this_thread::yield();
    }
}

WaitingWriter::~WaitingWriter()
{
    // Harmless when the writer has gone: the FIFO opens all the same.
    const UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    writer.join();
}

bool WaitingWriter::waiting() const
{
    const pid_t id = thread.load();
    return id != 0 && blocking_call(id) == SYS_openat;
}

DeviceNode::DeviceNode(const std::string& device, std::string path)
    : node(std::move(path))
{
    struct stat info { };

    if (stat(device.c_str(), &info) != 0) {
        reason = device + ": " + std::strerror(errno);
        return;
    }
    if (mknod(node.c_str(), (info.st_mode & S_IFMT) | 0666, info.st_rdev) == 0) {
        made = true;
        return;
    }
    reason = std::string("mknod: ") + std::strerror(errno);
    if (errno != EPERM || !enter_private_mounts(reason))
        return;
    const UniqueFd placeholder(open(node.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!placeholder.valid()) {
        reason = node + ": " + std::strerror(errno);
        return;
    }
    if (mount(device.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        reason = std::string("bind mount: ") + std::strerror(errno);
        return;
    }
    bound = true;
}

DeviceNode::~DeviceNode()
{
    if (bound)
        umount2(node.c_str(), MNT_DETACH);
}

OpenWatch::OpenWatch()
    : inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (!inotify.valid())
        ADD_FAILURE() << "inotify: " << std::strerror(errno);
}

void OpenWatch::add(const std::string& path)
{
    const int watch = inotify_add_watch(inotify.get(), path.c_str(), IN_OPEN | IN_DONT_FOLLOW);
    if (watch < 0) {
        ADD_FAILURE() << "inotify watch on " << path << ": " << std::strerror(errno);
        return;
    }
    watched.emplace_back(watch, path);
}

std::vector<std::string> OpenWatch::opened()
{
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(inotify.get(), buffer, sizeof buffer);
        if (got <= 0)
            return names;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            for (const auto& [watch, path] : watched) {
                if (watch == event.wd)
                    names.push_back(path);
            }
        }
    }
}

} // namespace tamrix::test
