/*
 * Parses compact durations such as "1h30m" into microseconds and generates evenly spaced datetime
 * values. parse_duration reads alternating number and unit runs and sums them with
 * overflow-checked int64 arithmetic. datetime_range uses that sum as its step, walks from start to
 * end, and drops each endpoint as ClosedSide requires.
 */
#include "vesmer/table/datetime_range.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace vesmer {
namespace {

// Microseconds per unit, or 0 for an unknown unit.
std::int64_t unit_micros(std::string_view unit) {
  // Units are matched exactly, so "m" means minutes, "ms" means milliseconds and upper-case units
  // fail.
  constexpr std::int64_t kSecond = 1'000'000;
  if (unit == "us") return 1;
  if (unit == "ms") return 1'000;
  if (unit == "s") return kSecond;
  if (unit == "m") return 60 * kSecond;
  if (unit == "h") return 3'600 * kSecond;
  if (unit == "d") return 86'400 * kSecond;
  if (unit == "w") return 7 * 86'400 * kSecond;
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Micros parse_duration(std::string_view text) {
  const auto fail = [&]() -> Micros {
    throw std::invalid_argument("invalid duration: '" + std::string(text) + "'");
  };
  if (text.empty()) return fail();
  std::int64_t total = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::int64_t number = 0;
    const std::size_t digits_start = i;
    while (i < text.size() && is_digit(text[i])) {
      // Each digit is checked for overflow, so overly long numbers fail instead of wrapping.
      if (__builtin_mul_overflow(number, 10, &number) ||
          __builtin_add_overflow(number, text[i] - '0', &number)) {
        return fail();
      }
      ++i;
    }
    const std::size_t unit_start = i;
    while (i < text.size() && !is_digit(text[i])) ++i;
    const std::int64_t per = unit_micros(text.substr(unit_start, i - unit_start));
    std::int64_t part = 0;
    // A unit with no number in front fails, as does an unknown unit. Example: "1h30m" sums
    // 3600000000 + 1800000000 = 5400000000.
    if (digits_start == unit_start || per == 0 || __builtin_mul_overflow(number, per, &part) ||
        __builtin_add_overflow(total, part, &total)) {
      return fail();
    }
  }
  // No sign is parsed, so only a sum of zero such as "0s" reaches this check.
  if (total <= 0) {
    throw std::invalid_argument("duration must be positive: '" + std::string(text) + "'");
  }
  return Micros{total};
}

Column datetime_range(LocalTime start, LocalTime end, std::string_view every, ClosedSide closed) {
  const std::int64_t step = parse_duration(every).count();
  const std::int64_t first = start.time_since_epoch().count();
  const std::int64_t last = end.time_since_epoch().count();
  std::vector<std::int64_t> out;
  const bool with_start = closed == ClosedSide::kBoth || closed == ClosedSide::kLeft;
  const bool with_end = closed == ClosedSide::kBoth || closed == ClosedSide::kRight;
  // The end is produced only when it is reached exactly by whole steps. A start after the end
  // yields an empty column.
  for (std::int64_t t = first; t <= last;) {
    // Example: start 0, end 10, step 5, closed left gives 0 and 5, and 10 is skipped.
    if ((t != first || with_start) && (t != last || with_end)) out.push_back(t);
    // Stepping past the int64 limit stops the loop instead of wrapping around to a smaller time.
    if (__builtin_add_overflow(t, step, &t)) break;
  }
  return make_column(DataType::datetime(), std::move(out));
}

}  // namespace vesmer
