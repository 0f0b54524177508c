#include "vesmer/sql/value.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vesmer {
namespace {

TEST(Value, KindsStayApart) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_NE(Value(), Value(std::nan("")));
  EXPECT_EQ(Value(std::nan("")), Value(std::nan("")));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value("x"), Value(Bytes{"x"}));
  EXPECT_NE(Value(make_date(2024, 1, 2)), Value(make_local(2024, 1, 2)));
  EXPECT_EQ(Value(make_local(2024, 1, 2, 9, 30, 0, 1)).as<DateTime>().micros % 1000000, 1);
}

TEST(Value, Repr) {
  EXPECT_EQ(repr(Value()), "None");
  EXPECT_EQ(repr(Value(true)), "True");
  EXPECT_EQ(repr(Value(3)), "3");
  EXPECT_EQ(repr(Value(2.0)), "2.0");
  EXPECT_EQ(repr(Value("a'")), "\"a'\"");
  EXPECT_EQ(repr(Value(make_date(2024, 1, 2))), "'2024-01-02'");
  EXPECT_EQ(to_string(Value("plain")), "plain");
}

TEST(Row, KeepsInsertionOrderAndLooksUpWideRows) {
  Row r{{"b", 1}, {"a", 2}};
  r["c"] = 3;
  r["b"] = 10;
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(r.at("b"), Value(10));
  EXPECT_THROW(r.at("zz"), std::out_of_range);
  EXPECT_TRUE(r.erase("a"));
  EXPECT_FALSE(r.contains("a"));

  Row wide;
  for (int i = 0; i < 100; ++i) wide["f" + std::to_string(i)] = i;
  wide.erase("f10");
  EXPECT_EQ(wide.at("f99"), Value(99));
  EXPECT_EQ(wide.find("f10"), nullptr);
  EXPECT_EQ(wide.keys()[10], "f11");
  // Every name stays reachable through the index's growth steps, in a copy too, and assigning
  // to a present name never appends.
  wide["f5"] = 500;
  const Row copy = wide;
  EXPECT_EQ(copy.size(), 99u);
  for (int i = 0; i < 100; ++i) {
    if (i == 10) continue;
    EXPECT_EQ(copy.at("f" + std::to_string(i)), Value(i == 5 ? 500 : i)) << i;
  }
}

TEST(Row, RowsOfOneLayoutShareNamesButNotChanges) {
  const auto layout = std::make_shared<const RowLayout>(std::vector<std::string>{"a", "b"});
  const Row first(layout, {1, "x"});
  Row second(layout, {2, "y"});
  EXPECT_EQ(first.layout(), second.layout());
  EXPECT_THROW(Row(layout, {1}), std::invalid_argument);

  // A change of columns in one row leaves the other rows and the shared layout alone.
  second["c"] = 3;
  second.erase("a");
  EXPECT_EQ(second.keys(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(first.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(layout->names(), (std::vector<std::string>{"a", "b"}));
  second["b"] = "z";
  EXPECT_EQ(first.at("b"), Value("x"));

  // Equal rows compare equal whether or not they share a layout; order counts.
  EXPECT_EQ(first, (Row{{"a", 1}, {"b", "x"}}));
  EXPECT_NE(first, (Row{{"b", "x"}, {"a", 1}}));

  std::vector<std::pair<std::string, Value>> seen;
  for (const auto& [name, value] : first) seen.emplace_back(name, value);
  EXPECT_EQ(seen, first.entries());
  Row copy = first;
  for (auto [name, value] : copy) value = name;  // values can be changed in place
  EXPECT_EQ(copy, (Row{{"a", "a"}, {"b", "b"}}));
  EXPECT_EQ(first.at("a"), Value(1));
}

}  // namespace
}  // namespace vesmer
