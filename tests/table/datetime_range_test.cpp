/*
 * Checks parse_duration, which turns a string of number-unit pairs into microseconds, and
 * datetime_range, which steps from a start to an end and includes each end only on the closed
 * side.
 */
#include "vesmer/table/datetime_range.hpp"

#include <gtest/gtest.h>

namespace vesmer {
namespace {

TEST(DurationTest, ParsesPairsAndRefusesTheRest) {
  // 5 minutes is 300 seconds, or 300,000,000 microseconds.
  EXPECT_EQ(parse_duration("5m"), Micros{300'000'000});
  // The pairs add up: 3,600 s plus 1,800 s gives 5,400 s.
  EXPECT_EQ(parse_duration("1h30m"), Micros{5'400'000'000});
  EXPECT_EQ(parse_duration("250ms"), Micros{250'000});
  // Rejected inputs: empty, a unit with no number, a number with no unit, a space, an unknown
  // unit, a zero, the unit mo, a negative sign and a count too large.
  for (const char* bad : {"", "m", "5", "5 m", "5x", "0s", "1mo", "-5m", "99999999999999999999s"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_duration(bad), std::invalid_argument);
  }
}

TEST(DatetimeRangeTest, EndsFollowTheClosedSide) {
  const LocalTime s = make_local(2024, 1, 2, 9, 30);
  const LocalTime e = make_local(2024, 1, 2, 9, 40);
  auto values = [&](ClosedSide side) { return datetime_range(s, e, "5m", side).to_values(); };
  const Value a{DateTime{s}};
  const Value b{DateTime{make_local(2024, 1, 2, 9, 35)}};
  const Value c{DateTime{e}};
  // From 09:30 to 09:40 in 5m steps: both ends give three values, kLeft drops the end, kRight
  // drops the start, and kNone keeps only 09:35.
  EXPECT_EQ(values(ClosedSide::kBoth), (std::vector<Value>{a, b, c}));
  EXPECT_EQ(values(ClosedSide::kLeft), (std::vector<Value>{a, b}));
  EXPECT_EQ(values(ClosedSide::kRight), (std::vector<Value>{b, c}));
  EXPECT_EQ(values(ClosedSide::kNone), (std::vector<Value>{b}));
  EXPECT_EQ(datetime_range(s, e, "3m").size(), 4);  // 09:30, 33, 36, 39: the end is off the step
  // A start after the end gives an empty range, not an error.
  EXPECT_EQ(datetime_range(e, s, "1m").size(), 0);
  EXPECT_EQ(datetime_range(s, e, "1m").type(), DataType::datetime());
}

}  // namespace
}  // namespace vesmer
