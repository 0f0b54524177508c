#include "vesmer/util/text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vesmer::util {
namespace {

TEST(Text, FloatReprMatchesPython) {
  struct Case {
    double value;
    const char* text;
  };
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

TEST(Text, PercentDecode) {
  EXPECT_EQ(percent_decode("p%40ss%2Fw%3a0"), "p@ss/w:0");
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
  EXPECT_EQ(percent_decode("plain"), "plain");
  for (const char* bad : {"%", "%4", "%zz", "ab%g1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(percent_decode(bad));
  }
}

}  // namespace
}  // namespace vesmer::util
