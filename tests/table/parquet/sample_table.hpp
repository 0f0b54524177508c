// A deterministic table with every column type the writer handles, nulls sprinkled through each
// column, for the round-trip and interop tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vesmer/table/table.hpp"

namespace vesmer::testing {

// `rows` rows; `distinct` bounds the distinct values of the text column (dictionary-friendly).
inline Table make_sample_table(std::int64_t rows, std::int64_t distinct = 50) {
  // Each vector holds one value per row; the loop below fills all of them before the table is
  // built.
  const auto n = static_cast<std::size_t>(rows);
  // Two null patterns: valid marks rows with i % 7 == 3 as null (rows 3, 10, 17, …), valid2 rows
  // with i % 11 == 5, so different columns have nulls on different rows.
  std::vector<std::uint8_t> valid(n), valid2(n);
  std::vector<std::uint8_t> flags(n);
  std::vector<std::int16_t> i16(n);
  std::vector<std::int32_t> i32(n), days(n);
  std::vector<std::int64_t> i64(n), wall(n), zoned(n);
  std::vector<float> f32(n);
  std::vector<double> f64(n);
  std::vector<int128_t> dec9(n), dec18(n), dec38(n);
  std::vector<std::string> text(n), bin(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    valid[i] = i % 7 != 3;
    valid2[i] = i % 11 != 5;
    flags[i] = (k * 7919) % 3 == 0;
    // Odd rows are negated, and % 32768 keeps the value in range: k = 5 gives -5, k = 40001 gives
    // -7233.
    i16[i] = static_cast<std::int16_t>(k % 2 ? -k % 32768 : k % 32768);
    i32[i] = static_cast<std::int32_t>(k * 48271 - 1'000'000);
    days[i] = static_cast<std::int32_t>(-800 + k % 40000);
    // Row 0 holds the int64 minimum; k = 2 gives 2'000'006'995.
    i64[i] = k == 0 ? std::numeric_limits<std::int64_t>::min() : k * 1'000'003'001 - 7;
    // Every fifth row, row 0 included, moves back 3e15 microseconds, so row 0 is
    // -1'300'000'000'000'000, before the epoch.
    wall[i] = 1'700'000'000'000'000 + k * 1'234'567 - (k % 5 == 0 ? 3'000'000'000'000'000 : 0);
    zoned[i] = 1'600'000'000'000'000 + k * 60'000'000;
    // NaN on every 13th row and -0.0 on every 17th, both on row 0.
    f32[i] = k % 13 == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(k) / 3.0f;
    f64[i] = k % 17 == 0 ? -0.0 : std::sin(static_cast<double>(k)) * 1e6;
    dec9[i] = k * 1237 - 50000;
    dec18[i] = static_cast<int128_t>(k) * 1'000'000'007 - 3;
    // Odd rows are scaled by -10^12 and even rows by 999'999'999'999, so signs alternate.
    dec38[i] = (static_cast<int128_t>(k) * 1'000'000'000'000'000'003LL) *
                   (k % 2 ? -1'000'000'000'000LL : 999'999'999'999LL) +
               k;
    // Every ninth row, row 0 included, is empty; rows with k % 4 == 0 get a non-ASCII suffix with
    // quotes, e.g. k = 4 gives "inst-4 größe 'q'".
    text[i] =
        k % 9 == 0 ? "" : "inst-" + std::to_string(k % distinct) + (k % 4 ? "" : " größe 'q'");
    // The length-2 constructor keeps the leading NUL byte, which a C string would end at.
    bin[i] = std::string("\0\xff", 2) + std::to_string(k);
  }
  // id is the only column given no validity vector; the other columns alternate between valid and
  // valid2.
  return Table({
      {"id", make_column(std::vector<std::int64_t>(i64))},
      {"name", make_column(DataType::text(), text, valid)},
      {"flag", make_column(DataType::boolean(), flags, valid2)},
      {"i16", make_column(std::vector<std::int16_t>(i16), valid)},
      {"i32", make_column(std::vector<std::int32_t>(i32), valid2)},
      {"f32", make_column(std::vector<float>(f32), valid)},
      {"f64", make_column(std::vector<double>(f64), valid2)},
      {"day", make_column(DataType::date(), days, valid)},
      {"wall", make_column(DataType::datetime(), wall, valid2)},
      {"zoned", make_column(DataType::datetime("Asia/Shanghai"), zoned, valid)},
      {"dec9", make_column(DataType::decimal(9, 2), dec9, valid2)},
      {"dec18", make_column(DataType::decimal(18, 4), dec18, valid)},
      {"dec38", make_column(DataType::decimal(38, 6), dec38, valid2)},
      {"bin", make_column(DataType::binary(), bin, valid)},
  });
}

}  // namespace vesmer::testing
