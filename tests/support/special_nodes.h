// Names in a test's data folder that are no regular files: FIFOs, one with a
// writer that waits for its reader, and device nodes; and a watch that tells
// whether anything opened them.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace tamrix::test {

// A FIFO at path; the test fails when it cannot be made.
bool make_fifo(const std::string& path);

// A thread blocked opening the FIFO at path for writing, as a program waits
// for its reader; once a reader opens it, it writes bytes and closes. The
// constructor returns when the thread is in that open.
class WaitingWriter {
public:
    WaitingWriter(std::string path, std::string bytes);
    WaitingWriter(const WaitingWriter&) = delete;
    WaitingWriter& operator=(const WaitingWriter&) = delete;
    WaitingWriter(WaitingWriter&&) = delete;
    WaitingWriter& operator=(WaitingWriter&&) = delete;
    // Lets a writer still waiting go (by opening the FIFO for reading), then
    // joins it.
    ~WaitingWriter();

    // True while the thread still waits in its open.
    bool waiting() const;

private:
    std::string fifo;
    std::string text;
    std::atomic<pid_t> thread { 0 };
    std::thread writer;
};

// The device of device (such as "/dev/zero") at path: a node made with
// mknod, or where that is refused, device bound over an empty file in a
// mount namespace of this thread's own. ready() false says neither worked.
// A bound node is seen only by threads started after it, and from folders
// opened after it.
class DeviceNode {
public:
    DeviceNode(const std::string& device, std::string path);
    DeviceNode(const DeviceNode&) = delete;
    DeviceNode& operator=(const DeviceNode&) = delete;
    DeviceNode(DeviceNode&&) = delete;
    DeviceNode& operator=(DeviceNode&&) = delete;
    ~DeviceNode();

    bool ready() const { return made || bound; }

    // Why ready() is false.
    const std::string& failure() const { return reason; }

    // A bound device is the system's own, which other programs open too:
    // only a node of the test's own can be watched for opens.
    bool own_inode() const { return made; }

private:
    std::string node;
    std::string reason;
    bool made = false;
    bool bound = false;
};

// Tells which of the watched names were opened (for anything but O_PATH)
// since they were added or last asked.
class OpenWatch {
public:
    OpenWatch();

    void add(const std::string& path);

    // The names opened since the last call, in the order of the opens. Never
    // waits: the kernel notes an open before the open returns.
    std::vector<std::string> opened();

private:
    UniqueFd inotify;
    std::vector<std::pair<int, std::string>> watched;
};

} // namespace tamrix::test
