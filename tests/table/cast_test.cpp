/*
 * Checks Column::cast and Table::cast against tables of cases. Conversions that succeed are
 * compared on result type and values. Conversions that must fail are compared on exception type:
 * invalid_argument for values or type pairs the target refuses, out_of_range for stored times
 * outside the calendar. The last test shows that rows under a null are never converted, and that a
 * table cast puts the column name in its error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

TEST(CastTest, ConversionsThatSucceed) {
  struct Case {
    const char* what;
    Column from;
    DataType to;
    std::vector<Value> expected;
  };
  // Worked values: decimal(10,2) with unscaled 150 is 1.50, which casts to 1.5. decimal(38,1) with
  // unscaled 90071992547409930 is 9007199254740993.0, which lies halfway between the doubles
  // 9007199254740992 and 9007199254740994, and ties to even picks the first. Epoch 0 in
  // Asia/Shanghai is 08:00 on the wall clock.
  const std::vector<Case> cases = {
      {"int to float keeps nulls",
       make_column(std::vector<std::int64_t>{1, 2}, {1, 0}),
       DataType::float64(),
       {1.0, Value{}}},
      {"f64 to f32 rounds, overflows to infinity",
       make_column(std::vector<double>{0.1, NAN, -1e300, 1e39}),
       DataType::float32(),
       {static_cast<double>(0.1f), NAN, -INFINITY, INFINITY}},
      {"float to int truncates",
       make_column(std::vector<double>{2.9, -2.9}),
       DataType::int32(),
       {2, -2}},
      {"int widens and narrows in range",
       make_column(std::vector<std::int64_t>{-32768, 7}),
       DataType::int16(),
       {-32768, 7}},
      {"to text",
       make_column(std::vector<double>{1.0, 0.1, NAN}),
       DataType::text(),
       {"1.0", "0.1", "nan"}},
      {"f32 to text is shortest", make_column(std::vector<float>{0.1f}), DataType::text(), {"0.1"}},
      {"text to int",
       make_column(std::vector<std::string>{"12", "-3"}),
       DataType::int64(),
       {12, -3}},
      {"decimal to float",
       make_column(DataType::decimal(10, 2), std::vector<int128_t>{150}),
       DataType::float64(),
       {1.5}},
      // One rounding to the nearest double, ties to even: 2^53 + 1 and a 38-digit value.
      {"decimal to float rounds once",
       make_column(DataType::decimal(38, 1),
                   std::vector<int128_t>{
                       90071992547409930,
                       -(static_cast<int128_t>(1234567890123456789ULL) * 10000000000000000000ULL +
                         123456789012345678ULL)}),
       DataType::float64(),
       {9007199254740992.0, -1.2345678901234568e36}},
      {"int to decimal",
       make_column(std::vector<std::int64_t>{3}),
       DataType::decimal(10, 2),
       {Decimal::parse("3.00")}},
      {"date to datetime",
       make_column(std::vector<Date>{make_date(2024, 1, 2)}),
       DataType::datetime(),
       {DateTime{make_local(2024, 1, 2)}}},
      {"zoned to wall clock",
       make_column(DataType::datetime("Asia/Shanghai"), std::vector<std::int64_t>{0}),
       DataType::datetime(),
       {DateTime{make_local(1970, 1, 1, 8)}}},
      {"null type to any",
       Column::nulls(DataType::null(), 2),
       DataType::text(),
       {Value{}, Value{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Column out = c.from.cast(c.to);
    EXPECT_EQ(out.type(), c.to);
    EXPECT_EQ(out.to_values(), c.expected);
  }
}

TEST(CastTest, ConversionsThatFail) {
  // The reasons for failure, in order: NaN has no integer, and 1e19 exceeds the int64 maximum of
  // about 9.22e18. 40000 and "40000" exceed the int16 maximum of 32767, and "12x" is not wholly a
  // number. INT64_MAX at scale 30 needs 49 digits against a precision of 38. There is no month 13,
  // and an integer has no cast to date. 1.55 would lose a digit at scale 1.
  const std::vector<std::pair<Column, DataType>> cases = {
      {make_column(std::vector<double>{NAN}), DataType::int64()},
      {make_column(std::vector<double>{1e19}), DataType::int64()},
      {make_column(std::vector<std::int64_t>{40000}), DataType::int16()},
      {make_column(std::vector<std::string>{"12x"}), DataType::int64()},
      {make_column(std::vector<std::string>{"40000"}), DataType::int16()},
      {make_column(std::vector<std::int64_t>{INT64_MAX}), DataType::decimal(38, 30)},
      {make_column(std::vector<std::string>{"2024-13-01"}), DataType::date()},
      {make_column(std::vector<std::int64_t>{1}), DataType::date()},
      {make_column(DataType::decimal(10, 2), std::vector<int128_t>{155}), DataType::decimal(10, 1)},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(to_string(from.type()) + " -> " + to_string(to));
    // Every refusal here is invalid_argument, even an out-of-range number, whereas ColumnBuilder
    // in the column tests reports an out-of-range integer as overflow_error.
    EXPECT_THROW(from.cast(to), std::invalid_argument);
  }
}

// Stored times can come from a file written elsewhere: a value no calendar holds is a range
// error, never an overflow in the zone conversion.
TEST(CastTest, TimesOutsideTheCalendarAreRangeErrors) {
  const DataType zoned = DataType::datetime("Asia/Shanghai");
  // Each value sits at an int64 or int32 extreme, where shifting by the zone offset or multiplying
  // days into microseconds would overflow. INT32_MAX days times 86400000000 µs is about 1.9e20,
  // which is past int64.
  const std::vector<std::pair<Column, DataType>> cases = {
      {make_column(zoned, std::vector<std::int64_t>{INT64_MAX}), DataType::datetime()},
      {make_column(zoned, std::vector<std::int64_t>{INT64_MIN}), DataType::date()},
      {make_column(DataType::datetime(), std::vector<std::int64_t>{INT64_MAX - 1}), zoned},
      {make_column(DataType::date(), std::vector<std::int32_t>{INT32_MAX}), DataType::datetime()},
      {make_column(DataType::date(), std::vector<std::int32_t>{INT32_MIN}), zoned},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(to_string(from.type()) + " -> " + to_string(to));
    EXPECT_THROW(from.cast(to), std::out_of_range);
  }
}

TEST(CastTest, NullRowsAreNotChecked) {
  // A null row's hidden value must not fail the cast.
  const Column c = make_column(std::vector<double>{NAN, 1.0}, {0, 1}).slice(0, 2);
  // Row 0 is null but holds NaN, which the failure cases show cannot become an int64, so the cast
  // succeeds only because null rows are skipped.
  EXPECT_EQ(c.cast(DataType::int64()).to_values(), (std::vector<Value>{Value{}, 1}));
  const Table t{{"x", make_column(std::vector<std::int64_t>{1, 2, 3}, {1, 0, 1})}};
  // The slice holds t's rows 1 and 2, a null and 3, so the result is {null, 3.0}.
  const Table s = t.slice(1, 2).cast({{"x", DataType::float32()}});
  EXPECT_EQ(s.column("x").to_values(), (std::vector<Value>{Value{}, 3.0}));
  try {
    // int64 to date is refused whatever the data, and the table cast reports it as "column <name>:
    // cannot cast <from> to <to>".
    t.cast({{"x", DataType::date()}});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "column x: cannot cast i64 to date");
  }
}

}  // namespace
}  // namespace vesmer
