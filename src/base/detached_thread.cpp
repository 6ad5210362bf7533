#include "base/detached_thread.h"

#include <climits>
#include <memory>
#include <new>
#include <pthread.h>

#include "base/non_copyable.h"

namespace tamrix {

namespace {

void* thread_main(void* argument)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

struct AttrGuard : private NonMovable {
    pthread_attr_t attr {};
    bool ready = false;

    AttrGuard() { ready = pthread_attr_init(&attr) == 0; }

    ~AttrGuard()
    {
        if (ready)
            pthread_attr_destroy(&attr);
    }
};

} // namespace

bool start_detached_thread(std::size_t stackSize, std::function<void()> body)
{
    AttrGuard guard;
    if (!guard.ready)
        return false;
    const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    const std::size_t size = stackSize < minimum ? minimum : stackSize;
    if (pthread_attr_setstacksize(&guard.attr, size) != 0
        || pthread_attr_setdetachstate(&guard.attr, PTHREAD_CREATE_DETACHED) != 0)
        return false;
    std::unique_ptr<std::function<void()>> owned;
    try {
        owned = std::make_unique<std::function<void()>>(std::move(body));
    } catch (const std::bad_alloc&) {
        return false;
    }
    pthread_t thread {};
    if (pthread_create(&thread, &guard.attr, thread_main, owned.get()) != 0)
        return false;
    static_cast<void>(owned.release()); // the thread owns it now
    return true;
}

} // namespace tamrix
