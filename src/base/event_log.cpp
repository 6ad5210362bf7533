#include "base/event_log.h"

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

namespace {

// The timestamp that starts every line; none without the local time.
void write_timestamp(std::FILE* file)
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local))
        return;
    std::fprintf(file, "%02d.%02d.%04d %02d:%02d:%02d  ", local.tm_mday, local.tm_mon + 1,
        local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

__attribute__((format(printf, 3, 0))) void divert_message(
    EventLog& log, std::uint32_t category, const char* format, va_list arguments)
{
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return;
    std::string text;
    try {
        text.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return;
    }
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    log.divert(category, std::move(text));
}

} // namespace

void log_write(EventLog* log, std::uint32_t category, const char* format, ...)
{
    if (!log || (log->mask & category) == 0)
        return;
    va_list arguments;
    va_start(arguments, format);
    if (log->divert) {
        divert_message(*log, category, format, arguments);
        va_end(arguments);
        return;
    }
    std::FILE* file = log->file.get();
    if (file) {
        write_timestamp(file);
        std::vfprintf(file, format, arguments);
        std::fputc('\n', file);
    }
    va_end(arguments);
}

void log_write_text(EventLog* log, std::uint32_t category, std::string_view text)
{
    if (!log || (log->mask & category) == 0)
        return;
    std::FILE* file = log->file.get();
    if (!file)
        return;
    write_timestamp(file);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fputc('\n', file);
}

void log_close(std::unique_ptr<EventLog>& log)
{
    log.reset();
}

} // namespace tamrix
