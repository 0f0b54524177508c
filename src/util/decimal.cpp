#include "vesmer/util/decimal.hpp"

#include <algorithm>
#include <stdexcept>

namespace vesmer {
namespace {

constexpr int kMaxDigits = 38;

int128_t pow10(int n) {
  int128_t v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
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
    if (seen_point) ++d.scale;
  }
  if (!seen_digit) throw std::invalid_argument("invalid decimal: '" + std::string(text) + "'");
  if (negative) d.unscaled = -d.unscaled;
  return d;
}

std::string Decimal::to_string() const {
  int128_t v = unscaled;
  const bool negative = v < 0;
  std::string digits;
  do {
    int r = static_cast<int>(v % 10);
    digits.push_back(static_cast<char>('0' + (r < 0 ? -r : r)));
    v /= 10;
  } while (v != 0);
  while (static_cast<int>(digits.size()) <= scale) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  if (scale > 0) digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  return negative ? "-" + digits : digits;
}

double Decimal::to_double() const {
  return static_cast<double>(unscaled) / static_cast<double>(pow10(scale));
}

Decimal Decimal::rescale(std::int32_t new_scale) const {
  if (new_scale == scale) return *this;
  Decimal out{unscaled, new_scale};
  if (new_scale > scale) {
    const int128_t f = pow10(new_scale - scale);
    const int128_t limit = pow10(kMaxDigits) / f;
    if (unscaled >= limit || unscaled <= -limit)
      throw std::overflow_error("decimal rescale overflows");
    out.unscaled = unscaled * f;
  } else {
    const int128_t f = pow10(scale - new_scale);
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
