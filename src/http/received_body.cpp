#include "http/received_body.h"

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tamrix {

ReceivedBody::ReceivedBody(ReceivedBody&& other) noexcept
    : folder(std::move(other.folder))
    , leaf(std::move(other.leaf))
    , temporary(std::exchange(other.temporary, {}))
    , bytes(other.bytes)
    , seconds(other.seconds)
    , noRoom(other.noRoom)
{ }

ReceivedBody& ReceivedBody::operator=(ReceivedBody&& other) noexcept
{
    if (this != &other) {
        discard();
        folder = std::move(other.folder);
        leaf = std::move(other.leaf);
        temporary = std::exchange(other.temporary, {});
        bytes = other.bytes;
        seconds = other.seconds;
        noRoom = other.noRoom;
    }
    return *this;
}

ReceivedBody::~ReceivedBody()
{
    discard();
}

void ReceivedBody::discard()
{
    if (!temporary.empty() && folder.valid())
        unlinkat(folder.get(), temporary.c_str(), 0);
    temporary.clear();
}

} // namespace tamrix
