#include "http/http_date.h"

#include <array>
#include <cstddef>
#include <time.h>

namespace tamrix {

namespace {

constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "Jan",
    "Feb",
    "Mar",
    "Apr",
    "May",
    "Jun",
    "Jul",
    "Aug",
    "Sep",
    "Oct",
    "Nov",
    "Dec",
};

constexpr int UNKNOWN_MONTH = 13;

// The year a date word of 0 stands for.
constexpr int FIRST_YEAR = 1980;

// Highest index read plus one, for the two forms with fixed positions only.
constexpr std::size_t RFC1123_LENGTH = 25;
constexpr std::size_t ASCTIME_LENGTH = 24;

// From the RFC 850 day (k) to behind the seconds.
constexpr std::size_t RFC850_FIELDS_LENGTH = 18;

// The character code as unsigned, so a byte above 127 reads the same
// whether char is signed or not.
int code_of(char c)
{
    return static_cast<unsigned char>(c);
}

// Deliberately no digit test: a stray character still adds its code minus
// '0'. At most four characters are read, so the value stays small.
int read_number(std::string_view text, std::size_t at, std::size_t width)
{
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i)
        value = value * 10 + (code_of(text[i]) - '0');
    return value;
}

int read_month(std::string_view text, std::size_t at)
{
    const std::string_view name = text.substr(at, 3);
    for (std::size_t i = 0; i < MONTH_NAMES.size(); ++i) {
        if (MONTH_NAMES[i] == name)
            return static_cast<int>(i) + 1;
    }
    return UNKNOWN_MONTH;
}

// Converting to unsigned is defined modulo 2^32, so masking keeps the low
// bits of negative values too.
std::uint16_t bits_of(int value, unsigned width, unsigned shift)
{
    const unsigned mask = (1U << width) - 1U;
    return static_cast<std::uint16_t>((static_cast<unsigned>(value) & mask) << shift);
}

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr int DAYS[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month == 2 && is_leap_year(year))
        return 29;
    return DAYS[month - 1];
}

// The packed fields hold values up to 31 and 63; only a real date and time
// may reach timegm, which would otherwise roll them into another day.
bool is_real(const CalendarFields& fields)
{
    if (fields.month < 1 || fields.month > 12)
        return false;
    if (fields.day < 1 || fields.day > days_in_month(fields.year, fields.month))
        return false;
    return fields.hour < 24 && fields.minute < 60 && fields.second < 60;
}

bool read_rfc1123(std::string_view text, CalendarFields& fields)
{
    if (text.size() < RFC1123_LENGTH)
        return false;
    fields.day = read_number(text, 5, 2);
    fields.month = read_month(text, 8);
    fields.year = read_number(text, 12, 4);
    fields.hour = read_number(text, 17, 2);
    fields.minute = read_number(text, 20, 2);
    fields.second = read_number(text, 23, 2);
    return true;
}

bool read_asctime(std::string_view text, CalendarFields& fields)
{
    if (text.size() < ASCTIME_LENGTH)
        return false;
    // A one-digit day may be padded with a blank rather than a zero.
    fields.day = text[8] == ' ' ? read_number(text, 9, 1) : read_number(text, 8, 2);
    fields.month = read_month(text, 4);
    fields.year = read_number(text, 20, 4);
    fields.hour = read_number(text, 11, 2);
    fields.minute = read_number(text, 14, 2);
    fields.second = read_number(text, 17, 2);
    return true;
}

// The full weekday name varies in length, so the positions count from its ','.
bool read_rfc850(std::string_view text, CalendarFields& fields)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return false;
    const std::size_t k = comma + 2;
    if (text.size() < k + RFC850_FIELDS_LENGTH)
        return false;
    fields.day = read_number(text, k, 2);
    fields.month = read_month(text, k + 3);
    const int yy = read_number(text, k + 7, 2);
    fields.year = yy < 80 ? 2000 + yy : 1900 + yy;
    fields.hour = read_number(text, k + 10, 2);
    fields.minute = read_number(text, k + 13, 2);
    fields.second = read_number(text, k + 16, 2);
    return true;
}

} // namespace

void parse_http_date(std::string_view text, std::uint16_t& date, std::uint16_t& time)
{
    date = 0;
    time = 0;
    text = text.substr(0, text.find('\0'));
    if (text.size() < 4)
        return;

    CalendarFields fields;
    bool complete = false;
    if (text[3] == ',')
        complete = read_rfc1123(text, fields);
    else if (text[3] == ' ')
        complete = read_asctime(text, fields);
    else
        complete = read_rfc850(text, fields);
    if (!complete)
        return;

    date = pack_file_date(fields.year, fields.month, fields.day);
    time = pack_file_time(fields.hour, fields.minute, fields.second);
}

std::uint16_t pack_file_date(int year, int month, int day)
{
    return static_cast<std::uint16_t>(
        bits_of(day, 5, 0) | bits_of(month, 4, 5) | bits_of(year - FIRST_YEAR, 7, 9));
}

std::uint16_t pack_file_time(int hour, int minute, int second)
{
    return static_cast<std::uint16_t>(
        bits_of(second / 2, 5, 0) | bits_of(minute, 6, 5) | bits_of(hour, 5, 11));
}

CalendarFields unpack_file_date_time(std::uint16_t date, std::uint16_t time)
{
    return CalendarFields {
        .year = FIRST_YEAR + (date >> 9),
        .month = (date >> 5) & 0xF,
        .day = date & 0x1F,
        .hour = time >> 11,
        .minute = (time >> 5) & 0x3F,
        .second = 2 * (time & 0x1F),
    };
}

std::optional<std::time_t> file_date_time_seconds(std::uint16_t date, std::uint16_t time)
{
    if (date == 0 && time == 0)
        return std::nullopt;
    const CalendarFields fields = unpack_file_date_time(date, time);
    if (!is_real(fields))
        return std::nullopt;

    std::tm parts {};
    parts.tm_year = fields.year - 1900;
    parts.tm_mon = fields.month - 1;
    parts.tm_mday = fields.day;
    parts.tm_hour = fields.hour;
    parts.tm_min = fields.minute;
    parts.tm_sec = fields.second;
    const std::time_t seconds = timegm(&parts);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return seconds;
}

} // namespace tamrix
