/*
 * Tests concat in its three modes: vertical, which needs the same names in the same order with the
 * same types; diagonal, which unites the column sets and reconciles types; and horizontal, which
 * sets columns side by side.
 */
#include <gtest/gtest.h>

#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

TEST(ConcatTest, VerticalIsStrictAboutNamesAndTypes) {
  const Table a = Table::from_rows({{{"x", 1}, {"s", "a"}}});
  const Table b = Table::from_rows({{{"x", 2}, {"s", Value{}}}});  // s of the null type
  // The column-less Table() in the middle adds nothing, so the result holds two rows.
  const Table ab = concat({a, Table(), b});
  EXPECT_EQ(ab.column("x").to_values(), (std::vector<Value>{1, 2}));
  EXPECT_EQ(ab.column("s").null_count(), 1);

  // x is float64 here but int64 in a, and vertical concat does not widen it.
  const Table wrong_type = Table::from_rows({{{"x", 2.5}, {"s", "b"}}});
  const Table wrong_order = Table::from_rows({{{"s", "b"}, {"x", 3}}});
  EXPECT_THROW(concat({a, wrong_type}), std::invalid_argument);
  EXPECT_THROW(concat({a, wrong_order}), std::invalid_argument);
  // An empty list gives a table with no columns.
  EXPECT_EQ(concat({}).num_columns(), 0u);
}

TEST(ConcatTest, DiagonalUnitesColumnsAndReconcilesTypes) {
  const Table s = Table::from_rows({{{"id", "a"}, {"px", 1}, {"n", Value{}}}});
  const Table f = Table::from_rows({{{"id", "b"}, {"oi", 7}, {"px", 2.5}, {"n", "x"}}});
  const Table d = concat({s, f}, ConcatHow::kDiagonal);
  // Columns come in first-seen order across the inputs: px widens int64 and float64 to float64,
  // and n takes text over the null type.
  EXPECT_EQ(d.schema(), Schema({{"id", DataType::text()},
                                {"px", DataType::float64()},
                                {"n", DataType::text()},
                                {"oi", DataType::int64()}}));
  EXPECT_EQ(d.column("px").to_values(), (std::vector<Value>{1.0, 2.5}));
  // s has no oi column, so its row gets a null there.
  EXPECT_EQ(d.column("oi").to_values(), (std::vector<Value>{Value{}, 7}));
  // Text against int64 for id has no common type, so diagonal concat throws.
  const Table clash = Table::from_rows({{{"id", 5}}});
  EXPECT_THROW(concat({s, clash}, ConcatHow::kDiagonal), std::invalid_argument);
}

TEST(ConcatTest, HorizontalSharesColumns) {
  const Table a = Table::from_rows({{{"x", 1}}, {{"x", 2}}});
  const Table b = Table::from_rows({{{"y", "p"}}, {{"y", "q"}}});
  const Table h = concat({a, b}, ConcatHow::kHorizontal);
  EXPECT_EQ(h.column_names(), (std::vector<std::string>{"x", "y"}));
  // The result's column must hold the very values buffer of b's column.
  EXPECT_EQ(h.column("y").values_buffer(), b.column("y").values_buffer());
  // Both inputs have a column named x, so the result would repeat a name.
  EXPECT_THROW(concat({a, a}, ConcatHow::kHorizontal), std::invalid_argument);
  // Two rows against one throws.
  EXPECT_THROW(concat({a, a.head(1).rename({{"x", "z"}})}, ConcatHow::kHorizontal),
               std::invalid_argument);
}

}  // namespace
}  // namespace vesmer
