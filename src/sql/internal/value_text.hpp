// Text forms of dates, date-times and numbers as the SQL drivers send and read them: fixed-width
// ISO text ("2024-01-31", "2024-01-31 09:30:00.000123"), written and parsed without allocation
// in the result-set hot loops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesmer/sql/value.hpp"

namespace vesmer::sql::internal {

// Days since 1970-01-01 <-> civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept;
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept;
// Whether the calendar has that day: month 1-12, day 1 to the month's last (leap years counted).
bool is_civil_date(std::int64_t y, unsigned m, unsigned d) noexcept;

// Non-negative `v` in decimal, zero-padded to at least `width` digits.
void append_digits(std::string& out, std::int64_t v, int width);
// Non-negative seconds as "HH:MM:SS"; hours past 99 take more digits.
void append_hms(std::string& out, std::int64_t secs);
void append_date(std::string& out, Date d);
// Wall-clock microseconds since 1970-01-01 as "YYYY-MM-DD HH:MM:SS.ffffff" (always six digits,
// so texts sort as times do).
void append_datetime(std::string& out, std::int64_t micros);

// "YYYY-MM-DD" (nothing after) naming a day of the calendar. nullopt for anything else, so a
// day that does not exist ("2024-02-30") stays text instead of rolling into the next month.
std::optional<Date> parse_date_text(std::string_view s);
// "YYYY-MM-DD[ T]HH:MM:SS[.f{1,6}]" or a bare date; microseconds since 1970-01-01. The time is
// 00:00:00 to 23:59:59: hour 24 and second 60 would name the next day or minute.
std::optional<std::int64_t> parse_datetime_text(std::string_view s);

// A whole decimal integer with optional sign; nullopt on junk or overflow.
std::optional<std::int64_t> parse_int(std::string_view s);
// A double in the C locale ("NaN", "Infinity", "-inf" included); nullopt on junk.
std::optional<double> parse_double(std::string_view s);

// The text a server takes for a value bound as text: numbers in shortest round-trip form, dates
// and date-times as above (a zoned date-time as its wall clock in its zone), bool as 1/0 (or
// `true_text`/`false_text`). REQUIRES: not null, not bytes.
void append_value_text(std::string& out, const Value& v, std::string_view true_text = "1",
                       std::string_view false_text = "0");

}  // namespace vesmer::sql::internal
