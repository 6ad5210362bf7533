#include "retrieval/event_log.h"

#include <cstdarg>
#include <ctime>
#include <new>
#include <string>

namespace tamrix {

std::unique_ptr<EventLog> log_open(std::optional<std::string_view> path, std::uint32_t mask)
{
    std::unique_ptr<EventLog> log;
    try {
        log = std::make_unique<EventLog>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    log->mask = mask;
    if (!path || path->empty())
        return log;
    const std::string name(*path);
    log->file.reset(std::fopen(name.c_str(), "ae"));
    if (log->file)
        std::fputc('\n', log->file.get());
    return log;
}

void log_write(EventLog* log, std::uint32_t category, const char* format, ...)
{
    if (!log || (log->mask & category) == 0)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    const bool haveTime = now != static_cast<std::time_t>(-1) && localtime_r(&now, &local);
    std::FILE* file = log->file.get();
    if (!file)
        return;
    if (haveTime) {
        std::fprintf(file, "%02d.%02d.%04d %02d:%02d:%02d  ", local.tm_mday, local.tm_mon + 1,
            local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(file, format, arguments);
    va_end(arguments);
    std::fputc('\n', file);
}

void log_close(std::unique_ptr<EventLog>& log)
{
    log.reset();
}

} // namespace tamrix
