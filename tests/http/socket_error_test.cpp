#include <cerrno>
#include <gtest/gtest.h>
#include <string>

#include "http/socket_error.h"

namespace tamrix {
namespace {

TEST(SocketError, TextsByNumber)
{
    struct Case {
        int number;
        const char* text;
    };

    const Case cases[] = {
        { 10001, "Not owner" },
        { 10002, "" },
        { 10035, "Operation would block" },
        { 10054, "Connection reset by peer" },
        { 10061, "Connection refused" },
        { 10066, "Directory not empty" },
        { 10067, "" },
        { 10099, "" },
        { 10100, "OS/2 Error" },
        { 10000, "Unknown socket error" },
        { 10101, "Unknown socket error" },
        { 0, "Unknown socket error" },
        { -1, "Unknown socket error" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_STREQ(socket_error_text_for(c.number), c.text);
    }
}

TEST(SocketError, LinuxErrnoMapsToItsBsdNumber)
{
    struct Case {
        int linuxErrno;
        int bsd;
        const char* text;
    };

    const Case cases[] = {
        { EPERM, 1, "Not owner" },
        { EINTR, 4, "Interrupted system call" },
        { EBADF, 9, "Bad file number" },
        { EAGAIN, 35, "Operation would block" },
        { EDEADLK, 11, "" },
        { EACCES, 13, "Permission denied" },
        { EPIPE, 32, "Broken pipe" },
        { EINPROGRESS, 36, "Operation now in progress" },
        { ENOTSOCK, 38, "Socket operation on non-socket" },
        { EADDRINUSE, 48, "Address already in use" },
        { ENETUNREACH, 51, "Network is unreachable" },
        { ECONNABORTED, 53, "Software caused connection abort" },
        { ECONNRESET, 54, "Connection reset by peer" },
        { ETIMEDOUT, 60, "Connection timed out" },
        { ECONNREFUSED, 61, "Connection refused" },
        { ELOOP, 62, "Too many levels of symbolic links" },
        { ENAMETOOLONG, 63, "File name too long" },
        { EHOSTUNREACH, 65, "No route to host" },
        { ENOTEMPTY, 66, "Directory not empty" },
        { ENOSYS, -1, "Unknown socket error" },
        { EPROTO, -1, "Unknown socket error" },
        { 0, -1, "Unknown socket error" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linuxErrno);
        EXPECT_EQ(bsd_error_number(c.linuxErrno), c.bsd);
        EXPECT_STREQ(socket_error_text(c.linuxErrno), c.text);
    }
}

} // namespace
} // namespace tamrix
