// A fixed-point decimal: an unscaled 128-bit integer and a scale (value = unscaled / 10^scale).
// Enough for every DECIMAL the warehouse, PostgreSQL numeric columns of up to 38 digits and
// Parquet decimals hold. Equality compares values, so 1.50 (scale 2) equals 1.5 (scale 1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesmer {

__extension__ using int128_t = __int128;

struct Decimal {
  int128_t unscaled = 0;
  std::int32_t scale = 0;

  // Parses "-12.345", "12", "1e-3"-free plain decimal text. Throws std::invalid_argument on
  // anything else and std::overflow_error past 38 digits, in all or after the point.
  static Decimal parse(std::string_view text);
  std::string to_string() const;  // plain notation, keeps the scale: 1.50
  // The nearest double, ties to even: what strtod reads from to_string().
  double to_double() const;
  // The same value at another scale; throws std::overflow_error when it does not fit in 38 digits
  // and std::invalid_argument when digits would be lost.
  Decimal rescale(std::int32_t new_scale) const;

  friend bool operator==(const Decimal& a, const Decimal& b);
};

}  // namespace vesmer
