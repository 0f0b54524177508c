#include "vesmer/util/decimal.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vesmer {
namespace {

TEST(Decimal, ParseAndRenderKeepScale) {
  for (const char* text :
       {"0", "1.50", "-12.345", "0.001", "-0.5", "99999999999999999999999999999999999999"}) {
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
  EXPECT_THROW(Decimal::parse("123456789012345678901234567890123456789"), std::overflow_error);
  EXPECT_THROW(Decimal::parse("1.25").rescale(1), std::invalid_argument);
  EXPECT_EQ(Decimal::parse("1.2").rescale(4).to_string(), "1.2000");
}

}  // namespace
}  // namespace vesmer
