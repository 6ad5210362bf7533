#include "http/reply_framing.h"

#include <limits>

#include "settings/ascii_case.h"

namespace tamrix {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The value of line when its name is name (case ignored), else nothing.
bool value_of(std::string_view line, std::string_view name, std::string_view& value)
{
    if (line.size() <= name.size() || line[name.size()] != ':'
        || !starts_with_ignore_case(line, name))
        return false;
    value = trimmed(line.substr(name.size() + 1));
    return true;
}

// Calls each(token) for the comma-separated tokens of value, blanks trimmed.
template<class Each> void for_each_token(std::string_view value, Each each)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view token = trimmed(value.substr(0, comma));
        if (!token.empty())
            each(token);
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
}

// Digits only, within 63 bits; anything else leaves the body's end in doubt.
bool parse_length(std::string_view text, std::uint64_t& length)
{
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    constexpr auto MOST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (MOST - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    length = value;
    return true;
}

} // namespace

void ReplyFraming::status_line(std::string_view line)
{
    // "HTTP/1.1" and any later minor version keep the connection by default.
    http11 = line.size() > 7 && starts_with_ignore_case(line, "HTTP/1.") && line[7] >= '1'
        && line[7] <= '9';
}

void ReplyFraming::header_line(std::string_view line)
{
    std::string_view value;
    if (value_of(line, "Connection", value)) {
        for_each_token(value, [this](std::string_view token) {
            if (equals_ignore_case(token, "close"))
                closeAsked = true;
            else if (equals_ignore_case(token, "keep-alive"))
                keepAliveAsked = true;
        });
    } else if (value_of(line, "Transfer-Encoding", value)) {
        for_each_token(value, [this](std::string_view token) {
            if (equals_ignore_case(token, "chunked") && !chunked && !otherTransferCoding)
                chunked = true;
            else
                otherTransferCoding = true;
        });
    } else if (value_of(line, "Content-Encoding", value)) {
        bool only = true;
        int codings = 0;
        for_each_token(value, [&](std::string_view token) {
            ++codings;
            only = only
                && (equals_ignore_case(token, "gzip") || equals_ignore_case(token, "x-gzip"));
        });
        gzipCoded = codings == 1 && only;
    } else if (value_of(line, "Content-Length", value)) {
        std::uint64_t length = 0;
        if (!parse_length(value, length) || (hasLength && length != contentLength))
            lengthValid = false;
        hasLength = true;
        contentLength = length;
    }
}

BodyFraming ReplyFraming::body(std::int32_t statusCode) const
{
    if ((statusCode >= 100 && statusCode < 200) || statusCode == 204 || statusCode == 304)
        return BodyFraming::NONE;
    if (otherTransferCoding)
        return BodyFraming::UNTIL_CLOSE;
    if (chunked)
        return BodyFraming::CHUNKED;
    if (hasLength && lengthValid)
        return BodyFraming::LENGTH;
    return BodyFraming::UNTIL_CLOSE;
}

bool ReplyFraming::persistent(std::int32_t statusCode) const
{
    const bool asked = http11 ? !closeAsked : keepAliveAsked && !closeAsked;
    // With both a length and chunks, the length may have fooled someone on the way.
    return asked && body(statusCode) != BodyFraming::UNTIL_CLOSE && !(chunked && hasLength)
        && lengthValid;
}

} // namespace tamrix
