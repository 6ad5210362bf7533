// A loopback listener whose accept queue is full: the kernel drops further
// SYNs, so a connect to it hangs for the kernel's whole connect timeout
// (about two minutes), until the test makes room.
#pragma once

#include <cstdint>

#include "base/unique_fd.h"

namespace tamrix::test {

class FullListener {
public:
    FullListener();

    std::uint16_t port() const { return number; }

    // True once a connect of ours to the listener is waiting for its answer.
    bool someone_connecting() const;

    // Accepts what waits, the filler first, and resets each connection, so
    // that the next SYN a hanging connect retransmits gets in and that
    // connection ends at once. Never blocks; call it again for later ones.
    void release();

private:
    UniqueFd listener;
    UniqueFd filler;
    std::uint16_t number = 0;
    bool released = false;
};

} // namespace tamrix::test
