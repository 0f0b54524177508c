/*
 * Tests `Table::sort` on a fixture whose "order" column numbers the input rows, so the sorted
 * "order" column is the permutation itself. The cases cover null placement in either direction,
 * NaN ranking above every number, text keys, two-key sorts and stability among ties. Further
 * checks cover a large tie-heavy table, the inline call forms, an empty table and an unknown key
 * column.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

// Sorting keeps an `order` column of row numbers, so each case reads the permutation directly.
std::vector<Value> order_after(const Table& t, const std::vector<SortKey>& keys) {
  return t.sort(keys).column("order").to_values();
}

// "x" holds a null (row 1), a NaN (row 2), the tie 2.0 in rows 0 and 4, and the tie 1.0 in rows 3
// and 5. "g" has a null in row 3 and ties among "a" and "b".
Table fixture() {
  return Table::from_rows({
      {{"order", 0}, {"g", "b"}, {"x", 2.0}},
      {{"order", 1}, {"g", "a"}, {"x", Value{}}},
      {{"order", 2}, {"g", "b"}, {"x", NAN}},
      {{"order", 3}, {"g", Value{}}, {"x", 1.0}},
      {{"order", 4}, {"g", "a"}, {"x", 2.0}},
      {{"order", 5}, {"g", "b"}, {"x", 1.0}},
  });
}

TEST(SortTest, SingleAndMultiKeyOrders) {
  const Table t = fixture();
  struct Case {
    const char* what;
    std::vector<SortKey> keys;
    std::vector<Value> expected;
  };
  // Tracing "two keys": the null g (row 3) comes first. Group "a" is rows 1 and 4, and its null x
  // stays first under descending order, giving 1, 4. Group "b" is rows 0, 2 and 5 by x descending:
  // NaN, 2.0, 1.0, giving 2, 0, 5.
  const std::vector<Case> cases = {
      {"nulls first, NaN above numbers, ties stable", {{"x"}}, {1, 3, 5, 0, 4, 2}},
      {"descending keeps nulls first", {{"x", SortOrder::kDescending}}, {1, 2, 0, 4, 3, 5}},
      {"nulls last", {{"x", SortOrder::kAscending, NullOrder::kLast}}, {3, 5, 0, 4, 2, 1}},
      {"text key, stable within groups", {{"g"}}, {3, 1, 4, 0, 2, 5}},
      {"two keys", {{"g"}, {"x", SortOrder::kDescending}}, {3, 1, 4, 2, 0, 5}},
      {"two keys, second descending nulls last",
       {{"g", SortOrder::kDescending}, {"x", SortOrder::kAscending, NullOrder::kLast}},
       {3, 5, 0, 2, 4, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(order_after(t, c.keys), c.expected);
  }
}

TEST(SortTest, StableForManyEqualKeysAndEmptyTables) {
  Rows rows;
  // k = i % 3 gives about 333 ties per key, so any instability would show as a decreasing "order"
  // inside a run of equal keys.
  for (int i = 0; i < 1000; ++i) rows.push_back({{"order", i}, {"k", i % 3}});
  const Table sorted = Table::from_rows(rows).sort("k");
  for (std::int64_t i = 1; i < sorted.num_rows(); ++i) {
    const auto k0 = sorted.column("k").value(i - 1).as<std::int64_t>();
    const auto k1 = sorted.column("k").value(i).as<std::int64_t>();
    if (k0 == k1) {
      EXPECT_LT(sorted.column("order").value(i - 1).as<std::int64_t>(),
                sorted.column("order").value(i).as<std::int64_t>());
    }
  }
  // The call forms callers write inline.
  EXPECT_EQ(fixture().sort({{"g"}, {"x", SortOrder::kDescending}}),
            fixture().sort(std::vector<SortKey>{{"g"}, {"x", SortOrder::kDescending}}));
  // Position 0 is the null row 1, so position 1 is the NaN in row 2.
  EXPECT_EQ(fixture().sort("x", SortOrder::kDescending).column("order").value(1), Value(2));
  const Table empty = Table::empty(Schema({{"k", DataType::int64()}}));
  EXPECT_EQ(empty.sort("k").num_rows(), 0);
  EXPECT_THROW(fixture().sort("nope"), std::out_of_range);
}

}  // namespace
}  // namespace vesmer
