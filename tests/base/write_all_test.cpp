#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "base/unique_fd.h"
#include "base/write_all.h"

namespace tamrix {
namespace {

volatile std::sig_atomic_t alarms = 0;

extern "C" void count_alarm(int)
{
    alarms = alarms + 1;
}

// A timer signal without SA_RESTART, for the length of one test: a write
// blocked on a full pipe returns early, with part of its bytes or EINTR.
class InterruptingTimer {
public:
    InterruptingTimer()
    {
        struct sigaction action { };

        action.sa_handler = count_alarm;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previous);
        const itimerval every { { 0, 200 }, { 0, 200 } };
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }

    InterruptingTimer(const InterruptingTimer&) = delete;
    InterruptingTimer& operator=(const InterruptingTimer&) = delete;
    InterruptingTimer(InterruptingTimer&&) = delete;
    InterruptingTimer& operator=(InterruptingTimer&&) = delete;

    ~InterruptingTimer()
    {
        const itimerval off {};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous, nullptr);
    }

private:
    struct sigaction previous { };
};

TEST(WriteAll, ShortAndInterruptedWritesStillWriteEverything)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    // The reader blocks the signal, so that it interrupts the writer.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alarm, &before), 0);
    std::string received;
    std::thread reader([&] {
        char piece[512]; // small reads keep the pipe full
        for (;;) {
            const ssize_t got = ::read(readEnd.get(), piece, sizeof piece);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            received.append(piece, static_cast<std::size_t>(got));
        }
    });
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);

    std::string bytes;
    for (int i = 0; bytes.size() < 4 * 1024 * 1024; ++i)
        bytes += std::to_string(i) + ' ';
    bool written = false;
    int error = 0;
    {
        const InterruptingTimer timer;
        written = write_all(writeEnd.get(), bytes, error);
    }
    writeEnd.reset();
    reader.join();
    EXPECT_TRUE(written) << std::strerror(error);
    EXPECT_GT(alarms, 0) << "the writes were never interrupted";
    EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

TEST(WriteAll, AFailureGivesItsErrorNumber)
{
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    int error = 0;
    EXPECT_FALSE(write_all(full.get(), "x", error));
    EXPECT_EQ(error, ENOSPC);
    errno = 0;
    EXPECT_FALSE(write_all(full.get(), "x"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(write_all(full.get(), "")) << "nothing to write is no failure";
}

} // namespace
} // namespace tamrix
