// Series of date-times at a fixed step, the way data-frame libraries build time axes.
//
// A step is written as a duration text: one or more pairs of a whole number and a unit, without
// blanks, units "us", "ms", "s", "m" (minutes), "h", "d" and "w", for example "5m", "30s" or
// "1h30m". Plain functions of their arguments, callable from any thread.
//
// Example:
//   Column bars = datetime_range(make_local(2024, 1, 2, 9, 30), make_local(2024, 1, 2, 11, 30),
//                                "5m", ClosedSide::kRight);   // 09:35 ... 11:30
#pragma once

#include <string_view>

#include "vesmer/table/column.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer {

// The length of a duration text; throws std::invalid_argument naming the text when it is not one
// or adds up to zero.
Micros parse_duration(std::string_view text);

// Which ends of the range belong to it.
enum class ClosedSide { kBoth, kLeft, kRight, kNone };

// Wall-clock date-times start, start + step, ... up to end, as a datetime column without zone;
// `closed` says whether start and end themselves are included when they fall on the series. A
// start later than end gives no rows.
Column datetime_range(LocalTime start, LocalTime end, std::string_view every,
                      ClosedSide closed = ClosedSide::kBoth);

}  // namespace vesmer
