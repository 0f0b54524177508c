// Operations on random tables checked against naive row-by-row versions written with Values:
// many small cases with nulls, NaN, duplicates and several key types find what hand-picked
// examples miss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

// Orders Values of one kind the way the table sorts: NaN above numbers (nulls handled apart).
int compare(const Value& a, const Value& b) {
  // The kind of a picks the branch; b is taken to be of the same kind.
  if (a.is<double>()) {
    const double x = a.as<double>();
    const double y = b.as<double>();
    // A NaN ranks above every number and two NaNs tie: compare(NaN, 1.0) is 1, compare(1.0, NaN)
    // is -1.
    if (std::isnan(x) || std::isnan(y))
      return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  if (a.is<std::int64_t>()) {
    return a.as<std::int64_t>() < b.as<std::int64_t>() ? -1 : (a == b ? 0 : 1);
  }
  // Any kind other than double or int64 is read as a string.
  const auto& x = a.as<std::string>();
  const auto& y = b.as<std::string>();
  return x < y ? -1 : (x == y ? 0 : 1);
}

// Builds a table whose row column holds each row's index, so any output can be traced back to its
// source row. i is null one time in five and otherwise 0 to 3; f is null or NaN one time in six
// each and otherwise 0, 1 or 2; s is null one time in five and otherwise "a" to "c". The small
// ranges force many duplicates.
Table random_table(std::mt19937& rng, int rows) {
  // Draws in [0, n) by taking rng() modulo n.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Rows out;
  for (int i = 0; i < rows; ++i) {
    Row r;
    r.set("row", i);
    r.set("i", pick(5) == 0 ? Value{} : Value{pick(4)});
    const int f = pick(6);
    r.set("f", f == 0 ? Value{} : (f == 1 ? Value{NAN} : Value{static_cast<double>(pick(3))}));
    r.set("s", pick(5) == 0 ? Value{} : Value{std::string(1, static_cast<char>('a' + pick(3)))});
    out.push_back(std::move(r));
  }
  // The schema fixes each column's type even when a small table holds only nulls in it.
  return Table::from_rows(out, Schema({{"row", DataType::int64()},
                                       {"i", DataType::int64()},
                                       {"f", DataType::float64()},
                                       {"s", DataType::text()}}));
}

TEST(CrossCheckTest, SortMatchesNaiveStableSort) {
  std::mt19937 rng(7);
  const std::vector<std::vector<SortKey>> key_sets = {
      {{"i"}},
      {{"f", SortOrder::kDescending}},
      {{"s"}, {"f"}},
      {{"s", SortOrder::kDescending, NullOrder::kLast},
       {"i"},
       {"f", SortOrder::kAscending, NullOrder::kLast}},
  };
  // Table sizes run 1, 4, 7 and so on up to 88 rows.
  for (int round = 0; round < 30; ++round) {
    const Table t = random_table(rng, 1 + round * 3);
    for (const auto& keys : key_sets) {
      Rows rows = t.to_rows();
      // stable_sort keeps tied rows in input order, so the table's sort must keep that order too
      // for the row columns to match.
      std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        for (const auto& k : keys) {
          const Value& x = a.at(k.column);
          const Value& y = b.at(k.column);
          // Nulls are placed by their NullOrder alone: descending order does not move them. Two
          // nulls tie, and the next key decides.
          if (x.is_null() || y.is_null()) {
            if (x.is_null() && y.is_null()) continue;
            const bool first = k.nulls == NullOrder::kFirst;
            return x.is_null() ? first : !first;
          }
          int c = compare(x, y);
          // Negating the comparison also puts NaN before every number in descending order.
          if (k.order == SortOrder::kDescending) c = -c;
          if (c != 0) return c < 0;
        }
        // Rows equal on every key keep their input order.
        return false;
      });
      // Only the row column is compared, since it identifies which source row lands where.
      ASSERT_EQ(t.sort(keys).column("row").to_values(),
                Table::from_rows(rows).column("row").to_values())
          << "round " << round << " first key " << keys.front().column;
    }
  }
}

// Equality as keys see it: null never matches in joins; NaN equals NaN.
bool key_equal(const Value& a, const Value& b) { return !a.is_null() && !b.is_null() && a == b; }

