#include "retrieval/paced_start.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "base/non_copyable.h"
#include "base/unique_fd.h"
#include "http/retry_after.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

using Clock = RequestPacing::Clock;

// Without a socket pair only Stop is seen, this often.
constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL { 100 };

std::string server_name(const UrlParts& parts)
{
    return std::string(parts.host ? parts.host : "") + ":" + std::to_string(parts.port);
}

bool readable_now(int descriptor)
{
    pollfd probe { descriptor, POLLIN, 0 };
    return poll(&probe, 1, 0) > 0;
}

int poll_timeout(Clock::time_point until)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Stop and Skip shut down what the fetch's slot holds: while this lives, one
// end of a socket pair whose other end the wait polls, as in a connect race
// (http/peer.h).
class AbortWatch : NonMovable {
public:
    explicit AbortWatch(FetchContext& watched)
        : fetch(watched)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        wake = UniqueFd(ends[0]);
        fetch.connection.attach(UniqueFd(ends[1]));
    }

    ~AbortWatch()
    {
        if (wake.valid())
            fetch.connection.detach();
    }

    // False when Stop or Skip ended the sleep. A Stop that came before the
    // slot held the pair found nothing to shut down, and is seen here.
    // Without a pair (out of descriptors) only Stop is seen, a little late.
    bool sleep_until(Clock::time_point until)
    {
        while (!fetch.stopRequested && Clock::now() < until) {
            if (!wake.valid()) {
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(until - Clock::now(), STOP_CHECK_INTERVAL));
                continue;
            }
            pollfd watched { wake.get(), POLLIN, 0 };
            const int ready = poll(&watched, 1, poll_timeout(until));
            if (ready > 0)
                return false;
            if (ready < 0 && errno != EINTR)
                std::this_thread::sleep_for(STOP_CHECK_INTERVAL);
        }
        // An abort that came as the time ran out still counts.
        return !fetch.stopRequested && !(wake.valid() && readable_now(wake.get()));
    }

private:
    FetchContext& fetch;
    UniqueFd wake;
};

} // namespace

std::string pacing_key(const UrlParts& parts)
{
    std::string key = is_secure_schema(parts.schema) ? "https://" : "http://";
    for (const char* c = parts.host ? parts.host : ""; *c; ++c)
        key.push_back(ascii_lower(*c));
    return key.append(":").append(std::to_string(parts.port));
}

void report_wait(FetchContext& fetch, const UrlParts& parts, Clock::duration duration, bool asked)
{
    if (duration < std::chrono::milliseconds(1))
        return;
    // In hundredths, rounded up: a wait of a millisecond does not read as none.
    const long long hundredths
        = (std::chrono::ceil<std::chrono::milliseconds>(duration).count() + 9) / 10;
    const std::string name = server_name(parts);
    if (asked)
        log_write(fetch.log, LOG_DEBUG,
            "* Waiting %lld.%02lld s for '%s', which asked for it (Retry-After).", hundredths / 100,
            hundredths % 100, name.c_str());
    else
        log_write(fetch.log, LOG_DEBUG, "* Waiting %lld.%02lld s before the next request to '%s'.",
            hundredths / 100, hundredths % 100, name.c_str());
}

void report_wait_ended(FetchContext& fetch, const UrlParts& parts)
{
    fail_entry(fetch);
    send_item_text(fetch, "wait aborted");
    log_write(fetch.log, LOG_MAIN, "Waiting for '%s' aborted!", server_name(parts).c_str());
}

bool wait_for_start(FetchContext& fetch, const UrlParts& parts, PacedStart& start)
{
    if (!start.pacing)
        return true;
    const Clock::time_point now = Clock::now();
    const std::string key = pacing_key(parts);
    if (!start.at)
        start.at = start.pacing->reserve(key, now);
    if (*start.at <= now)
        return true;
    // The hold decided the start when it ends no earlier.
    const std::optional<Clock::time_point> held = start.pacing->held_until(key, now);
    bool slept = false;
    {
        // Armed before the wait is told, so that a Skip for an entry the
        // window shows waiting is never lost.
        AbortWatch watch(fetch);
        send_item_text(fetch, "waiting");
        report_wait(fetch, parts, *start.at - now, held && *held >= *start.at);
        slept = watch.sleep_until(*start.at);
    }
    if (!slept)
        report_wait_ended(fetch, parts);
    return slept;
}

std::optional<Clock::time_point> pause_asked(const ResponseInfo& info, Clock::time_point now)
{
    if ((info.statusCode != 429 && info.statusCode != 503) || info.retryAfter.empty())
        return std::nullopt;
    const std::optional<std::chrono::seconds> pause
        = parse_retry_after(info.retryAfter, std::time(nullptr));
    if (!pause)
        return std::nullopt;
    return now + *pause;
}

void keep_pause(const PacedStart& start, const UrlParts& parts, const ResponseInfo& info)
{
    if (!start.pacing)
        return;
    if (const std::optional<Clock::time_point> until = pause_asked(info, Clock::now()))
        start.pacing->hold(pacing_key(parts), *until);
}

} // namespace tamrix
