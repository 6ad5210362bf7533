// Transport: what a run's connection is read and written through when it is
// more than the bare socket (a TLS session over it). The plain socket needs
// none: readers and senders fall back to recv and send.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "base/non_copyable.h"

namespace tamrix {

class Transport : NonMovable {
public:
    Transport() = default;
    virtual ~Transport() = default;

    // As recv: bytes received (> 0), 0 at the peer's end of the data, -1 with
    // errno set.
    virtual ssize_t receive(char* buffer, std::size_t size) = 0;

    // Sends all of data; -1 with errno set when that failed, else size.
    virtual ssize_t send(const char* data, std::size_t size) = 0;

    // True when received bytes wait inside the transport, where a poll on
    // the socket does not see them.
    virtual bool has_buffered_bytes() const = 0;
};

} // namespace tamrix
