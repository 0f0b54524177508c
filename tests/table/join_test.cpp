/*
 * Tests Table::join: inner, left and full joins with duplicate keys, null keys that never match,
 * key columns kept once, a suffix on clashing right columns, key types reconciled across sides,
 * and empty inputs that keep their full schema.
 */
#include <gtest/gtest.h>

#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

class JoinTest : public ::testing::Test {
 protected:
  // Left has a duplicate key (a twice) and a null key; right has b twice and a key only it holds.
  const Table left = Table::from_rows({
      {{"k", "a"}, {"v", 1}},
      {{"k", "b"}, {"v", 2}},
      {{"k", "a"}, {"v", 3}},
      {{"k", Value{}}, {"v", 4}},
      {{"k", "z"}, {"v", 5}},
  });
  // Right's v clashes with left's v, so the output names it with a suffix.
  const Table right = Table::from_rows({
      {{"k", "b"}, {"v", 10.5}, {"w", "x"}},
      {{"k", "a"}, {"v", 20.5}, {"w", "y"}},
      {{"k", "b"}, {"v", 30.5}, {"w", "z"}},
      {{"k", Value{}}, {"v", 40.5}, {"w", "n"}},
      {{"k", "c"}, {"v", 50.5}, {"w", "c"}},
  });
};

TEST_F(JoinTest, InnerKeepsLeftOrderAndRepeatsForDuplicates) {
  const Table j = left.join(right, {"k"});
  // k appears once, and right's clashing v takes the default suffix _right.
  EXPECT_EQ(j.column_names(), (std::vector<std::string>{"k", "v", "v_right", "w"}));
  // Output follows left order; left's b meets right's two b rows in right order (10.5, then 30.5).
  // The null key matches nothing, even though right has a null key too.
  EXPECT_EQ(j.column("v").to_values(), (std::vector<Value>{1, 2, 2, 3}));
  EXPECT_EQ(j.column("v_right").to_values(), (std::vector<Value>{20.5, 10.5, 30.5, 20.5}));
}

TEST_F(JoinTest, LeftKeepsUnmatchedAndNullKeysWithNulls) {
  // The last argument sets the suffix, so the clashing column is v_r.
  const Table j = left.join(right, {"k"}, JoinHow::kLeft, "_r");
  // The null-key row and z, which right lacks, stay, with nulls from right.
  EXPECT_EQ(j.column("v").to_values(), (std::vector<Value>{1, 2, 2, 3, 4, 5}));
  EXPECT_EQ(j.column("w").to_values(), (std::vector<Value>{"y", "x", "z", "y", Value{}, Value{}}));
  EXPECT_TRUE(j.has_column("v_r"));
}

TEST_F(JoinTest, FullCoalescesKeysAndAppendsUnmatchedRight) {
  const Table j = left.join(right, {"k"}, JoinHow::kFull);
  // Left rows keep their own key, the null one included; then right's unmatched rows follow in
  // right order with their own keys: its null key and c.
  EXPECT_EQ(j.column("k").to_values(),
            (std::vector<Value>{"a", "b", "b", "a", Value{}, "z", Value{}, "c"}));
  EXPECT_EQ(j.column("v").to_values(), (std::vector<Value>{1, 2, 2, 3, 4, 5, Value{}, Value{}}));
  EXPECT_EQ(j.column("w").to_values(),
            (std::vector<Value>{"y", "x", "z", "y", Value{}, Value{}, "n", "c"}));
}

TEST(JoinKeysTest, MultipleKeysWithReconciledTypes) {
  const Table a{{"d", make_column(std::vector<std::int32_t>{1, 1, 2})},
                {"s", make_column(std::vector<std::string>{"x", "y", "x"})},
                {"v", make_column(std::vector<double>{0.1, 0.2, 0.3})}};
  const Table b{{"d", make_column(std::vector<std::int64_t>{2, 1})},
                {"s", make_column(std::vector<std::string>{"x", "y"})},
                {"u", make_column(std::vector<std::int64_t>{7, 8})}};
  const Table j = a.join(b, {"d", "s"}, JoinHow::kFull);
  // Joining an int32 key with an int64 key gives an int64 key column.
  EXPECT_EQ(j.column("d").type(), DataType::int64());
  // (1, x) has no match, so u is null; (1, y) gets 8 and (2, x) gets 7. Every b row matched, so no
  // row is appended.
  EXPECT_EQ(j.column("u").to_values(), (std::vector<Value>{Value{}, 8, 7}));
  const Table bad{{"d", make_column(std::vector<std::string>{"1"})},
                  {"s", make_column(std::vector<std::string>{"x"})}};
  // A text key against an int key throws.
  EXPECT_THROW(a.join(bad, {"d", "s"}), std::invalid_argument);
  // v is not in b, so the key lookup throws out_of_range.
  EXPECT_THROW(a.join(b, {"v"}), std::out_of_range);
}

TEST(JoinKeysTest, EmptySidesKeepTheSchema) {
  const Table a = Table::empty(Schema({{"k", DataType::text()}, {"v", DataType::int64()}}));
  const Table b = Table::from_rows({{{"k", "a"}, {"w", 1.5}}});
  const Table inner = a.join(b, {"k"});
  EXPECT_EQ(inner.num_rows(), 0);
  // A join with no rows still carries right's w column with its type.
  EXPECT_EQ(
      inner.schema(),
      Schema({{"k", DataType::text()}, {"v", DataType::int64()}, {"w", DataType::float64()}}));
  const Table full = a.join(b, {"k"}, JoinHow::kFull);
  // Full join appends b's unmatched row with its own key, and left's v is null there.
  EXPECT_EQ(full.column("k").to_values(), std::vector<Value>{"a"});
  EXPECT_TRUE(full.column("v").value(0).is_null());
}

}  // namespace
}  // namespace vesmer