TEST(CrossCheckTest, JoinsMatchNestedLoops) {
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    // Left has 0 to 12 rows and right 0 to 12 rows in steps of three, so some rounds have an empty
    // side. Renaming right's row to rrow keeps both sides' row ids in the output.
    const Table left = random_table(rng, round % 7 * 2);
    const Table right = random_table(rng, round % 5 * 3).rename({{"row", "rrow"}});
    // Odd rounds join on the text key; even rounds join on two keys, one of them a float that can
    // hold NaN.
    const std::vector<std::string> on =
        round % 2 ? std::vector<std::string>{"s"} : std::vector<std::string>{"i", "f"};
    for (JoinHow how : {JoinHow::kInner, JoinHow::kLeft, JoinHow::kFull}) {
      // The expected order: each left row in turn with its right matches in right order, an
      // unmatched left row in its own place with a null rrow unless the join is inner, and then,
      // for a full join, every right row that matched nothing, with a null row.
      std::vector<std::pair<Value, Value>> expected;  // (row, rrow)
      std::vector<bool> right_used(static_cast<std::size_t>(right.num_rows()), false);
      for (std::int64_t l = 0; l < left.num_rows(); ++l) {
        bool any = false;
        for (std::int64_t r = 0; r < right.num_rows(); ++r) {
          bool eq = true;
          for (const auto& k : on)
            eq = eq && key_equal(left.column(k).value(l), right.column(k).value(r));
          if (!eq) continue;
          any = true;
          right_used[static_cast<std::size_t>(r)] = true;
          expected.emplace_back(left.column("row").value(l), right.column("rrow").value(r));
        }
        if (!any && how != JoinHow::kInner)
          expected.emplace_back(left.column("row").value(l), Value{});
      }
      if (how == JoinHow::kFull) {
        for (std::int64_t r = 0; r < right.num_rows(); ++r) {
          if (!right_used[static_cast<std::size_t>(r)])
            expected.emplace_back(Value{}, right.column("rrow").value(r));
        }
      }
      const Table j = left.join(right, on, how);
      // Checking the count first keeps the row-by-row checks below within range.
      ASSERT_EQ(j.num_rows(), static_cast<std::int64_t>(expected.size())) << "round " << round;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto r = static_cast<std::int64_t>(i);
        ASSERT_EQ(j.column("row").value(r), expected[i].first) << "round " << round << " row " << i;
        ASSERT_EQ(j.column("rrow").value(r), expected[i].second)
            << "round " << round << " row " << i;
      }
    }
  }
}

TEST(CrossCheckTest, GroupByMatchesNaiveGroups) {
  std::mt19937 rng(3);
  for (int round = 0; round < 30; ++round) {
    const Table t = random_table(rng, round * 2);
    // Naive: groups by (s, f) in first-seen order, null and NaN each one group.
    std::vector<std::pair<Value, Value>> keys;
    std::vector<std::int64_t> sums;
    std::vector<std::int64_t> counts;
    // The row id of each group's first row: what first("row") and unique must both give.
    std::vector<Value> firsts;
    for (std::int64_t r = 0; r < t.num_rows(); ++r) {
      const std::pair<Value, Value> k{t.column("s").value(r), t.column("f").value(r)};
      auto it = std::find(keys.begin(), keys.end(), k);
      if (it == keys.end()) {
        keys.push_back(k);
        sums.push_back(0);
        counts.push_back(0);
        firsts.push_back(t.column("row").value(r));
        it = keys.end() - 1;
      }
      const auto g = static_cast<std::size_t>(it - keys.begin());
      const Value v = t.column("i").value(r);
      // sum and count skip null i values, so a group whose i is always null expects a sum of 0 and
      // a count of 0.
      if (!v.is_null()) {
        sums[g] += v.as<std::int64_t>();
        ++counts[g];
      }
    }
    const Table g =
        t.group_by({"s", "f"}, {agg::sum("i"), agg::count("i").as("n"), agg::first("row")});
    ASSERT_EQ(g.num_rows(), static_cast<std::int64_t>(keys.size())) << "round " << round;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const auto r = static_cast<std::int64_t>(k);
      EXPECT_EQ(g.column("s").value(r), keys[k].first);
      EXPECT_EQ(g.column("f").value(r), keys[k].second);
      EXPECT_EQ(g.column("i").value(r), Value(sums[k]));
      EXPECT_EQ(g.column("n").value(r), Value(counts[k]));
      EXPECT_EQ(g.column("row").value(r), firsts[k]);
    }
    // unique on the same keys must keep the same first rows in the same order as group_by.
    EXPECT_EQ(t.unique({"s", "f"}).column("row").to_values(), firsts);
  }
}

}  // namespace
}  // namespace vesmer
