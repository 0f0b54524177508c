/*
 * Parses PostgreSQL's text form of a timestamptz into a day count from days_from_civil plus
 * microseconds into that day, in UTC. take_digits and take move a shared cursor forward, so fields
 * must appear in order, and any mismatch gives nullopt instead of an exception. split_micros turns
 * a signed microsecond count into whole days and a non-negative time of day, and append_utc_offset
 * writes an offset in its short form.
 */
#include "sql/internal/pg_datetime.hpp"

#include "sql/internal/value_text.hpp"

namespace vesmer::sql::internal::pg {
namespace {

// A run of digits at `pos` of at least `min` and at most `max` digits; moves `pos` past it.
std::optional<std::int64_t> take_digits(std::string_view s, std::size_t& pos, std::size_t min,
                                        std::size_t max) {
  std::int64_t v = 0;
  std::size_t n = 0;
  // Stops at the first non-digit or after `max` digits, so any further digits are left for the
  // next check to reject.
  for (; pos < s.size() && n < max && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++n) {
    v = v * 10 + (s[pos] - '0');
  }
  if (n < min) return std::nullopt;
  return v;
}

bool take(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Astronomical years count 1 BC as year 0, so BC input is converted before this test; 1 BC, year
// 0, is a leap year.
bool is_leap(std::int64_t astronomical_year) {
  return astronomical_year % 4 == 0 &&
         (astronomical_year % 100 != 0 || astronomical_year % 400 == 0);
}

unsigned last_day(std::int64_t astronomical_year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, and the caller checks this before the call.
  return month == 2 && is_leap(astronomical_year) ? 29 : kDays[month - 1];
}

}  // namespace

DayAndTime split_micros(std::int64_t days, std::int64_t micros) noexcept {
  // C++ division truncates toward zero, so a negative remainder is moved up by one day: -1
  // microsecond gives whole -1 and rest kMicrosPerDay - 1.
  std::int64_t whole = micros / kMicrosPerDay;
  std::int64_t rest = micros % kMicrosPerDay;
  if (rest < 0) {
    rest += kMicrosPerDay;
    --whole;
  }
  return {days + whole, rest};
}

// Hours always appear, minutes when the offset is not whole hours, seconds when it is not whole
// minutes: 19800 gives +05:30, -3600 gives -01, 3605 gives +01:00:05.
void append_utc_offset(std::string& out, std::int64_t seconds) {
  out += seconds < 0 ? '-' : '+';
  const std::int64_t s = seconds < 0 ? -seconds : seconds;
  append_digits(out, s / 3600, 2);
  if (s % 3600 != 0) {
    out += ':';
    append_digits(out, s / 60 % 60, 2);
  }
  if (s % 60 != 0) {
    out += ':';
    append_digits(out, s % 60, 2);
  }
}

std::optional<DayAndTime> parse_timestamptz(std::string_view s) {
  std::size_t pos = 0;
  // The server's years reach 5874897 (dates); eight digits keep every product below in range.
  const auto year = take_digits(s, pos, 4, 8);
  if (!year || !take(s, pos, '-')) return std::nullopt;
  const auto month = take_digits(s, pos, 2, 2);
  if (!month || !take(s, pos, '-')) return std::nullopt;
  const auto day = take_digits(s, pos, 2, 2);
  if (!day || !take(s, pos, ' ')) return std::nullopt;
  const auto hour = take_digits(s, pos, 2, 2);
  if (!hour || !take(s, pos, ':')) return std::nullopt;
  const auto minute = take_digits(s, pos, 2, 2);
  if (!minute || !take(s, pos, ':')) return std::nullopt;
  const auto second = take_digits(s, pos, 2, 2);
  if (!second) return std::nullopt;
  std::int64_t fraction = 0;
  // One to six fraction digits are scaled to microseconds: .5 becomes 500000 and .123 becomes
  // 123000.
  if (take(s, pos, '.')) {
    const std::size_t start = pos;
    const auto digits = take_digits(s, pos, 1, 6);
    if (!digits) return std::nullopt;
    fraction = *digits;
    for (std::size_t n = pos - start; n < 6; ++n) fraction *= 10;
  }
  // The offset is required: hours, then optional :MM and :SS, summed in seconds.
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
  const bool west = s[pos++] == '-';
  std::int64_t offset = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0 && !take(s, pos, ':')) break;
    const auto v = take_digits(s, pos, 2, 2);
    if (!v) return std::nullopt;
    offset += *v * (part == 0 ? 3600 : part == 1 ? 60 : 1);
  }
  const std::string_view rest = s.substr(pos);
  if (!rest.empty() && rest != " BC") return std::nullopt;
  // A trailing " BC" maps year N to 1 - N, so 0044 BC is astronomical -43; year 0 is refused
  // because the BC and AD count has no year 0.
  const std::int64_t astronomical = rest.empty() ? *year : 1 - *year;
  if (*year == 0 || *month < 1 || *month > 12 || *day < 1 ||
      *day > last_day(astronomical, static_cast<unsigned>(*month)) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  const std::int64_t days =
      days_from_civil(astronomical, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  const std::int64_t micros = ((*hour * 60 + *minute) * 60 + *second) * 1'000'000 + fraction;
  // Subtracting the offset turns local time into UTC: 10:00:00+02 gives 08:00, while a west offset
  // such as -05 adds five hours.
  return split_micros(days, micros - (west ? -offset : offset) * 1'000'000);
}

}  // namespace vesmer::sql::internal::pg
