#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string>

#include "http/http_date.h"

namespace tamrix {
namespace {

using namespace std::string_literals;

// A date text and the packed words it must give; words start as 0xFFFF so
// that "left alone" and "set to 0" differ.
struct DateCase {
    std::string text;
    std::uint16_t date;
    std::uint16_t time;
    const char* comment; // the text may hold a NUL, so the trace names this
};

void expect_parsed(std::span<const DateCase> cases)
{
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.comment);
        std::uint16_t date = 0xFFFF;
        std::uint16_t time = 0xFFFF;
        parse_http_date(c.text, date, time);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
}

TEST(ParseHttpDate, Forms)
{
    const DateCase cases[] = {
        { "Sun, 06 Nov 1994 08:49:37 GMT", 0x1D66, 0x4632, "RFC 1123" },
        { "Sun Nov  6 08:49:37 1994", 0x1D66, 0x4632, "asctime, day padded with a blank" },
        { "Sun Nov 06 08:49:37 1994", 0x1D66, 0x4632, "asctime, day padded with a zero" },
        { "Sunday, 06-Nov-94 08:49:37 GMT", 0x1D66, 0x4632, "RFC 850, six-letter weekday" },
        { "Wed Jun  9 10:18:14 2021", 0x52C9, 0x5247, "asctime after 2000" },
        { "Wed, 09 Jun 2021 10:18:14 GMT", 0x52C9, 0x5247, "RFC 1123 after 2000" },
        { "Wednesday, 09-Jun-21 10:18:14 GMT", 0x52C9, 0x5247, "RFC 850, k = 11" },
        { "Monday, 31-Dec-01 23:59:58 GMT", 0x2B9F, 0xBF7D, "RFC 850, k = 8" },
        { "Tuesday, 15-Mar-99 12:00:01 GMT", 0x266F, 0x6000, "RFC 850, k = 9" },
        { "Thursday, 30-Sep-22 16:05:00 GMT", 0x553E, 0x80A0, "RFC 850, k = 10" },
        { "Saturday, 25-Dec-95 23:59:59 GMT", 0x1F99, 0xBF7D, "RFC 850, k = 10" },
        { "Monday, 01-Jan-79 00:00:00 GMT", 0xC621, 0x0000, "yy 79 is 2079" },
        { "Friday, 01-Feb-80 00:00:00 GMT", 0x0041, 0x0000, "yy 80 is 1980" },
        { "Sun, 06 Nov 1994 08:49:59 GMT", 0x1D66, 0x463D, "odd seconds lose the last one" },
        { "Sun, 06 Nov 1994 08:49:37", 0x1D66, 0x4632, "nothing read behind the seconds" },
        { "Sun, 06 Nov 1994 08:49:37 XYZ trailing", 0x1D66, 0x4632, "zone not read" },
        { "Sunday, 06-Nov-94 08:49:37", 0x1D66, 0x4632, "RFC 850 at its minimum length" },
    };
    expect_parsed(cases);
}

TEST(ParseHttpDate, FieldsWithoutMeaning)
{
    const DateCase cases[] = {
        { "Sun, 06 nov 1994 08:49:37 GMT", 0x1DA6, 0x4632, "lower-case month is 13" },
        { "Sun, 06 NOV 1994 08:49:37 GMT", 0x1DA6, 0x4632, "upper-case month is 13" },
        { "Sun nov  6 08:49:37 1994", 0x1DA6, 0x4632, "asctime lower-case month is 13" },
        { "Sunday, 06-nov-94 08:49:37 GMT", 0x1DA6, 0x4632, "RFC 850 lower-case month is 13" },
        { "Sun, 06 Nov 1979 08:49:37 GMT", 0xFF66, 0x4632, "1979 wraps to 127 years" },
        { "Sun, 06 Nov 2107 08:49:37 GMT", 0xFF66, 0x4632, "2107 is the last year" },
        { "Sun, 06 Nov 2108 08:49:37 GMT", 0x0166, 0x4632, "2108 wraps to 0 years" },
        { "Sun, 0A Nov 1994 08:49:37 GMT", 0x1D71, 0x4632, "'A' counts as 17" },
        { "Sun, 06 Nov 1994  8: 9:37 GMT", 0x1D66, 0x4532, "blank-padded hours and minutes" },
        { "Sun, 06 Nov 1994 08:49: 7 GMT", 0x1D66, 0x4634, "-153 seconds halve towards zero" },
        { "Sun, 06 Nov 1994 08:49:0\xE9 GMT", 0x1D66, 0x463C, "byte 0xE9 counts as 185" },
        { "Sun, 31 Dec 1994 31:63:62 GMT", 0x1D9F, 0xFFFF, "largest values that fit" },
        { "Sun, 32 Dec 1994 32:64:64 GMT", 0x1D80, 0x0000, "day, hours, minutes and seconds wrap" },
    };
    expect_parsed(cases);
}

// A text too short for its form leaves both words 0, so the file keeps its stamp.
TEST(ParseHttpDate, ShortTextsAndNul)
{
    const DateCase cases[] = {
        { "", 0, 0, "empty" },
        { "Sun", 0, 0, "no form character" },
        { "Sun,", 0, 0, "RFC 1123 form character only" },
        { "Sun, 06 Nov 1994 08:49:3", 0, 0, "RFC 1123 one short" },
        { "Sun Nov  6 08:49:37 199", 0, 0, "asctime one short" },
        { "Sun Nov  6 08:49:37 1994", 0x1D66, 0x4632, "asctime at its minimum length" },
        { "Sunday, 06-Nov-94 08:49:3", 0, 0, "RFC 850 one short" },
        { "Sunday 06-Nov-94 08:49:37 GMT", 0, 0, "RFC 850 without a comma" },
        { "Sun, 06 Nov 1994 08:49:37\0 GMT"s, 0x1D66, 0x4632, "NUL behind the seconds" },
        { "Sun, 06 Nov 1994 08:49:3\0"
          "7 GMT"s,
            0, 0, "NUL inside the seconds" },
        { "Sun\0, 06 Nov 1994 08:49:37 GMT"s, 0, 0, "NUL before the form character" },
        { "Sunday\0, 06-Nov-94 08:49:37 GMT"s, 0, 0, "NUL hides the weekday's comma" },
    };
    expect_parsed(cases);
}

TEST(ParseHttpDate, MonthNames)
{
    struct Case {
        const char* name;
        int month;
    };

    const Case cases[] = {
        { "Jan", 1 },
        { "Feb", 2 },
        { "Mar", 3 },
        { "Apr", 4 },
        { "May", 5 },
        { "Jun", 6 },
        { "Jul", 7 },
        { "Aug", 8 },
        { "Sep", 9 },
        { "Oct", 10 },
        { "Nov", 11 },
        { "Dec", 12 },
        { "Sept", 9 },
        { "jan", 13 },
        { "Jen", 13 },
        { "   ", 13 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "Sun, 06 "s + c.name + " 1994 08:49:37 GMT";
        // A longer name shifts the later fields but not the month.
        std::uint16_t date = 0;
        std::uint16_t time = 0;
        parse_http_date(text, date, time);
        EXPECT_EQ((date >> 5) & 0xF, c.month);
    }
}

TEST(PackFileDateTime, FieldsKeepTheirLowBits)
{
    struct Case {
        CalendarFields fields;
        std::uint16_t date;
        std::uint16_t time;
    };

    const Case cases[] = {
        { { 1994, 11, 6, 8, 49, 37 }, 0x1D66, 0x4632 },
        { { 2107, 12, 31, 23, 59, 58 }, 0xFF9F, 0xBF7D },
        { { 2108, 1, 1, 0, 0, 0 }, 0x0021, 0x0000 }, // the year wraps to 1980
        { { 1979, 1, 1, 0, 0, 1 }, 0xFE21, 0x0000 }, // and to 2107
        { { 1980, 16, 32, 32, 64, 64 }, 0x0000, 0x0000 },
        { { 1980, 15, 31, 31, 63, 63 }, 0x01FF, 0xFFFF },
        { { 1980, -1, -1, 0, 0, -3 }, 0x01FF, 0x001F }, // -3 / 2 is -1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.fields.year << '-' << c.fields.month << '-' << c.fields.day << ' ' << c.fields.hour
            << ':' << c.fields.minute << ':' << c.fields.second);
        EXPECT_EQ(pack_file_date(c.fields.year, c.fields.month, c.fields.day), c.date);
        EXPECT_EQ(pack_file_time(c.fields.hour, c.fields.minute, c.fields.second), c.time);
    }
}

TEST(UnpackFileDateTime, Fields)
{
    struct Case {
        std::uint16_t date;
        std::uint16_t time;
        CalendarFields fields;
    };

    const Case cases[] = {
        { 0x1D66, 0x4632, { 1994, 11, 6, 8, 49, 36 } },
        { 0x52C9, 0x5247, { 2021, 6, 9, 10, 18, 14 } },
        { 0x0000, 0x0000, { 1980, 0, 0, 0, 0, 0 } },
        { 0xFFFF, 0xFFFF, { 2107, 15, 31, 31, 63, 62 } },
        { 0x2B9F, 0xBF7D, { 2001, 12, 31, 23, 59, 58 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.date << ' ' << c.time);
        const CalendarFields fields = unpack_file_date_time(c.date, c.time);
        EXPECT_EQ(fields.year, c.fields.year);
        EXPECT_EQ(fields.month, c.fields.month);
        EXPECT_EQ(fields.day, c.fields.day);
        EXPECT_EQ(fields.hour, c.fields.hour);
        EXPECT_EQ(fields.minute, c.fields.minute);
        EXPECT_EQ(fields.second, c.fields.second);
    }
}

TEST(UnpackFileDateTime, RoundTripFromHttpDates)
{
    struct Case {
        const char* text;
        CalendarFields fields;
    };

    const Case cases[] = {
        { "Sun, 06 Nov 1994 08:49:37 GMT", { 1994, 11, 6, 8, 49, 36 } },
        { "Thu, 01 Jan 1980 00:00:00 GMT", { 1980, 1, 1, 0, 0, 0 } },
        { "Mon Feb 29 12:30:45 2044", { 2044, 2, 29, 12, 30, 44 } },
        { "Saturday, 31-Dec-79 23:59:59 GMT", { 2079, 12, 31, 23, 59, 58 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint16_t date = 0;
        std::uint16_t time = 0;
        parse_http_date(c.text, date, time);
        const CalendarFields fields = unpack_file_date_time(date, time);
        EXPECT_EQ(fields.year, c.fields.year);
        EXPECT_EQ(fields.month, c.fields.month);
        EXPECT_EQ(fields.day, c.fields.day);
        EXPECT_EQ(fields.hour, c.fields.hour);
        EXPECT_EQ(fields.minute, c.fields.minute);
        EXPECT_EQ(fields.second, c.fields.second);
    }
}

} // namespace
} // namespace tamrix
