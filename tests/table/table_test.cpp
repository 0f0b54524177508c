/*
 * Tests `Table` as built from row records and converted back to rows, matrices and printed grids.
 * Type inference runs over every row: missing fields and nulls become nulls, and mixed numbers
 * widen. Column operations reuse the source buffers. Filters treat null mask entries and NaN
 * distinctly. Matrix output maps nulls, absent keys and absent columns to NaN.
 */
#include "vesmer/table/table.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vesmer {
namespace {

// "x" sees an int then a float, so it becomes float64. "n" is only ever null, so it gets the null
// type. "late" appears only in row 1. Column order follows first appearance.
TEST(TableTest, FromRowsInfersTypesOverAllRows) {
  const Rows rows{
      {{"id", "a"}, {"x", std::int64_t{1}}, {"n", Value{}}},
      {{"id", "b"}, {"x", 2.5}, {"late", true}},
      {{"x", Value{}}, {"id", "c"}},
  };
  const Table t = Table::from_rows(rows);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"id", "x", "n", "late"}));
  EXPECT_EQ(t.schema(), Schema({{"id", DataType::text()},
                                {"x", DataType::float64()},
                                {"n", DataType::null()},
                                {"late", DataType::boolean()}}));
  EXPECT_EQ(t.num_rows(), 3);
  EXPECT_EQ(t.column("x").value(0), Value(1.0));
  EXPECT_TRUE(t.column("x").value(2).is_null());
  EXPECT_TRUE(t.column("late").value(0).is_null());
}

TEST(TableTest, FromRowsRefusesMixedKinds) {
  // An integer then text under one name cannot widen, so construction fails with a message naming
  // the column.
  const Rows rows{{{"x", std::int64_t{1}}}, {{"x", "one"}}};
  try {
    Table::from_rows(rows);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("column x"), std::string::npos) << e.what();
  }
}

