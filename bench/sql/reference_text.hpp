// Text forms of dates and times for the bare-client references, written with snprintf: the
// cheapest correct formatting a hand-written client would use, so that a reference does not pay
// for a general-purpose formatter and flatter the library beside it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vesmer/util/time.hpp"

namespace vesmer::bench {

// "2024-01-31" into `out` (at least 11 bytes); returns the length.
inline int format_day(char* out, Date day) {
  const date::year_month_day ymd(day);
  return std::snprintf(out, 11, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// "2024-01-31 09:30:00.000123" into `out` (at least 27 bytes); returns the length.
inline int format_timestamp(char* out, LocalTime t) {
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd(date::sys_days(day.time_since_epoch()));
  const std::int64_t us = (t - day).count();
  return std::snprintf(out, 27, "%04d-%02u-%02u %02d:%02d:%02d.%06d", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       static_cast<int>(us / 3'600'000'000), static_cast<int>(us / 60'000'000 % 60),
                       static_cast<int>(us / 1'000'000 % 60), static_cast<int>(us % 1'000'000));
}

}  // namespace vesmer::bench
