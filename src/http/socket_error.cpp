#include "http/socket_error.h"

#include <array>
#include <cerrno>

namespace tamrix {

namespace {

constexpr const char* UNKNOWN = "Unknown socket error";

// Indexed by BSD error number; numbers without a text stay empty.
constexpr std::array<const char*, 101> TEXTS = [] {
    std::array<const char*, 101> texts {};
    for (auto& text : texts)
        text = "";
    texts[1] = "Not owner";
    texts[3] = "No such process";
    texts[4] = "Interrupted system call";
    texts[6] = "No such device or address";
    texts[9] = "Bad file number";
    texts[13] = "Permission denied";
    texts[14] = "Bad address";
    texts[22] = "Invalid argument";
    texts[24] = "Too many open files";
    texts[32] = "Broken pipe";
    texts[35] = "Operation would block";
    texts[36] = "Operation now in progress";
    texts[37] = "Operation already in progress";
    texts[38] = "Socket operation on non-socket";
    texts[39] = "Destination address required";
    texts[40] = "Message too long";
    texts[41] = "Protocol wrong type for socket";
    texts[42] = "Protocol not available";
    texts[43] = "Protocol not supported";
    texts[44] = "Socket type not supported";
    texts[45] = "Operation not supported on socket";
    texts[46] = "Protocol family not supported";
    texts[47] = "Address family not supported by protocol family";
    texts[48] = "Address already in use";
    texts[49] = "Can't assign requested address";
    texts[50] = "Network is down";
    texts[51] = "Network is unreachable";
    texts[52] = "Network dropped connection on reset";
    texts[53] = "Software caused connection abort";
    texts[54] = "Connection reset by peer";
    texts[55] = "No buffer space available";
    texts[56] = "Socket is already connected";
    texts[57] = "Socket is not connected";
    texts[58] = "Can't send after socket shutdown";
    texts[59] = "Too many references: can't splice";
    texts[60] = "Connection timed out";
    texts[61] = "Connection refused";
    texts[62] = "Too many levels of symbolic links";
    texts[63] = "File name too long";
    texts[64] = "Host is down";
    texts[65] = "No route to host";
    texts[66] = "Directory not empty";
    texts[100] = "OS/2 Error";
    return texts;
}();

} // namespace

int bsd_error_number(int linuxErrno)
{
    // 1-34 agree, but for EAGAIN; the networking numbers differ throughout.
    switch (linuxErrno) {
    case EAGAIN:
        return 35;
    case EDEADLK:
        return 11;
    case EINPROGRESS:
        return 36;
    case EALREADY:
        return 37;
    case ENOTSOCK:
        return 38;
    case EDESTADDRREQ:
        return 39;
    case EMSGSIZE:
        return 40;
    case EPROTOTYPE:
        return 41;
    case ENOPROTOOPT:
        return 42;
    case EPROTONOSUPPORT:
        return 43;
    case ESOCKTNOSUPPORT:
        return 44;
    case EOPNOTSUPP:
        return 45;
    case EPFNOSUPPORT:
        return 46;
    case EAFNOSUPPORT:
        return 47;
    case EADDRINUSE:
        return 48;
    case EADDRNOTAVAIL:
        return 49;
    case ENETDOWN:
        return 50;
    case ENETUNREACH:
        return 51;
    case ENETRESET:
        return 52;
    case ECONNABORTED:
        return 53;
    case ECONNRESET:
        return 54;
    case ENOBUFS:
        return 55;
    case EISCONN:
        return 56;
    case ENOTCONN:
        return 57;
    case ESHUTDOWN:
        return 58;
    case ETOOMANYREFS:
        return 59;
    case ETIMEDOUT:
        return 60;
    case ECONNREFUSED:
        return 61;
    case ELOOP:
        return 62;
    case ENAMETOOLONG:
        return 63;
    case EHOSTDOWN:
        return 64;
    case EHOSTUNREACH:
        return 65;
    case ENOTEMPTY:
        return 66;
    default:
        return linuxErrno >= 1 && linuxErrno <= 34 ? linuxErrno : -1;
    }
}

const char* socket_error_text_for(int socketError)
{
    const int bsd = socketError - SOCKET_ERROR_BASE;
    if (bsd < 1 || bsd > 100)
        return UNKNOWN;
    return TEXTS[static_cast<std::size_t>(bsd)];
}

const char* socket_error_text(int linuxErrno)
{
    const int bsd = bsd_error_number(linuxErrno);
    return bsd < 0 ? UNKNOWN : socket_error_text_for(SOCKET_ERROR_BASE + bsd);
}

} // namespace tamrix
