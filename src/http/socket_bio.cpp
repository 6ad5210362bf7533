#include "http/socket_bio.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <sys/socket.h>
#include <sys/types.h>

namespace tamrix {

namespace {

struct FreeBioMethod {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

using BioMethodPtr = std::unique_ptr<BIO_METHOD, FreeBioMethod>;

int io_write(BIO* bio, const char* data, int size)
{
    auto* io = static_cast<SocketIo*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    ssize_t sent = 0;
    do {
        sent = ::send(io->socket, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        io->lastError = errno;
        if (errno == EAGAIN)
            BIO_set_retry_write(bio);
        return -1;
    }
    return static_cast<int>(sent);
}

int io_read(BIO* bio, char* data, int size)
{
    auto* io = static_cast<SocketIo*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    ssize_t received = 0;
    do {
        received = ::recv(io->socket, data, static_cast<std::size_t>(size), 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        io->lastError = errno;
        if (errno == EAGAIN)
            BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(received);
}

long io_control(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int io_create(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

} // namespace

const BIO_METHOD* socket_io_method()
{
    static const BioMethodPtr method = [] {
        BioMethodPtr made(
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tamrix socket"));
        if (made) {
            BIO_meth_set_write(made.get(), io_write);
            BIO_meth_set_read(made.get(), io_read);
            BIO_meth_set_ctrl(made.get(), io_control);
            BIO_meth_set_create(made.get(), io_create);
        }
        return made;
    }();
    return method.get();
}

} // namespace tamrix
