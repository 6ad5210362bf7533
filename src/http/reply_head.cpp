#include "http/reply_head.h"

#include <limits>

#include "http/http_date.h"
#include "settings/ascii_case.h"
#include "settings/leading_decimal.h"

namespace tamrix {

namespace {

constexpr std::string_view HEADER_NAMES[] = { "Content-Type", "Content-Length", "Date", "Expires",
    "Last-Modified", "Location", "Server", "Retry-After" };

// A decimal number as the standard conversion reads it, saturated at the
// limits of T.
template<class T> T leading_number(std::string_view text)
{
    const LeadingDecimal number
        = read_leading_decimal(text, static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    const auto value = static_cast<T>(number.magnitude);
    return number.negative ? static_cast<T>(-value) : value;
}

// What follows the first blank and the blanks after it; empty without a blank.
std::string_view after_first_blank(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return {};
    const std::size_t start = line.find_first_not_of(' ', blank);
    return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

void keep_text(std::string& field, std::string_view value, std::size_t maxLength)
{
    field.assign(value.substr(0, maxLength));
}

} // namespace

int match_header_name(std::string_view line, std::string_view name)
{
    std::size_t i = 0;
    for (; i < line.size() && i < name.size(); ++i) {
        if (ascii_lower(line[i]) != ascii_lower(name[i]))
            return 0;
    }
    return i < line.size() && line[i] == ':' ? 1 : 0;
}

int classify_header(std::string_view line, std::string_view& value)
{
    for (int kind = HDR_CONTENT_TYPE; kind <= HDR_RETRY_AFTER; ++kind) {
        if (match_header_name(line, HEADER_NAMES[kind])) {
            value = after_first_blank(line);
            if (value.empty())
                value = line.substr(line.size());
            return kind;
        }
    }
    return -1;
}

ReplyHead::ReplyHead(
    ResponseInfo& reply, bool keepConnections, std::optional<std::uint64_t> sizeLimit)
    : info(reply)
    , keepAlive(keepConnections)
    , limit(sizeLimit)
{ }

HeadLine ReplyHead::status_line(std::string_view line)
{
    if (!starts_with_ignore_case(line, "HTTP/"))
        return HeadLine::NOT_HTTP;
    if (!starts_with_ignore_case(line, "HTTP/1."))
        return HeadLine::UNSUPPORTED_VERSION;
    statusText.assign(after_first_blank(line));
    info.statusCode = leading_number<std::int32_t>(statusText);
    if (keepAlive)
        bodyFraming.status_line(line);
    return HeadLine::GO_ON;
}

HeadLine ReplyHead::header_line(std::string_view line)
{
    if (keepAlive)
        bodyFraming.header_line(line);
    std::string_view value;
    switch (classify_header(line, value)) {
    case HDR_CONTENT_TYPE:
        keep_text(info.contentType, value.substr(0, value.find(';')), MAX_CONTENT_TYPE_LENGTH);
        break;
    case HDR_CONTENT_LENGTH:
        info.contentLength = leading_number<std::int64_t>(value);
        if (limit && *limit < static_cast<std::uint64_t>(info.contentLength))
            return HeadLine::TOO_LARGE;
        lengthAnnounced = true;
        break;
    case HDR_DATE:
        keep_text(info.date, value, MAX_DATE_TEXT_LENGTH);
        break;
    case HDR_EXPIRES:
        keep_text(info.expires, value, MAX_DATE_TEXT_LENGTH);
        break;
    case HDR_LAST_MODIFIED:
        keep_text(info.lastModified, value, MAX_DATE_TEXT_LENGTH);
        parse_http_date(info.lastModified, info.lastModifiedDate, info.lastModifiedTime);
        break;
    case HDR_LOCATION:
        // A cut location would name another URL: one that does not fit is dropped.
        if (value.size() <= MAX_LOCATION_LENGTH)
            info.location.assign(value);
        else
            info.location.clear();
        break;
    case HDR_RETRY_AFTER:
        keep_text(info.retryAfter, value, MAX_DATE_TEXT_LENGTH);
        break;
    default:
        break;
    }
    return HeadLine::GO_ON;
}

bool ReplyHead::interim() const
{
    return keepAlive && info.statusCode >= 100 && info.statusCode < 200;
}

void ReplyHead::restart(const ResponseInfo& before)
{
    info = before;
    statusText.clear();
    lengthAnnounced = false;
    bodyFraming = {};
}

} // namespace tamrix
