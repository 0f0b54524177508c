/*
 * Exercises column compute: arithmetic that yields float64 and carries nulls through, mask logic
 * that reads null as false, and fill_null, which converts its filler to the column's type.
 */
#include "vesmer/table/compute.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vesmer {
namespace {

TEST(ComputeTest, ArithmeticGivesFloat64WithNullsPropagated) {
  const Column price = make_column(std::vector<double>{10.0, 20.0, 30.0}, {1, 1, 0});
  const Column factor = make_column(std::vector<std::int64_t>{2, 0, 4});
  // Row 2 of price is null, so its product is null; the int64 factor is widened, so 20 * 0 gives
  // 0.0.
  EXPECT_EQ(multiply(price, factor).to_values(), (std::vector<Value>{20.0, 0.0, Value{}}));
  // Dividing 20.0 by zero gives infinity, not null and not an error.
  EXPECT_EQ(divide(price, factor).to_values(), (std::vector<Value>{5.0, INFINITY, Value{}}));
  // Even two int64 columns give float64: 2 + 2 is 4.0.
  EXPECT_EQ(add(factor, factor).to_values(), (std::vector<Value>{4.0, 0.0, 8.0}));
  EXPECT_EQ(subtract(price, factor).value(0), Value(8.0));
  EXPECT_EQ(multiply(factor, 0.5).to_values(), (std::vector<Value>{1.0, 0.0, 2.0}));
  // Length 3 against length 1 throws.
  EXPECT_THROW(multiply(price, make_column(std::vector<double>{1.0})), std::invalid_argument);
  EXPECT_THROW(add(price, make_column(std::vector<std::string>{"a", "b", "c"})),
               std::invalid_argument);
}

TEST(ComputeTest, MaskLogicTreatsNullAsFalse) {
  const Column a = make_column(std::vector<bool>{true, true, false, false}, {1, 0, 1, 1});
  const Column b = make_column(std::vector<bool>{true, false, true, false});
  // Row 1 of a is null and counts as false, so null AND false gives false.
  EXPECT_EQ(mask_and(a, b).to_values(), (std::vector<Value>{true, false, false, false}));
  EXPECT_EQ(mask_or(a, b).to_values(), (std::vector<Value>{true, false, true, false}));
  // The null row of a reads as false, so its negation is true.
  EXPECT_EQ(mask_not(a).to_values(), (std::vector<Value>{false, true, true, true}));
}

TEST(ComputeTest, FillNullConvertsTheFiller) {
  const Column f = make_column(std::vector<double>{NAN, 2.0, 0.0}, {1, 1, 0});
  // NaN is a value, not a null, so only row 2 is filled, and the int 1 becomes 1.0.
  EXPECT_EQ(f.fill_null(1).to_values(), (std::vector<Value>{NAN, 2.0, 1.0}));
  const Column s = make_column(std::vector<std::string>{"a", ""}, {1, 0});
  EXPECT_EQ(s.fill_null("z").to_values(), (std::vector<Value>{"a", "z"}));
  // An int filler for a text column throws instead of converting.
  EXPECT_THROW(s.fill_null(1), std::invalid_argument);
}

}  // namespace
}  // namespace vesmer
