/*
 * Tests grouping and its relatives on a small trade table with null keys, NaN and nulls: group_by
 * with several aggregations, unique, partition_by, forward_fill and pivot. Each keeps groups in
 * the order their first row appears.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

// Built once as a function-local static: ids b, a, b, a, null, with NaN and null prices and one
// null quantity.
const Table& trades() {
  static const Table t = Table::from_rows({
      {{"id", "b"}, {"px", 2.0}, {"qty", 10}, {"tag", "x"}},
      {{"id", "a"}, {"px", NAN}, {"qty", Value{}}, {"tag", Value{}}},
      {{"id", "b"}, {"px", Value{}}, {"qty", 5}, {"tag", "y"}},
      {{"id", "a"}, {"px", 1.0}, {"qty", 1}, {"tag", "z"}},
      {{"id", Value{}}, {"px", NAN}, {"qty", 2}, {"tag", "w"}},
  });
  return t;
}

TEST(GroupByTest, AggregationsInFirstSeenGroupOrder) {
  // An aggregate without as() keeps its source column's name, and count() is named count.
  const Table g =
      trades().group_by({"id"}, {agg::min("px").as("lo"), agg::max("px").as("hi"),
                                 agg::first("tag"), agg::last("qty"), agg::sum("qty").as("total"),
                                 agg::count("qty").as("n"), agg::count()});
  EXPECT_EQ(g.column("id").to_values(), (std::vector<Value>{"b", "a", Value{}}));
  // min and max skip nulls, and skip NaN when the group also has a number: group a holds NaN and
  // 1.0 and gives 1.0. The null-key group holds only NaN, so it gives NaN.
  EXPECT_EQ(g.column("lo").to_values(), (std::vector<Value>{2.0, 1.0, NAN}));
  EXPECT_EQ(g.column("hi").to_values(), (std::vector<Value>{2.0, 1.0, NAN}));
  // first takes the first row's value even when it is null: group a's first tag is null.
  EXPECT_EQ(g.column("tag").to_values(), (std::vector<Value>{"x", Value{}, "w"}));
  EXPECT_EQ(g.column("qty").to_values(), (std::vector<Value>{5, 1, 2}));
  EXPECT_EQ(g.column("total").to_values(), (std::vector<Value>{15, 1, 2}));
  // count of a column skips nulls: group a has one null quantity, so it counts 1.
  EXPECT_EQ(g.column("n").to_values(), (std::vector<Value>{2, 1, 1}));
  // count() counts rows, nulls included.
  EXPECT_EQ(g.column("count").to_values(), (std::vector<Value>{2, 2, 1}));
  // Summing a text column throws.
  EXPECT_THROW(trades().group_by({"id"}, {agg::sum("tag")}), std::invalid_argument);
}

TEST(GroupByTest, IntegerSumOverflowIsAnError) {
  const Table t{{"k", make_column(std::vector<std::int64_t>{1, 1})},
                {"v", make_column(std::vector<std::int64_t>{INT64_MAX, 1})}};
  // INT64_MAX + 1 throws instead of wrapping.
  EXPECT_THROW(t.group_by({"k"}, {agg::sum("v")}), std::overflow_error);
}

TEST(GroupByTest, UniqueKeepsFirstRowInOrder) {
  const Table u = trades().unique({"id"});
  EXPECT_EQ(u.column("qty").to_values(), (std::vector<Value>{10, Value{}, 2}));
  EXPECT_EQ(trades().column("id").unique().to_values(), (std::vector<Value>{"b", "a", Value{}}));
  const Table dup = concat({trades(), trades()});
  // The doubled table dedups back to the original, in the original order.
  EXPECT_EQ(dup.unique(), trades());  // NaN rows and null rows count as equal
}

TEST(GroupByTest, PartitionByFirstAppearance) {
  const auto parts = trades().partition_by({"id"});
  ASSERT_EQ(parts.size(), 3u);
  // The b rows come first because b appears first, holding quantities 10 and 5.
  EXPECT_EQ(parts[0].column("qty").to_values(), (std::vector<Value>{10, 5}));
  EXPECT_EQ(parts[1].num_rows(), 2);
  EXPECT_TRUE(parts[2].column("id").value(0).is_null());
}

TEST(ForwardFillTest, FillsDownOptionallyWithinGroups) {
  const Table t = Table::from_rows({
      {{"g", "a"}, {"x", 1}},
      {{"g", "b"}, {"x", Value{}}},
      {{"g", "a"}, {"x", Value{}}},
      {{"g", "b"}, {"x", 4}},
      {{"g", "b"}, {"x", Value{}}},
  });
  // With no groups, each null takes the last non-null value above it in the whole column.
  EXPECT_EQ(t.forward_fill({"x"}).column("x").to_values(), (std::vector<Value>{1, 1, 1, 4, 4}));
  // Within g, b's first row has no earlier b value, so it stays null, and a's second row takes 1
  // from a's first.
  EXPECT_EQ(t.forward_fill({"x"}, {"g"}).column("x").to_values(),
            (std::vector<Value>{1, Value{}, 1, 4, 4}));
  EXPECT_THROW(t.forward_fill({"q"}), std::out_of_range);
}

TEST(PivotTest, ColumnsInFirstSeenOrderMissingCellsNull) {
  const Table long_form = Table::from_rows({
      {{"inst", "x"}, {"factor", "f2"}, {"value", 1.0}},
      {{"inst", "y"}, {"factor", "f1"}, {"value", 2.0}},
      {{"inst", "x"}, {"factor", "f1"}, {"value", 3.0}},
  });
  // One row per inst in first-seen order (x, y), and one new column per factor value in first-seen
  // order (f2, f1).
  const Table p = long_form.pivot({"inst"}, "factor", "value");
  EXPECT_EQ(p.column_names(), (std::vector<std::string>{"inst", "f2", "f1"}));
  // y has no f2 cell, so that cell is null.
  EXPECT_EQ(p.column("f2").to_values(), (std::vector<Value>{1.0, Value{}}));
  EXPECT_EQ(p.column("f1").to_values(), (std::vector<Value>{3.0, 2.0}));
}

TEST(PivotTest, DuplicateCellsFailUnlessAggregated) {
  const Table t = Table::from_rows({
      {{"inst", "x"}, {"k", 1}, {"value", 1.0}},
      {{"inst", "x"}, {"k", 1}, {"value", 5.0}},
      {{"inst", "y"}, {"k", 2}, {"value", 2.0}},
  });
  try {
    t.pivot({"inst"}, "k", "value");
    FAIL();
  } catch (const std::invalid_argument& e) {
    // The error names the offending key as inst='x'.
    EXPECT_NE(std::string(e.what()).find("inst='x'"), std::string::npos) << e.what();
  }
  const Table s = t.pivot({"inst"}, "k", "value", AggKind::kSum);
  // Pivoted column names are the int keys written as text.
  EXPECT_EQ(s.column_names(), (std::vector<std::string>{"inst", "1", "2"}));
  // Summing x's two cells for key 1 gives 1.0 + 5.0 = 6.0.
  EXPECT_EQ(s.column("1").to_values(), (std::vector<Value>{6.0, Value{}}));
  EXPECT_EQ(t.pivot({"inst"}, "k", "value", AggKind::kLast).column("1").value(0), Value(5.0));
}

}  // namespace
}  // namespace vesmer
