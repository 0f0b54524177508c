// PostgreSQL's text forms of dates, times of day and timestamps, as the server writes them with
// DateStyle ISO: years of four or more digits and " BC" after the year 1 BC and earlier, a time of
// day up to 24:00:00, fraction digits without trailing zeros, a UTC offset of hours, minutes and
// seconds as far as needed (+08, -05:30, +08:05:43). The binary reader writes these for the values
// Date and DateTime cannot hold (outside the years 1-9999) and for times of day, so a cell reads
// the same whichever result format carried it; the text reader parses them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesmer::sql::internal::pg {

inline constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// A point on the calendar: days since 1970-01-01 (proleptic Gregorian, any year) and
// microseconds into that day (0 to a day less one microsecond).
struct DayAndTime {
  std::int64_t days = 0;
  std::int64_t micros = 0;
};

// `micros` microseconds after day `days` split into whole days and the time into the last one;
// any int64 microseconds, negative ones included, without overflow.
DayAndTime split_micros(std::int64_t days, std::int64_t micros) noexcept;

// "2024-01-31", "0001-01-01 BC", "5874897-12-31".
void append_date(std::string& out, std::int64_t days);
// "HH:MM:SS[.f]" of `micros` since midnight: 0 to 24:00:00 (the server's time type holds both
// ends of a day).
void append_time_of_day(std::string& out, std::int64_t micros);
// "YYYY-MM-DD HH:MM:SS[.f][ BC]".
void append_timestamp(std::string& out, DayAndTime t);
// The local time `t` plus `offset_seconds` with that offset: "YYYY-MM-DD HH:MM:SS[.f]+08[ BC]".
void append_timestamptz(std::string& out, DayAndTime utc, std::int64_t offset_seconds);
// "+08", "-05:30", "+08:05:43".
void append_utc_offset(std::string& out, std::int64_t seconds);

// The server's timestamptz text (any year, " BC" included) as the instant it names; nullopt for
// other text.
std::optional<DayAndTime> parse_timestamptz(std::string_view s);

}  // namespace vesmer::sql::internal::pg
