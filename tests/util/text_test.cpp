/*
 * Checks the text helpers against fixed tables. py_float, py_quote, py_list and py_bool render
 * values in Python's repr style, and percent_decode turns %XX escapes into bytes. invalid_utf8_at,
 * is_utf8 and repair_utf8 judge and mend UTF-8, and the tests tie them together: is_utf8 must
 * agree with invalid_utf8_at answering npos, and every repaired string must pass is_utf8. Each
 * loop wraps its checks in SCOPED_TRACE so that a failure names its case.
 */
#include "vesmer/util/text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vesmer::util {
namespace {

// The cases show where the notation switches: 0.0001 and 1e15 print positionally with at least one
// fractional digit, while 0.00001 and 1e16 take the exponent form, whose exponent has a sign and
// at least two digits.
TEST(Text, FloatReprMatchesPython) {
  struct Case {
    double value;
    const char* text;
  };
  // -0.0 keeps its sign and NaN and the infinities use lowercase names; 0.1 + 0.2 expects the
  // shortest digits that read back as the same double, not a fixed rounded precision.
  const Case kCases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.234e-7, "1.234e-07"},
      {123456.789, "123456.789"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e300, "1e+300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(py_float(c.value), c.text);
  }
}

// Single quotes are used unless the text holds a single quote and no double quote; with both,
// single quotes stay and the inner one is escaped. Backslash and newline become escapes, and
// non-ASCII bytes pass through unchanged.
TEST(Text, QuoteAndLists) {
  EXPECT_EQ(py_quote("ab"), "'ab'");
  EXPECT_EQ(py_quote("a'b"), "\"a'b\"");
  EXPECT_EQ(py_quote("a'b\""), "'a\\'b\"'");
  EXPECT_EQ(py_quote("a\\b\n"), "'a\\\\b\\n'");
  EXPECT_EQ(py_quote("股票"), "'股票'");
  EXPECT_EQ(py_list({}), "[]");
  EXPECT_EQ(py_list({"a", "b"}), "['a', 'b']");
  EXPECT_EQ(py_bool(true), "True");
  EXPECT_EQ(py_bool(false), "False");
}

// Hex digits may be upper or lower case (%2F, %3a), and %00 yields a real NUL, so that expectation
// is built as a two-byte string.
TEST(Text, PercentDecode) {
  EXPECT_EQ(percent_decode("p%40ss%2Fw%3a0"), "p@ss/w:0");
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
  EXPECT_EQ(percent_decode("plain"), "plain");
  // A lone %, a single hex digit or non-hex digits make the result test false.
  for (const char* bad : {"%", "%4", "%zz", "ab%g1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(percent_decode(bad));
  }
}

// The offset reported is the start of the first ill-formed sequence, not the byte that spoils it:
// the bad third and fourth byte cases both expect 0.
TEST(Text, Utf8CheckFindsTheFirstIllFormedByte) {
  // npos means no ill-formed byte was found.
  constexpr std::size_t kOk = std::string_view::npos;
  struct Case {
    const char* name;
    std::string_view bytes;
    std::size_t at;
  };
  const Case kCases[] = {
      {"empty", "", kOk},
      {"ascii with NUL", std::string_view("a\0b", 3), kOk},
      {"two, three and four bytes", "\xC2\x80\xE2\x82\xAC\xF0\x9F\x98\x80", kOk},
      {"edges of the ranges", "\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", kOk},
      {"lone continuation", "a\x80", 1},
      {"C0 and C1 leads are overlong", "\xC0\x80", 0},
      {"C1 lead", "ab\xC1\xBF", 2},
      {"overlong three bytes", "\xE0\x80\x80", 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0},
      {"surrogate", "x\xED\xA0\x80", 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"F5 lead", "\xF5\x80\x80\x80", 0},
      {"FF byte", "a,\xFF\xFE", 2},
      {"cut off at the end", "ok\xE2\x82", 2},
      {"bad third byte", "\xE2\x82(", 0},
      {"bad fourth byte", "\xF0\x9F\x98\xC0", 0},
      {"second byte not a continuation", "\xC3\x28", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invalid_utf8_at(c.bytes), c.at);
    EXPECT_EQ(is_utf8(c.bytes), c.at == kOk);
  }
}

// A cut-off sequence counts as one subpart and gets one U+FFFD, while overlong, surrogate and
// past-U+10FFFF forms get one per byte; a good sequence straight after a bad lead survives.
TEST(Text, Utf8RepairReplacesEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string_view want;  // U+FFFD is EF BF BD
  };
  const Case kCases[] = {
      {"well-formed stays", "a\xE4\xBB\xB7\xF0\x9F\x98\x80", "a\xE4\xBB\xB7\xF0\x9F\x98\x80"},
      // GBK for "不支持": its middle pair happens to be well-formed UTF-8 (U+05A7) and stays.
      {"GBK text", "\xB2\xBB\xD6\xA7\xB3\xD6",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xD6\xA7\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut-off sequence is one",
       "a\xE4\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"cut off at the end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
      {"overlong: each byte", "\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate: each byte", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"good sequence after a bad lead", "\xE2\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9"},
      {"NUL kept", std::string_view("\0\xFF\0", 3), std::string_view("\0\xEF\xBF\xBD\0", 5)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string out = repair_utf8(c.bytes);
    EXPECT_EQ(out, c.want);
    // Whatever the input, the repaired output must itself be valid UTF-8.
    EXPECT_TRUE(is_utf8(out));
  }
}

}  // namespace
}  // namespace vesmer::util
