// HTTP dates (RFC 1945 section 3.3: RFC 1123, RFC 850 and asctime forms) read
// into the file system's packed date and time words, and those words: packed
// from calendar fields, read back into them, and taken as a moment in UTC.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace tamrix {

// The calendar fields a packed date and time stand for. No field is checked:
// a word that was packed from a meaningless date gives back its bits as they are.
struct CalendarFields {
    int year = 0; // 1980-2107
    int month = 0; // 0-15; 1-12 for a real month, 13 for an unknown month name
    int day = 0; // 0-31
    int hour = 0; // 0-31
    int minute = 0; // 0-63
    int second = 0; // 0-62, always even
};

// Sets date (bits 0-4 day, 5-8 month, 9-15 years since 1980) and time (bits
// 0-4 seconds / 2, 5-10 minutes, 11-15 hours) from an HTTP date, GMT fields
// as they stand. The form is chosen by the character at index 3 (',' RFC 1123,
// blank asctime, anything else RFC 850) and every field is read at a fixed
// position without checking for digits: a non-digit counts as its code (0-255)
// minus '0', an unknown or wrongly cased month name gives month 13, and each
// field keeps the low bits of its value, so years outside 1980-2107 wrap.
// The text ends at its first NUL, if any. A text too short for the positions
// its form reads, or an RFC 850 text without a ',', gives date 0 and time 0,
// which leaves a file's stamp unchanged. Never fails; any thread.
void parse_http_date(std::string_view text, std::uint16_t& date, std::uint16_t& time);

// The date word: bits 0-4 day, 5-8 month, 9-15 years since 1980. Each field
// keeps the low bits of its value (negative ones too), so years outside
// 1980-2107 wrap. Any thread.
std::uint16_t pack_file_date(int year, int month, int day);

// The time word: bits 0-4 seconds / 2 (an odd second counts one less), 5-10
// minutes, 11-15 hours; each field keeps the low bits of its value.
std::uint16_t pack_file_time(int hour, int minute, int second);

// The fields of a packed date and time: year 1980 + bits 9-15, seconds twice
// bits 0-4.
CalendarFields unpack_file_date_time(std::uint16_t date, std::uint16_t time);

// The moment the packed words stand for, taken as UTC, in seconds since the
// epoch. nullopt when both words are 0 (no date was read) or when they name no
// real day and time (month 0 or 13, a 31 April, hour 24, minute or second 60):
// timegm would roll those into another moment.
std::optional<std::time_t> file_date_time_seconds(std::uint16_t date, std::uint16_t time);

} // namespace tamrix
