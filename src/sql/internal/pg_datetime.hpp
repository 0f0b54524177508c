// PostgreSQL's date-time texts as the server writes them with DateStyle ISO, where the library
// needs more than its fixed-width ISO helpers: a UTC offset of hours, minutes and seconds as far
// as needed (+08, -05:30, +08:05:43), sent with a zoned date-time, and the timestamptz text of
// any year (" BC" included), read back as the instant it names so that one outside the years
// 1-9999 is told apart and kept as the server's text.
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

// "+08", "-05:30", "+08:05:43".
void append_utc_offset(std::string& out, std::int64_t seconds);

// The server's timestamptz text (any year, " BC" included) as the instant it names; nullopt for
// other text.
std::optional<DayAndTime> parse_timestamptz(std::string_view s);

}  // namespace vesmer::sql::internal::pg
