#include "vesmer/util/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

namespace vesmer {
namespace {

TEST(Decimal, ParseAndRenderKeepScale) {
  for (const char* text :
       {"0", "1.50", "-12.345", "0.001", "-0.5", "99999999999999999999999999999999999999",
        "0.00000000000000000000000000000000000001"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Decimal::parse(text).to_string(), text);
  }
  EXPECT_EQ(Decimal::parse("+7").to_string(), "7");
  EXPECT_EQ(Decimal::parse("1.50"), Decimal::parse("1.5"));
  EXPECT_NE(Decimal::parse("1.51"), Decimal::parse("1.5"));
  EXPECT_DOUBLE_EQ(Decimal::parse("-12.25").to_double(), -12.25);
}

TEST(Decimal, BadInputAndOverflow) {
  for (const char* text : {"", "-", ".", "1.2.3", "1e5", "abc", " 1"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Decimal::parse(text), std::invalid_argument);
  }
  // Too many digits in all, or too many after the point even when few of them are significant.
  for (const char* text :
       {"123456789012345678901234567890123456789", "0.00000000000000000000000123456789012345678901",
        "-0.000000000000000000000000000000000000001"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Decimal::parse(text), std::overflow_error);
  }
  EXPECT_THROW(Decimal::parse("1.25").rescale(1), std::invalid_argument);
  EXPECT_EQ(Decimal::parse("1.2").rescale(4).to_string(), "1.2000");
}

// A decimal built directly (a server's binary numeric) may carry a scale no 128-bit power of ten
// reaches; rescaling and comparing still answer instead of overflowing.
TEST(Decimal, ScalesPastThirtyEightDigitsStayExact) {
  const Decimal tiny{123456789, 44};
  EXPECT_EQ(tiny.to_double(), 1.23456789e-36);
  EXPECT_THROW(tiny.rescale(0), std::invalid_argument);
  EXPECT_THROW((Decimal{1, 0}.rescale(44)), std::overflow_error);
  EXPECT_EQ((Decimal{0, 44}.rescale(0)), (Decimal{0, 0}));
  EXPECT_EQ((Decimal{0, 0}.rescale(60).scale), 60);
  EXPECT_NE((Decimal{1, 0}), tiny);
  EXPECT_NE(tiny, (Decimal{1, 0}));
  EXPECT_EQ((Decimal{0, 0}), (Decimal{0, 44}));
}

// The double of a decimal is the one strtod reads from its text: the nearest, ties to even.
TEST(Decimal, ToDoubleIsTheNearestDouble) {
  // 2^53 + 1 lies halfway between two doubles: the even one wins.
  EXPECT_EQ(Decimal::parse("9007199254740993.0").to_double(), 9007199254740992.0);
  EXPECT_EQ(Decimal::parse("-9007199254740993").to_double(), -9007199254740992.0);
  EXPECT_EQ(Decimal::parse("9007199254740995.00").to_double(), 9007199254740996.0);
  EXPECT_EQ(Decimal::parse("0.1").to_double(), 0.1);

  std::mt19937_64 rng(20240531);
  int wrong = 0;
  std::string first_wrong;
  const auto check = [&](const Decimal& d) {
    const std::string text = d.to_string();
    if (d.to_double() != std::strtod(text.c_str(), nullptr) && wrong++ == 0) first_wrong = text;
  };
  for (int i = 0; i < 10000; ++i) {
    // Lengths cluster at 36-38 digits, where a 128-bit coefficient leaves double's range of
    // exact integers far behind; scales run over the whole 0..38.
    const int length =
        i % 2 == 0 ? 36 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 38);
    int128_t c = 1 + static_cast<int>(rng() % 9);
    for (int k = 1; k < length; ++k) c = c * 10 + static_cast<int>(rng() % 10);
    check(Decimal{rng() % 2 == 0 ? c : -c, static_cast<std::int32_t>(rng() % 39)});

    // Exact ties and their neighbours: (2m + 1) / 2^k with a 53-bit m, written as
    // (2m + 1) * 5^k at scale k, lies halfway between two doubles.
    const int k = 1 + static_cast<int>(rng() % 31);
    int128_t tie = 2 * ((int128_t{1} << 52) | (rng() >> 12)) + 1;
    for (int j = 0; j < k; ++j) tie *= 5;
    for (const int128_t near : {tie - 1, tie, tie + 1}) check(Decimal{near, k});
  }
  // The ends of the coefficient's range.
  const int128_t max = ~(int128_t{1} << 127);
  for (std::int32_t scale = 0; scale <= 38; ++scale) {
    for (const int128_t c : {max, -max - 1, int128_t{1}}) check(Decimal{c, scale});
  }
  EXPECT_EQ(wrong, 0) << "first: " << first_wrong;
}

}  // namespace
}  // namespace vesmer
