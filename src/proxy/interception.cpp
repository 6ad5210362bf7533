#include "proxy/interception.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include "base/event_log.h"

namespace tamrix {

namespace {

// The one line goes where a user looks: the terminal and the event log.
void report(const Settings& settings, const std::string& line)
{
    std::fputs((line + '\n').c_str(), stderr);
    const auto logPath = settings.logPath.get();
    if (!logPath)
        return;
    std::unique_ptr<EventLog> log = log_open(std::string_view(*logPath), LOG_MAIN);
    log_write_text(log.get(), LOG_MAIN, line);
    log_close(log);
}

} // namespace

Interception::Interception(ProxyAuthority made, MadeHere)
    : authority(std::move(made))
    , hosts(authority)
{ }

Interception::~Interception() = default;

std::unique_ptr<Interception> Interception::make(const AuthorityFiles& files, std::string& error)
{
    std::optional<ProxyAuthority> loaded = ProxyAuthority::load_or_make(files, error);
    if (!loaded)
        return nullptr;
    std::unique_ptr<Interception> made;
    try {
        made = std::make_unique<Interception>(std::move(*loaded), MadeHere {});
    } catch (const std::bad_alloc&) {
        error = "tamrix: out of memory; interception stays off";
        return nullptr;
    }
    if (!made->server.ready()) {
        error = "tamrix: " + made->server.why() + "; interception stays off";
        return nullptr;
    }
    if (!made->client.ready()) {
        error = "tamrix: " + made->client.why() + "; interception stays off";
        return nullptr;
    }
    return made;
}

Interception* proxy_interception(const Settings& settings)
{
    if (!settings.interceptHttps.load())
        return nullptr;
    static std::mutex lock;
    static bool tried = false;
    // Kept to the end of the process: connection threads may still use it then.
    static Interception* made = nullptr;
    const std::lock_guard<std::mutex> hold(lock);
    if (!tried) {
        tried = true;
        std::string error;
        made = Interception::make(authority_files(), error).release();
        if (!made)
            report(settings, error);
    }
    return made;
}

} // namespace tamrix