TEST(TableTest, RowsRoundTrip) {
  const Rows rows{
      {{"d", make_date(2024, 1, 2)},
       {"t", DateTime{1'700'000'000'000'000, "Asia/Shanghai"}},
       {"p", Decimal::parse("1.25")},
       {"b", Bytes{std::string("\0x", 2)}}},
      {{"d", Value{}}, {"t", Value{}}, {"p", Decimal::parse("-3")}, {"b", Value{}}},
  };
  const Table t = Table::from_rows(rows);
  EXPECT_EQ(t.column("t").type(), DataType::datetime("Asia/Shanghai"));
  // The scale of 2 comes from "1.25", and "-3" fits under it.
  EXPECT_EQ(t.column("p").type(), DataType::decimal(38, 2));
  EXPECT_EQ(t.to_rows(), rows);
  Rows each;
  t.for_each_row([&](const Row& r) { each.push_back(r); });
  EXPECT_EQ(each, rows);
  // Rows read back from a table, or gathered from one result, share their names: the table
  // is built from them by mapping the columns once.
  const Rows back = t.to_rows();
  // Rows from one `to_rows` call share a single name layout rather than each carrying its own.
  EXPECT_EQ(back[0].layout(), back[1].layout());
  EXPECT_TRUE(Table::from_rows(back).equals(t));
  // An empty row list yields a table with no rows, so the callback must never run.
  Table::from_rows({}).for_each_row([](const Row&) { FAIL(); });
}

TEST(TableTest, NoColumnsDiffersFromNoRows) {
  const Table none;
  const Table typed = Table::empty(Schema({{"a", DataType::int64()}}));
  EXPECT_EQ(none.num_columns(), 0u);
  EXPECT_EQ(typed.num_columns(), 1u);
  EXPECT_EQ(typed.num_rows(), 0);
  // Both tables have zero rows, but one has a typed column and the other none, so they differ.
  EXPECT_FALSE(none == typed);
  EXPECT_EQ(Table::from_rows({}).num_columns(), 0u);
}

TEST(TableTest, ConstructionChecksNamesAndLengths) {
  const Column a = make_column(std::vector<std::int64_t>{1, 2});
  const Column b = make_column(std::vector<std::int64_t>{1});
  // Columns of 2 and 1 rows, then a duplicated name: both are refused.
  EXPECT_THROW(Table({"a", "b"}, {a, b}), std::invalid_argument);
  EXPECT_THROW(Table({"a", "a"}, {a, a}), std::invalid_argument);
  const Table t{{"a", a}};
  EXPECT_THROW(t.column("zz"), std::out_of_range);
  EXPECT_THROW(t.select({"zz"}), std::out_of_range);
  // A 1-row column cannot join a 2-row table.
  EXPECT_THROW(t.with_column("b", b), std::invalid_argument);
}

TEST(TableTest, ColumnOperationsShareBuffers) {
  const Table t{{"a", make_column(std::vector<std::int64_t>{1, 2, 3})},
                {"b", make_column(std::vector<std::string>{"x", "y", "z"})}};
  // `slice(1, 5)` runs past the 3 rows and is clipped to rows 1 and 2. The shared `values_buffer`
  // shows that select, rename and slice copy no values.
  const Table s = t.select({"b", "a"}).rename({{"a", "A"}}).slice(1, 5);
  EXPECT_EQ(s.column_names(), (std::vector<std::string>{"b", "A"}));
  EXPECT_EQ(s.num_rows(), 2);
  EXPECT_EQ(s.column("A").values_buffer(), t.column("a").values_buffer());
  EXPECT_EQ(s.column("A").value(0), Value(2));
  EXPECT_EQ(t.drop({"a"}).column_names(), std::vector<std::string>{"b"});
  EXPECT_THROW(t.drop({"q"}), std::out_of_range);
  // With the second argument false, unknown names are ignored instead of throwing.
  EXPECT_EQ(t.drop({"q"}, false).num_columns(), 2u);
  EXPECT_EQ(t.tail(1).column("b").value(0), Value("z"));
}

TEST(TableTest, FilterAndDropNulls) {
  const Table t = Table::from_rows(
      {{{"a", 1}, {"b", 1.0}}, {{"a", Value{}}, {"b", 2.0}}, {{"a", 3}, {"b", NAN}}});
  // Row 1's null "a" drops it, and row 2's NaN in "b" is kept, leaving 2 of 3 rows.
  EXPECT_EQ(t.drop_nulls().num_rows(), 2);  // NaN is a value, not a null
  EXPECT_EQ(t.filter(t.column("a").is_in({3})).column("b").null_count(), 0);
  // The null in mask entry 1 drops that row just like false does, leaving rows 0 and 2.
  const Column mask = make_column(std::vector<bool>{true, true, true}, {1, 0, 1});
  EXPECT_EQ(t.filter(mask).num_rows(), 2);
  // An integer column is not a boolean mask.
  EXPECT_THROW(t.filter(t.column("a")), std::invalid_argument);
}

TEST(TableTest, MatrixRoundTripTurnsNullsIntoNan) {
  const Table t = Table::from_rows({{{"a", 1}, {"b", 2.5}}, {{"a", Value{}}, {"b", NAN}}});
  // Columns come out in the order asked for, so cell (0,0) is "b" and cell (0,1) is "a".
  const Float64Matrix m = t.to_matrix({"b", "a"});
  ASSERT_EQ(m.rows, 2u);
  ASSERT_EQ(m.cols, 2u);
  EXPECT_EQ(m.at(0, 0), 2.5);
  EXPECT_EQ(m.at(0, 1), 1.0);
  EXPECT_TRUE(std::isnan(m.at(1, 0)));
  EXPECT_TRUE(std::isnan(m.at(1, 1)));
  // The matrix keeps no nulls, so the rebuilt "a" is float64 with NaN in place of the former null.
  const Table back = Table::from_matrix(m, {"b", "a"});
  EXPECT_EQ(back.column("a").type(), DataType::float64());
  EXPECT_EQ(back.column("a").null_count(), 0);
  EXPECT_THROW(Table::from_matrix(m, {"x"}), std::invalid_argument);
  // Text cannot become a double, so `to_matrix` over all columns refuses.
  EXPECT_THROW(Table::from_rows({{{"s", "x"}}}).to_matrix(), std::invalid_argument);
}

// A decimal goes into the matrix as the nearest double, rounded once: 2^53 + 1 halves to the even
// neighbour below, where dividing two doubles rounded it up.
TEST(TableTest, MatrixHoldsTheNearestDoubleOfADecimal) {
  const Table t = Table::from_rows({{{"p", Decimal::parse("9007199254740993.0")}},
                                    {{"p", Decimal::parse("0.1")}}});
  const Float64Matrix m = t.to_matrix();
  EXPECT_EQ(m.at(0, 0), 9007199254740992.0);
  // 0.1 must equal the double literal 0.1, that is, the nearest double.
  EXPECT_EQ(m.at(1, 0), 0.1);
}

TEST(TableTest, MatrixByKeyFillsCellsOfTheRowsAskedFor) {
  const Table t = Table::from_rows({
      {{"instrument_id", "B"}, {"a", 1.0}, {"b", std::int64_t{2}}},
      {{"instrument_id", "A"}, {"a", NAN}, {"b", Value{}}},
      {{"instrument_id", "Z"}, {"a", 9.0}, {"b", std::int64_t{9}}},
      {{"instrument_id", Value{}}, {"a", 7.0}, {"b", std::int64_t{7}}},
  });
  // Key "A" is row 1 and "B" is row 0. "C" matches nothing. The null key matches nothing, even
  // though a row with a null key exists. 5 is an integer and matches no text key. Row "Z" is never
  // asked for and so is skipped. "missing" is not a column, so its whole column is NaN.
  const Float64Matrix m =
      t.to_matrix("instrument_id", {"A", "B", "C", Value{}, 5}, {"b", "missing", "a"});
  ASSERT_EQ(m.rows, 5u);
  ASSERT_EQ(m.cols, 3u);
  auto nan = [](double v) { return std::isnan(v); };
  EXPECT_TRUE(nan(m.at(0, 0)));  // null cell
  EXPECT_TRUE(nan(m.at(0, 2)));  // NaN cell stays NaN
  EXPECT_EQ(m.at(1, 0), 2.0);
  EXPECT_EQ(m.at(1, 2), 1.0);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(nan(m.at(i, 1))) << i;  // no such column
  for (std::size_t i = 2; i < 5; ++i) {                                   // no such row
    EXPECT_TRUE(nan(m.at(i, 0)) && nan(m.at(i, 2))) << i;
  }
  // An unknown key column throws, unlike an unknown value column, which is just filled with NaN.
  EXPECT_THROW(t.to_matrix("nope", {"A"}, {"a"}), std::out_of_range);
}

TEST(TableTest, PrintsAGridWithHeadAndTail) {
  Rows rows;
  for (int i = 0; i < 12; ++i)
    rows.push_back({{"id", i}, {"name", i % 2 ? Value{"股票"} : Value{}}});
  // A limit of 4 prints the first 2 and last 2 of the 12 rows around a row of ellipses. Each CJK
  // character counts two cells wide, so the quoted pair pads to width 6 and the header is padded
  // to match.
  const std::string s = Table::from_rows(rows).to_string(4);
  const std::string expected =
      "shape: (12, 2)\n"
      "┌─────┬────────┐\n"
      "│ id  ┆ name   │\n"
      "│ --- ┆ ---    │\n"
      "│ i64 ┆ str    │\n"
      "╞═════╪════════╡\n"
      "│ 0   ┆ null   │\n"
      "│ 1   ┆ \"股票\" │\n"
      "│ …   ┆ …      │\n"
      "│ 10  ┆ null   │\n"
      "│ 11  ┆ \"股票\" │\n"
      "└─────┴────────┘";
  EXPECT_EQ(s, expected);
  // No columns and no rows still print the shape line and an empty frame.
  EXPECT_EQ(Table().to_string(), "shape: (0, 0)\n┌┐\n╞╡\n└┘");
}

TEST(TableTest, PrintsWideTablesWithAColumnEllipsis) {
  Row row;
  for (int c = 0; c < 6; ++c) row.set("c" + std::to_string(c), c);
  const std::string expected =
      "shape: (1, 6)\n"
      "┌─────┬─────┬───┬─────┐\n"
      "│ c0  ┆ c1  ┆ … ┆ c5  │\n"
      "│ --- ┆ --- ┆ … ┆ --- │\n"
      "│ i64 ┆ i64 ┆ … ┆ i64 │\n"
      "╞═════╪═════╪═══╪═════╡\n"
      "│ 0   ┆ 1   ┆ … ┆ 5   │\n"
      "└─────┴─────┴───┴─────┘";
  // A limit of 3 columns shows c0 and c1 from the front and c5 from the back, with a column of
  // ellipses between.
  EXPECT_EQ(Table::from_rows({row}).to_string(10, 3), expected);
}

TEST(TableTest, PrintsCellsByType) {
  const Table t = Table::from_rows({{
      {"b", true},
      {"f", NAN},
      {"p", Decimal::parse("-1.50")},
      {"d", make_date(2024, 1, 31)},
      {"t", DateTime{make_local(2024, 1, 31, 9, 30, 0, 5)}},
      {"z", DateTime{0, "Asia/Shanghai"}},
  }});
  // The zoned value prints as local time in its zone with the zone's abbreviation. The sixth
  // fractional digit shows microseconds. Column headers print the datetime unit and zone and the
  // decimal's precision and scale.
  const std::string s = t.to_string();
  for (const char* expected :
       {"true", "NaN", "-1.50", "2024-01-31", "2024-01-31 09:30:00.000005",
        "1970-01-01 08:00:00 CST", "datetime[μs, Asia/Shanghai]", "decimal[38,2]"}) {
    EXPECT_NE(s.find(expected), std::string::npos) << expected << "\n" << s;
  }
}

}  // namespace
}  // namespace vesmer
