// Text forms of dates, times and decimals for the bare-client references, both ways: written and
// read with fixed-position digit loops, the cheapest correct code a hand-written
// client would use for the forms its server sends, so that a reference neither pays for a
// general-purpose formatter or parser nor skips a conversion the library makes.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "vesmer/util/time.hpp"

namespace vesmer::bench {

// `v` as `n` digits at `p`, zero-padded; returns the end.
inline char* put_digits(char* p, std::int64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
  return p + n;
}

// `v` in its shortest decimal text and a NUL into `out` (at least 32 bytes); returns `out`.
template <class Number>
const char* format_number(char* out, Number v) {
  *std::to_chars(out, out + 31, v).ptr = '\0';
  return out;
}

// "2024-01-31" and a NUL into `out` (at least 11 bytes; years 0 to 9999); returns the length.
inline int format_day(char* out, Date day) {
  const date::year_month_day ymd(day);
  char* p = put_digits(out, static_cast<int>(ymd.year()), 4);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = put_digits(p, static_cast<unsigned>(ymd.day()), 2);
  *p = '\0';
  return static_cast<int>(p - out);
}

// "2024-01-31 09:30:00.000123" and a NUL into `out` (at least 27 bytes); returns the length.
inline int format_timestamp(char* out, LocalTime t) {
  const auto day = date::floor<date::days>(t);
  char* p = out + format_day(out, Date(day.time_since_epoch()));
  const std::int64_t us = (t - day).count();
  *p++ = ' ';
  p = put_digits(p, us / 3'600'000'000, 2);
  *p++ = ':';
  p = put_digits(p, us / 60'000'000 % 60, 2);
  *p++ = ':';
  p = put_digits(p, us / 1'000'000 % 60, 2);
  *p++ = '.';
  p = put_digits(p, us % 1'000'000, 6);
  *p = '\0';
  return static_cast<int>(p - out);
}

// The `n` digits at `s` as a number.
inline int read_digits(const char* s, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Days since 1970-01-01 of a calendar day.
inline std::int32_t days_of(int year, unsigned month, unsigned day) {
  return date::sys_days(date::year{year} / date::month{month} / date::day{day})
      .time_since_epoch()
      .count();
}

// "2024-01-31" as days since 1970-01-01.
inline std::int32_t parse_day(const char* s) {
  return days_of(read_digits(s, 4), static_cast<unsigned>(read_digits(s + 5, 2)),
                 static_cast<unsigned>(read_digits(s + 8, 2)));
}

// "2024-01-31 09:30:00" with an optional fraction of up to six digits (`n` bytes in all) as
// microseconds since 1970-01-01.
inline std::int64_t parse_timestamp(const char* s, std::size_t n) {
  const std::int64_t seconds =
      read_digits(s + 11, 2) * 3600 + read_digits(s + 14, 2) * 60 + read_digits(s + 17, 2);
  std::int64_t us = std::int64_t{parse_day(s)} * 86'400'000'000 + seconds * 1'000'000;
  if (n > 20) {
    std::int64_t fraction = 0;
    std::size_t k = 20;
    for (; k < n; ++k) fraction = fraction * 10 + (s[k] - '0');
    for (; k < 26; ++k) fraction *= 10;
    us += fraction;
  }
  return us;
}

// "-1234.5678" (`n` bytes) as its unscaled value with `scale` digits after the point; precision
// up to 18 digits, so an int64 holds it.
inline std::int64_t parse_decimal(const char* s, std::size_t n, int scale) {
  std::size_t k = 0;
  const bool negative = n > 0 && s[0] == '-';
  if (negative) ++k;
  std::int64_t v = 0;
  int after_point = -1;
  for (; k < n; ++k) {
    if (s[k] == '.') {
      after_point = 0;
      continue;
    }
    v = v * 10 + (s[k] - '0');
    if (after_point >= 0) ++after_point;
  }
  for (int d = after_point < 0 ? 0 : after_point; d < scale; ++d) v *= 10;
  return negative ? -v : v;
}

}  // namespace vesmer::bench
