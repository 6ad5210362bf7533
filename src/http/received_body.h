// ReceivedBody: a 200 body received whole into a temporary file beside its
// stored copy, attributes written, waiting to take the copy's name.
#pragma once

#include <cstdint>
#include <string>

#include "base/non_copyable.h"
#include "base/unique_fd.h"

namespace tamrix {

// The temporary file is removed when the body is dropped without being
// kept, so a run that ends first leaves the stored copy as it was.
class ReceivedBody : NonCopyable {
public:
    ReceivedBody() = default;
    ReceivedBody(ReceivedBody&& other) noexcept;
    ReceivedBody& operator=(ReceivedBody&& other) noexcept;
    ~ReceivedBody();

    // True while a temporary file waits for its name.
    bool waiting() const { return !temporary.empty(); }

    // Removes the temporary file, if any.
    void discard();

    UniqueFd folder; // holds both names; an O_PATH descriptor
    std::string leaf; // the stored copy's name in folder
    std::string temporary; // the body's name in folder; empty once kept or dropped
    std::int64_t bytes = 0; // body bytes stored
    double seconds = 0.0; // how long the body took to arrive
    // Set when the body could not be stored for want of room (ENOSPC, EDQUOT):
    // room other transfers hold may be free when it is fetched again.
    bool noRoom = false;
};

} // namespace tamrix
