// The bound text forms of dates and times and the one-day end filling, at the ends of the range
// of times: what lies inside is written exactly, what lies outside fails before any statement.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "dbo/sr/internal.hpp"
#include "vesmer/dbo/sr.hpp"

namespace vesmer::testing {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(SrStatementText, TheEndsOfTheRangeAreWrittenExactly) {
  const TimeArg last(kMaxLocalTime);
  EXPECT_EQ(sr_internal::ymd_hms_f(last), "9999-12-31 23:59:59.999999");
  EXPECT_EQ(sr_internal::plain(last), "9999-12-31 23:59:59.999999");
  EXPECT_EQ(sr_internal::ymd_compact(last), "99991231");
  const TimeArg first(kMinDate);
  EXPECT_EQ(sr_internal::ymd_hms(first), "0001-01-01 00:00:00");
  EXPECT_EQ(sr_internal::plain(first), "0001-01-01");
  EXPECT_EQ(sr_internal::plain(TimeArg(DateTime(kMaxSysTime - std::chrono::hours(10), "UTC"))),
            "9999-12-31 13:59:59.999999+00:00");
  // The day before the last still has a next day.
  EXPECT_EQ(plus_one_day(make_date(9999, 12, 30)).day(), kMaxDate);
  EXPECT_EQ(plus_one_day(make_local(9999, 12, 30, 23, 59, 59, 999'999)).local(), kMaxLocalTime);
}

TEST(SrStatementText, TimesOutsideTheRangeAreRangeErrors) {
  struct Case {
    const char* name;
    std::function<void()> call;
  } const cases[] = {
      // A date-time from a caller or a row, at the ends of int64.
      {"naive INT64_MAX - 1", [] { TimeArg t(DateTime(kMax - 1)); }},
      {"naive INT64_MIN + 1", [] { TimeArg t(DateTime(kMin + 1)); }},
      {"zoned INT64_MAX - 1", [] { TimeArg t(DateTime(kMax - 1, "Asia/Shanghai")); }},
      {"zoned INT64_MIN + 1", [] { TimeArg t(DateTime(kMin + 1, "America/New_York")); }},
      // Wall-clock times and dates past the range, in every text form.
      {"ymd_hms_f", [] { sr_internal::ymd_hms_f(LocalTime(Micros(kMax - 1))); }},
      {"ymd_hms", [] { sr_internal::ymd_hms(LocalTime(Micros(kMin + 1))); }},
      {"ymd", [] { sr_internal::ymd(make_date(10000, 1, 1)); }},
      {"ymd_compact", [] { sr_internal::ymd_compact(make_date(0, 12, 31)); }},
      {"plain", [] { sr_internal::plain(kMaxLocalTime + Micros(1)); }},
      {"wall_text", [] { sr_internal::wall_text(kMinLocalTime - Micros(1)); }},
      // The one-day end filling of a start on the last day of the range.
      {"next day of the last date", [] { plus_one_day(kMaxDate); }},
      {"next day of the last time", [] { plus_one_day(make_local(9999, 12, 31, 0, 0)); }},
      {"next day, zoned",
       [] { plus_one_day(DateTime(kMaxSysTime - std::chrono::hours(30), "Asia/Shanghai")); }},
      {"next day of INT64_MAX - 1", [] { plus_one_day(LocalTime(Micros(kMax - 1))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.call(), std::out_of_range);
  }
}

// The operations build their statement before they connect, so the range error comes first:
// this connector's server does not exist.
TEST(SrStatementText, WindowsOutsideTheRangeFailBeforeAnyStatement) {
  StarRocks sr(StarRocksSetting("127.0.0.1", 1, 1, "u", "p"));
  const TimeArg start(make_date(2024, 1, 2));
  EXPECT_THROW(sr.get_md_transaction(start, LocalTime(Micros(kMax - 1))), std::out_of_range);
  EXPECT_THROW(sr.get_seq_factor_data(LocalTime(Micros(kMin + 1)), start), std::out_of_range);
  EXPECT_THROW(sr.get_last_seq_snapshot(LocalTime(Micros(kMax))), std::out_of_range);
  EXPECT_THROW(sr.get_trading_days(kMaxDate + date::days(1), kMaxDate), std::out_of_range);
}

}  // namespace
}  // namespace vesmer::testing
