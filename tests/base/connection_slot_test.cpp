// Stop and Skip reach a worker blocked in a receive through the slot: the GUI
// thread shuts the connection down, the worker sees it as aborted and is the
// only one to close it.
#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "base/connection_slot.h"

namespace tamrix {
namespace {

struct SocketPair {
    UniqueFd near;
    UniqueFd far;
};

SocketPair make_pair()
{
    int fds[2] = { -1, -1 };
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

// Waits (at most 10 s) until the thread whose id is put in thread sits in the
// system call number, as /proc tells of it: blocked there, not on its way.
bool wait_in_system_call(const std::atomic<pid_t>& thread, long number)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const pid_t id = thread.load(); id != 0) {
            std::ifstream state("/proc/self/task/" + std::to_string(id) + "/syscall");
            long current = -1;
            if (state >> current && current == number)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(ConnectionSlot, AbortEndsABlockedReceive)
{
    ConnectionSlot slot;
    auto pair = make_pair();
    slot.attach(std::move(pair.near));
    ASSERT_GE(slot.get(), 0);
    EXPECT_FALSE(slot.aborted());

    std::atomic<ssize_t> received { 1 };
    std::atomic<bool> aborted { false };
    std::atomic<pid_t> workerThread { 0 };
    std::thread worker([&] {
        workerThread = gettid();
        char byte = 0;
        received = recv(slot.get(), &byte, 1, 0);
        aborted = slot.aborted();
        slot.close();
    });
    EXPECT_TRUE(wait_in_system_call(workerThread, SYS_recvfrom)) << "the worker never blocked";
    slot.abort();
    worker.join();

    EXPECT_EQ(received.load(), 0);
    EXPECT_TRUE(aborted.load());
    EXPECT_EQ(slot.get(), -1);
    slot.abort(); // nothing open: nothing happens
    EXPECT_EQ(slot.get(), -1);
}

TEST(ConnectionSlot, AttachClearsAnEarlierAbort)
{
    ConnectionSlot slot;
    auto first = make_pair();
    slot.attach(std::move(first.near));
    slot.abort();
    EXPECT_TRUE(slot.aborted());
    slot.close();

    auto second = make_pair();
    slot.attach(std::move(second.near));
    EXPECT_FALSE(slot.aborted());
    const char byte = 'x';
    EXPECT_EQ(send(second.far.get(), &byte, 1, 0), 1);
    char got = 0;
    EXPECT_EQ(recv(slot.get(), &got, 1, 0), 1);
    EXPECT_EQ(got, 'x');
}

TEST(ConnectionSlot, AbortsRaceWithTheWorkerClosing)
{
    // The GUI thread may abort at any moment, also while the worker closes
    // and opens connections; under TSan this shows the two never collide.
    ConnectionSlot slot;
    std::atomic<bool> running { true };
    std::thread gui([&] {
        while (running)
            slot.abort();
    });
    for (int i = 0; i < 2000; ++i) {
        auto pair = make_pair();
        slot.attach(std::move(pair.near));
        slot.close();
    }
    running = false;
    gui.join();
    EXPECT_EQ(slot.get(), -1);
}

} // namespace
} // namespace tamrix
