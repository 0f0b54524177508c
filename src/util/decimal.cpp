#include "vesmer/util/decimal.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace vesmer {
namespace {

constexpr int kMaxDigits = 38;

// 10^n for 0 <= n <= 38, the powers a 128-bit integer holds.
int128_t pow10(std::int64_t n) {
  int128_t v = 1;
  for (std::int64_t i = 0; i < n; ++i) v *= 10;
  return v;
}

// 10^0 .. 10^22: the powers of ten a double holds exactly.
constexpr std::array<double, 23> kExactPow10 = [] {
  std::array<double, 23> p{};
  double v = 1;
  for (double& x : p) {
    x = v;
    v *= 10;
  }
  return p;
}();

__extension__ using uint128_t = unsigned __int128;

// 5^0 .. 5^38; 5^38 < 2^89.
constexpr std::array<uint128_t, kMaxDigits + 1> kPow5 = [] {
  std::array<uint128_t, kMaxDigits + 1> p{};
  uint128_t v = 1;
  for (uint128_t& x : p) {
    x = v;
    v *= 5;
  }
  return p;
}();

int bit_length(uint128_t v) {
  const auto high = static_cast<std::uint64_t>(v >> 64);
  return high != 0 ? 128 - std::countl_zero(high)
                   : 64 - std::countl_zero(static_cast<std::uint64_t>(v));
}

// n / 10^s rounded once to the nearest double, ties to even, for n > 0 and 0 < s <= 38.
// Computed as (n / 5^s) * 2^-s: the divisor stays below 2^89, so 128-bit division yields the 55
// quotient bits needed (53 kept, one to round by, one more so that the remainder decides ties).
double divide_by_pow10(uint128_t n, int s) {
  const uint128_t d = kPow5[static_cast<std::size_t>(s)];
  int exponent = -s;
  const int shift = 128 - bit_length(n);
  n <<= shift;  // n >= 2^127 now, so the quotient has at least 39 bits
  exponent -= shift;
  uint128_t q = n / d;
  uint128_t r = n - q * d;
  if (bit_length(q) < 55) {
    constexpr int kMore = 39;  // r < d < 2^89: r * 2^39 fits
    const uint128_t next = r << kMore;
    const uint128_t more = next / d;
    q = (q << kMore) | more;
    r = next - more * d;
    exponent -= kMore;
  }
  const int drop = bit_length(q) - 53;
  auto mantissa = static_cast<std::uint64_t>(q >> drop);
  const uint128_t rest = q & ((uint128_t{1} << drop) - 1);
  const uint128_t half = uint128_t{1} << (drop - 1);
  if (rest > half || (rest == half && (r != 0 || (mantissa & 1) != 0))) ++mantissa;
  return std::ldexp(static_cast<double>(mantissa), exponent + drop);
}

// Writes the decimal digits of |v| so that they end at `end`; returns where they begin.
char* write_magnitude(int128_t v, char* end) {
  do {
    const int r = static_cast<int>(v % 10);
    *--end = static_cast<char>('0' + (r < 0 ? -r : r));
    v /= 10;
  } while (v != 0);
  return end;
}

}  // namespace

Decimal Decimal::parse(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) throw std::invalid_argument("invalid decimal: '" + std::string(text) + "'");
  Decimal d;
  int digits = 0;
  bool seen_point = false;
  bool seen_digit = false;
  for (char c : s) {
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9')
      throw std::invalid_argument("invalid decimal: '" + std::string(text) + "'");
    seen_digit = true;
    if (d.unscaled != 0 || c != '0') ++digits;
    if (digits > kMaxDigits)
      throw std::overflow_error("decimal exceeds 38 digits: " + std::string(text));
    d.unscaled = d.unscaled * 10 + (c - '0');
    if (seen_point && ++d.scale > kMaxDigits)
      throw std::overflow_error("decimal exceeds 38 digits after the point: " + std::string(text));
  }
  if (!seen_digit) throw std::invalid_argument("invalid decimal: '" + std::string(text) + "'");
  if (negative) d.unscaled = -d.unscaled;
  return d;
}

std::string Decimal::to_string() const {
  char buf[40];
  char* const end = buf + sizeof buf;
  std::string digits(write_magnitude(unscaled, end), end);
  if (scale > 0) {
    const auto fraction = static_cast<std::size_t>(scale);
    if (digits.size() <= fraction) digits.insert(0, fraction + 1 - digits.size(), '0');
    digits.insert(digits.size() - fraction, ".");
  }
  return unscaled < 0 ? "-" + digits : digits;
}

double Decimal::to_double() const {
  if (unscaled == 0) return 0.0;
  // Exact operands round once: a coefficient below 2^53 over a power of ten up to 10^22 is one
  // correctly rounded division, and a whole number is one correctly rounded conversion.
  constexpr int128_t kExactInt = int128_t{1} << 53;
  if (scale == 0) return static_cast<double>(unscaled);
  if (scale > 0 && scale < static_cast<std::int32_t>(kExactPow10.size()) && unscaled > -kExactInt &&
      unscaled < kExactInt) {
    return static_cast<double>(unscaled) / kExactPow10[static_cast<std::size_t>(scale)];
  }
  if (scale > 0 && scale <= kMaxDigits) {
    const uint128_t magnitude = unscaled < 0 ? uint128_t{0} - static_cast<uint128_t>(unscaled)
                                             : static_cast<uint128_t>(unscaled);
    const double v = divide_by_pow10(magnitude, scale);
    return unscaled < 0 ? -v : v;
  }
  // A scale no parsed text has (negative, or past 38 places): the exact value as
  // "<digits>e<exponent>", read by strtod, which rounds once and underflows or overflows the
  // IEEE way.
  char buf[72];
  char* const digits_end = buf + 41;
  char* first = write_magnitude(unscaled, digits_end);
  if (unscaled < 0) *--first = '-';
  *digits_end = 'e';
  const auto exponent = std::to_chars(digits_end + 1, buf + sizeof buf - 1, -std::int64_t{scale});
  *exponent.ptr = '\0';
  return std::strtod(first, nullptr);
}

Decimal Decimal::rescale(std::int32_t new_scale) const {
  if (new_scale == scale) return *this;
  Decimal out{unscaled, new_scale};
  // In 64 bits: two int32 scales can lie further apart than int32 reaches.
  const std::int64_t shift = std::int64_t{new_scale} - scale;
  if (shift > 0) {
    // Zero fits at any scale; anything else must stay within 38 digits, which no shift past 38
    // places leaves room for.
    if (unscaled == 0) return out;
    const int128_t limit = shift > kMaxDigits ? 0 : pow10(kMaxDigits - shift);
    if (unscaled >= limit || unscaled <= -limit)
      throw std::overflow_error("decimal rescale overflows");
    out.unscaled = unscaled * pow10(shift);
  } else {
    // No 128-bit coefficient is a multiple of 10^39 or more, except zero.
    if (-shift > kMaxDigits) {
      if (unscaled != 0) throw std::invalid_argument("decimal rescale loses digits");
      return out;
    }
    const int128_t f = pow10(-shift);
    if (unscaled % f != 0) throw std::invalid_argument("decimal rescale loses digits");
    out.unscaled = unscaled / f;
  }
  return out;
}

bool operator==(const Decimal& a, const Decimal& b) {
  if (a.scale == b.scale) return a.unscaled == b.unscaled;
  const Decimal& lo = a.scale < b.scale ? a : b;
  const Decimal& hi = a.scale < b.scale ? b : a;
  try {
    return lo.rescale(hi.scale).unscaled == hi.unscaled;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vesmer
