/*
 * Writes and reads the fixed-width ISO text of dates and date-times, and parses integers and
 * doubles, without allocating beyond the output string. Dates are days since 1970-01-01, turned to
 * and from year, month and day by era arithmetic over 400-year cycles. Date-times are
 * microseconds, split into a day and a microsecond of that day. Parsers check each separator at a
 * fixed position, read digit runs through `digits`, and check the day against the calendar before
 * converting it. `append_value_text` tests the Value's alternatives in turn and appends the text
 * of the first that matches.
 */
#include "sql/internal/value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <date/date.h>

namespace vesmer::sql::internal {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// Reads exactly `count` ASCII digits starting at `pos`; false when the run passes the end or holds
// a non-digit, and `out` is then left untouched.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

// Collects digits least significant first, then appends them reversed. The do-while always writes
// at least one digit, so 0 gives "0"; v=7 with width 2 gives "07".
void append_digits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) out += buf[--n];
}

// 3725 seconds gives "01:02:05".
void append_hms(std::string& out, std::int64_t secs) {
  append_digits(out, secs / 3600, 2);
  out += ':';
  append_digits(out, secs / 60 % 60, 2);
  out += ':';
  append_digits(out, secs % 60, 2);
}

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Counts January and February in the previous year, so each year starts in March and a leap day
  // falls at its end.
  y -= m <= 2;
  // Floors toward negative years: y=-1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
  // Moves the epoch from 1970-01-01 to 0000-03-01, the start of an era.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool is_civil_date(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Within what date::year, month and day hold (a day or month past a byte would wrap).
  if (y < -9999 || y > 9999 || m > 12 || d > 31) return false;
  return date::year_month_day{date::year{static_cast<int>(y)}, date::month{m}, date::day{d}}.ok();
}

static void append_civil(std::string& out, std::int64_t days) {
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // A year before year 0 is written as '-' followed by its four-digit magnitude.
  if (y < 0) {
    out += '-';
    y = -y;
  }
  append_digits(out, y, 4);
  out += '-';
  append_digits(out, m, 2);
  out += '-';
  append_digits(out, d, 2);
}

void append_date(std::string& out, Date d) { append_civil(out, d.time_since_epoch().count()); }

void append_datetime(std::string& out, std::int64_t micros) {
  std::int64_t days = micros / kMicrosPerDay;
  std::int64_t rest = micros % kMicrosPerDay;
  // Division truncates toward zero, so a time before 1970 is floored here: micros=-1 gives day -1,
  // rest 86399999999, that is 1969-12-31 23:59:59.999999.
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  append_civil(out, days);
  out += ' ';
  const std::int64_t secs = rest / 1'000'000;
  append_hms(out, secs);
  out += '.';
  append_digits(out, rest % 1'000'000, 6);
}

std::optional<Date> parse_date_text(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, m) ||
      !digits(s, 8, 2, d) ||
      !is_civil_date(y, static_cast<unsigned>(m), static_cast<unsigned>(d))) {
    return std::nullopt;
  }
  return Date(date::days(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d))));
}

std::optional<std::int64_t> parse_datetime_text(std::string_view s) {
  // The first ten characters must form a valid date, so any string shorter than ten characters
  // fails at this step.
  const auto day = parse_date_text(s.substr(0, std::min<std::size_t>(s.size(), 10)));
  if (!day) return std::nullopt;
  std::int64_t us = day->time_since_epoch().count() * kMicrosPerDay;
  if (s.size() == 10) return us;
  int h, mi, se;
  if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':' ||
      !digits(s, 11, 2, h) || !digits(s, 14, 2, mi) || !digits(s, 17, 2, se) || h > 23 || mi > 59 ||
      se > 59) {
    return std::nullopt;
  }
  us += (static_cast<std::int64_t>(h) * 3600 + mi * 60 + se) * 1'000'000;
  if (s.size() == 19) return us;
  // The fraction after the '.' must hold 1 to 6 digits; a bare "." at the end (length 20) is
  // refused.
  if (s[19] != '.' || s.size() > 26 || s.size() == 20) return std::nullopt;
  int frac = 0;
  if (!digits(s, 20, s.size() - 20, frac)) return std::nullopt;
  // Scales the fraction up to microseconds: ".5" reads 5, which becomes 500000.
  for (std::size_t n = s.size() - 20; n < 6; ++n) frac *= 10;
  return us + frac;
}

std::optional<std::int64_t> parse_int(std::string_view s) {
  std::int64_t v = 0;
  const char* b = s.data();
  // from_chars takes no leading '+', so it is skipped here; a lone "+" still fails, since nothing
  // is left to read.
  if (!s.empty() && *b == '+') ++b;
  const auto [end, ec] = std::from_chars(b, s.data() + s.size(), v);
  // The parse must reach the end of the text, so trailing junk is refused.
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<double> parse_double(std::string_view s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc{} && end == s.data() + s.size() && !s.empty()) return v;
  // PostgreSQL writes "Infinity"; from_chars reads "inf"/"infinity" and "nan" but not "NaN"
  // in every libstdc++: handle the server's spellings directly.
  if (s == "NaN") return std::nan("");
  if (s == "Infinity") return HUGE_VAL;
  if (s == "-Infinity") return -HUGE_VAL;
  return std::nullopt;
}

void append_value_text(std::string& out, const Value& v, std::string_view true_text,
                       std::string_view false_text) {
  if (auto b = v.get_if<bool>()) {
    out += *b ? true_text : false_text;
  } else if (auto i = v.get_if<std::int64_t>()) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, r.ptr);
  } else if (auto d = v.get_if<double>()) {
    if (std::isnan(*d)) {
      out += "NaN";
    } else if (std::isinf(*d)) {
      out += *d > 0 ? "Infinity" : "-Infinity";
    } else {
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, *d);
      out.append(buf, r.ptr);
    }
  } else if (auto dec = v.get_if<Decimal>()) {
    out += dec->to_string();
  } else if (auto s = v.get_if<std::string>()) {
    out += *s;
  } else if (auto day = v.get_if<Date>()) {
    append_date(out, *day);
  } else if (auto t = v.get_if<DateTime>()) {
    // A zoned date-time is written as its local wall clock, with no zone in the text.
    append_datetime(out, t->has_zone() ? t->local().time_since_epoch().count() : t->micros);
  } else if (auto by = v.get_if<Bytes>()) {
    out += by->data;
  }
}

}  // namespace vesmer::sql::internal
