/*
 * Checks the trading-day Calendar built from a list of dates. It covers stepping forward and back
 * by trading days, inclusive ranges, the latest day on or before a date, the k-th day of a month,
 * the trade-day test on dates and zoned times, the string converters and the intraday grid of bar
 * times. Most tests build one sample calendar and compare either results or exact error texts,
 * read through error_of. The sample mixes weekends, a multi-day closure, unsorted input and one
 * repeated date, so sorting and de-duplication are exercised together. The last tests pin the
 * frequency parser and its 64-bit microsecond limit.
 */
#include "vesmer/vesmer/calendar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "support/error_of.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/errors.hpp"

namespace vesmer {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Short helper for the many date literals below; make_date builds a Date from year, month and day.
Date d(int y, unsigned m, unsigned day) { return make_date(y, m, day); }

// Weekdays of 2024-01-02 .. 2024-02-29 without the Spring Festival week (02-09 .. 02-16), given
// out of order with one date twice, as a warehouse may deliver them.
Calendar sample() {
  // Filled from the last day backwards, so the constructor receives descending input and must sort
  // it itself.
  std::vector<Date> days;
  for (Date x = d(2024, 2, 29); x >= d(2024, 1, 2); x -= date::days(1)) {
    const date::weekday wd(x);
    // Weekends are dropped; for example 2024-01-06 and 2024-01-07 are a Saturday and Sunday.
    if (wd == date::Saturday || wd == date::Sunday) continue;
    // Both bounds are inclusive, so 02-08 is the last trading day before the gap and 02-19 the
    // first after it.
    if (x >= d(2024, 2, 9) && x <= d(2024, 2, 16)) continue;
    days.push_back(x);
  }
  // Appended after the loop, so 2024-01-15 appears twice and out of order.
  days.push_back(d(2024, 1, 15));
  return Calendar(days);
}

using testing::error_of;

// Largest step. From 2024-01-05, which is at index 3 (01-02 to 01-05), after gives 3 +
// 9223372036854775807 = 9223372036854775810 and before gives 3 - kMaxN = -9223372036854775804; the
// expected texts print these exactly.
constexpr std::int64_t kMaxN = std::numeric_limits<std::int64_t>::max();
// Smallest k, whose negation does not exist in int64; it probes how get_kst_trading_date_of_month
// reports a count from the end.
constexpr std::int64_t kMinN = std::numeric_limits<std::int64_t>::min();

// From a trading day, n steps land n trading days away. From a non-trading day, after counts from
// the last trading day before it and before counts from the first one after it. So Saturday
// 2024-01-06 with n = 1 gives 01-08 forward and 01-05 back.
TEST(Calendar, AfterAndBeforeMoveByTradingDays) {
  const Calendar cal = sample();
  struct Case {
    Date from;
    std::int64_t n;
    Date after;
    Date before;
  };
  const Case cases[] = {
      {d(2024, 1, 5), 0, d(2024, 1, 5), d(2024, 1, 5)},  // a trading day, n = 0
      {d(2024, 1, 5), 1, d(2024, 1, 8), d(2024, 1, 4)},
      {d(2024, 1, 6), 1, d(2024, 1, 8), d(2024, 1, 5)},  // Saturday
      {d(2024, 1, 6), 2, d(2024, 1, 9), d(2024, 1, 4)},
      {d(2024, 2, 10), 1, d(2024, 2, 19), d(2024, 2, 8)},  // inside the holiday
  };
  for (const auto& c : cases) {
    // Names the failing case, since all cases share one loop body.
    SCOPED_TRACE(format_date(c.from) + " n=" + std::to_string(c.n));
    EXPECT_EQ(cal.after(c.from, c.n), c.after);
    EXPECT_EQ(cal.before(c.from, c.n), c.before);
  }
}

// 2024-01-15 is loaded twice: it is one trading day, so no count steps onto its second copy.
TEST(Calendar, ARepeatedDateIsOneTradingDay) {
  const Calendar cal = sample();
  EXPECT_EQ(cal.after(d(2024, 1, 15), 1), d(2024, 1, 16));
  // From 01-12 the two steps are 01-15 then 01-16; a kept duplicate would make the second step
  // land on 01-15 again.
  EXPECT_EQ(cal.after(d(2024, 1, 12), 2), d(2024, 1, 16));
  EXPECT_EQ(cal.before(d(2024, 1, 16), 2), d(2024, 1, 12));
  EXPECT_EQ(cal.between(d(2024, 1, 12), d(2024, 1, 16)),
            (std::vector<Date>{d(2024, 1, 12), d(2024, 1, 15), d(2024, 1, 16)}));
  // January has 22 trading days. Counting from 01-02, the 11th is 01-16: 4 days in the first week,
  // 5 in the second, then 01-15 and 01-16.
  EXPECT_EQ(cal.get_kst_trading_date_of_month(d(2024, 1, 1), 11), d(2024, 1, 16));
  // Counting back from 01-31, 01-12 is the 14th: 3 days in the last week, 5, 5, then 01-12.
  EXPECT_EQ(cal.get_kst_trading_date_of_month(d(2024, 1, 1), -14), d(2024, 1, 12));
  const auto& days = cal.trade_dates();
  // adjacent_find returns end only when no two neighbours are equal, so the stored list holds each
  // date once.
  EXPECT_EQ(std::adjacent_find(days.begin(), days.end()), days.end());
}

TEST(Calendar, RepeatedDatesAreNamedInOneWarning) {
  using utils::logger::Level;
  utils::logger::testing::LogCapture capture;
  // Re-reads the capture on each call, so a later call also sees records written after an earlier
  // one.
  const auto warnings = [&] {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.level == Level::kWarning) out.push_back(r.message);
    }
    return out;
  };
  // 02-26 occurs three times and 02-27 twice, all out of order. The single expected warning lists
  // each repeated date once, in ascending order.
  const Calendar repeated({d(2024, 2, 27), d(2024, 2, 26), d(2024, 2, 28), d(2024, 2, 26),
                           d(2024, 2, 27), d(2024, 2, 26)});
  EXPECT_EQ(repeated.trade_dates(),
            (std::vector<Date>{d(2024, 2, 26), d(2024, 2, 27), d(2024, 2, 28)}));
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("2024-02-26, 2024-02-27"), std::string::npos) << warnings()[0];

  // A list without repeats is still sorted and must add no warning.
  const Calendar plain({d(2024, 2, 28), d(2024, 2, 26)});
  EXPECT_EQ(plain.trade_dates(), (std::vector<Date>{d(2024, 2, 26), d(2024, 2, 28)}));
  EXPECT_EQ(warnings().size(), 1u);  // nothing more
}

TEST(Calendar, AfterAndBeforeErrorTexts) {
  const Calendar cal = sample();
  // Number of distinct trading days. It is both the overflowing index and the total in the first
  // expected message, because 2024-02-29 sits at index count - 1.
  const auto count = std::to_string(cal.trade_dates().size());
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  // Stepping past either end reports the target index with the bound it broke. A start outside the
  // loaded span, or a non-trading start with n = 0, gets only the short text. The Saturday start
  // with kMaxN counts from index 3, like 01-05.
  const Case cases[] = {
      {[&] { cal.after(d(2024, 2, 29), 1); },
       "trade_date 2024-02-29 after 1 trading days is out of range: target index " + count +
           " >= total trading days " + count},
      {[&] { cal.after(d(2023, 12, 1), 0); },
       "trade_date 2023-12-01 after 0 trading days is out of range"},
      {[&] { cal.after(d(2024, 1, 6), 0); },
       "trade_date 2024-01-06 after 0 trading days is out of range"},
      {[&] { cal.before(d(2024, 1, 2), 1); },
       "trade_date 2024-01-02 before 1 trading days is out of range: target index -1 < 0 "
       "(earliest trading day is 2024-01-02)"},
      {[&] { cal.before(d(2024, 3, 9), 0); },
       "trade_date 2024-03-09 before 0 trading days is out of range"},
      {[&] { cal.before(d(2024, 1, 6), 0); },
       "trade_date 2024-01-06 before 0 trading days is out of range"},
      // The largest steps: the index is written exactly, past what an int64 holds.
      {[&] { cal.after(d(2024, 1, 5), kMaxN); },
       "trade_date 2024-01-05 after 9223372036854775807 trading days is out of range: target "
       "index 9223372036854775810 >= total trading days " +
           count},
      {[&] { cal.after(d(2024, 1, 6), kMaxN); },
       "trade_date 2024-01-06 after 9223372036854775807 trading days is out of range: target "
       "index 9223372036854775810 >= total trading days " +
           count},
      {[&] { cal.before(d(2024, 1, 5), kMaxN); },
       "trade_date 2024-01-05 before 9223372036854775807 trading days is out of range: target "
       "index -9223372036854775804 < 0 (earliest trading day is 2024-01-02)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each call runs twice: once to check the exception type and once through error_of to check
    // the exact message.
    EXPECT_THROW(c.call(), std::invalid_argument);
    EXPECT_EQ(error_of(c.call), c.text);
  }
  // Outside the range in the other direction the first and last days are reachable.
  EXPECT_EQ(cal.after(d(2023, 12, 1), 1), d(2024, 1, 2));
  EXPECT_EQ(cal.before(d(2024, 3, 9), 1), d(2024, 2, 29));
}

// n is checked first. -1 throws AssertionError with the same text for trading days, weekends and
// dates far outside the loaded span.
TEST(Calendar, NegativeStepIsAFailedPreconditionBeforeAnythingElse) {
  const Calendar cal = sample();
  for (const Date x : {d(2024, 1, 5), d(2024, 1, 6), d(1999, 1, 1), d(2030, 1, 1)}) {
    EXPECT_THROW(cal.after(x, -1), AssertionError);
    EXPECT_THROW(cal.before(x, -1), AssertionError);
    EXPECT_EQ(error_of([&] { cal.after(x, -1); }), "n must be greater than or equal to 0");
  }
  // An empty calendar can be built; stepping on it throws invalid_argument.
  EXPECT_THROW(Calendar({}).before(d(2024, 1, 1), 1), std::invalid_argument);
}

TEST(Calendar, BetweenIncludesBothEnds) {
  const Calendar cal = sample();
  // Weekend ends shrink to the trading days inside the range; both ends count when they are
  // trading days.
  EXPECT_EQ(cal.between(d(2024, 1, 6), d(2024, 1, 14)),
            (std::vector<Date>{d(2024, 1, 8), d(2024, 1, 9), d(2024, 1, 10), d(2024, 1, 11),
                               d(2024, 1, 12)}));
  EXPECT_EQ(cal.between(d(2024, 1, 5), d(2024, 1, 5)), (std::vector<Date>{d(2024, 1, 5)}));
  // A reversed range yields an empty list, not an error.
  EXPECT_TRUE(cal.between(d(2024, 1, 9), d(2024, 1, 8)).empty());
}

TEST(Calendar, LatestTradeDate) {
  const Calendar cal = sample();
  // Returns the date itself when it is a trading day, otherwise the nearest earlier one. A date
  // before the first loaded day has no answer and throws.
  EXPECT_EQ(cal.get_latest_trade_date(d(2024, 1, 7)), d(2024, 1, 5));  // Sunday
  EXPECT_EQ(cal.get_latest_trade_date(d(2024, 1, 8)), d(2024, 1, 8));
  EXPECT_EQ(cal.get_latest_trade_date(d(2030, 1, 1)), d(2024, 2, 29));
  EXPECT_EQ(error_of([&] { cal.get_latest_trade_date(d(2024, 1, 1)); }),
            "No trading day found before 2024-01-01");
  // Without a date it answers for today, which lies after every loaded day.
  EXPECT_EQ(cal.get_latest_trade_date(), d(2024, 2, 29));
}

TEST(Calendar, KthTradingDayOfMonth) {
  const Calendar cal = sample();
  // A date mid-month selects its whole month.
  const Date feb = d(2024, 2, 20);
  const auto count = cal.between(d(2024, 2, 1), d(2024, 2, 29)).size();  // 15
  EXPECT_EQ(cal.get_kst_trading_date_of_month(feb, 1), d(2024, 2, 1));
  EXPECT_EQ(cal.get_kst_trading_date_of_month(feb, -1), d(2024, 2, 29));
  // k is 1-based from either end: k = count and k = -count reach the opposite ends of the month.
  EXPECT_EQ(cal.get_kst_trading_date_of_month(feb, static_cast<std::int64_t>(count)),
            d(2024, 2, 29));
  EXPECT_EQ(cal.get_kst_trading_date_of_month(feb, -static_cast<std::int64_t>(count)),
            d(2024, 2, 1));
  const std::string more = std::to_string(count + 1);
  // One past the count fails. A negative k adds "from end" to the text and writes its magnitude.
  EXPECT_EQ(error_of([&] { cal.get_kst_trading_date_of_month(feb, count + 1); }),
            "Only " + std::to_string(count) + " trading days in 2024-02, but requested " + more +
                "th day");
  EXPECT_EQ(error_of([&] {
              cal.get_kst_trading_date_of_month(feb, -static_cast<std::int64_t>(count + 1));
            }),
            "Only " + std::to_string(count) + " trading days in 2024-02, but requested " + more +
                "th day from end");
  // Omitting k behaves as k = 0, which is refused.
  EXPECT_EQ(error_of([&] { cal.get_kst_trading_date_of_month(feb); }),
            "k cannot be 0, use 1 for first trading day or -1 for last trading day");
  // The ends of int64: the smallest has no negation in int64, yet its magnitude is written.
  EXPECT_EQ(error_of([&] { cal.get_kst_trading_date_of_month(feb, kMinN); }),
            "Only " + std::to_string(count) +
                " trading days in 2024-02, but requested 9223372036854775808th day from end");
  EXPECT_EQ(error_of([&] { cal.get_kst_trading_date_of_month(feb, kMaxN); }),
            "Only " + std::to_string(count) +
                " trading days in 2024-02, but requested 9223372036854775807th day");
  // An empty month is reported first, whatever k is.
  EXPECT_EQ(error_of([&] { cal.get_kst_trading_date_of_month(d(2024, 3, 1), 0); }),
            "No trading days found in 2024-03");
  EXPECT_THROW(cal.get_kst_trading_date_of_month(d(2024, 3, 1), 1), std::invalid_argument);
}

TEST(Calendar, IsTradeDayReadsTheClockFields) {
  const Calendar cal = sample();
  EXPECT_TRUE(cal.is_trade_day(d(2024, 1, 5)));
  EXPECT_FALSE(cal.is_trade_day(d(2024, 1, 6)));
  // A late local time on 2024-01-05 still counts by its date.
  EXPECT_TRUE(cal.is_trade_day(make_local(2024, 1, 5, 23, 59, 59)));
  // 2024-01-05 23:30 in Shanghai is 15:30 UTC of the same day; 2024-01-06 01:00 there is
  // 2024-01-05 17:00 UTC, a Saturday by its own clock.
  EXPECT_TRUE(cal.is_trade_day(
      DateTime(make_local(2024, 1, 5, 15, 30, 0).time_since_epoch().count(), "Asia/Shanghai")));
  EXPECT_FALSE(cal.is_trade_day(
      DateTime(make_local(2024, 1, 5, 17, 0, 0).time_since_epoch().count(), "Asia/Shanghai")));
}

TEST(Calendar, Converters) {
  // Both converters default to "%Y-%m-%d"; a date-only string gives local midnight.
  EXPECT_EQ(Calendar::str2date("2024-03-01"), d(2024, 3, 1));
  EXPECT_EQ(Calendar::str2datetime("2024-03-01"), make_local(2024, 3, 1));
  EXPECT_EQ(Calendar::str2datetime("20240301 09:30:05", "%Y%m%d %H:%M:%S"),
            make_local(2024, 3, 1, 9, 30, 5));
  EXPECT_EQ(Calendar::date2datetime(d(2024, 3, 1), 9, 30), make_local(2024, 3, 1, 9, 30));
  // datetime2date drops the time, even at the last microsecond of the day.
  EXPECT_EQ(Calendar::datetime2date(make_local(2024, 3, 1, 23, 59, 59, 999'999)), d(2024, 3, 1));
  // Each text fails its format: month 13, hour 24, a wrong separator, trailing text, an empty
  // string.
  for (const auto& [text, fmt] : std::vector<std::pair<std::string, std::string>>{
           {"2024-13-01", "%Y-%m-%d"},
           {"2024-03-01 24:00:00", "%Y-%m-%d %H:%M:%S"},
           {"2024/03/01", "%Y-%m-%d"},
           {"2024-03-01 extra", "%Y-%m-%d"},
           {"", "%Y-%m-%d"}}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Calendar::str2datetime(text, fmt), std::invalid_argument);
  }
  // The message quotes both the input and the default format.
  EXPECT_EQ(error_of([] { Calendar::str2date("x"); }),
            "time data 'x' does not match format '%Y-%m-%d'");
}

// Keeps characters 11 to 15 of the formatted time, the HH:MM after the date and a space, so
// seconds are dropped.
std::vector<std::string> clock_texts(const std::vector<LocalTime>& times) {
  std::vector<std::string> out;
  for (const auto t : times) out.push_back(format_local(t, false).substr(11, 5));
  return out;
}

TEST(Calendar, TradingHours) {
  const Date day = d(2024, 3, 1);
  struct Case {
    std::string freq;
    std::size_t size;
    std::string first;
    std::string last;
  };
  // Bars start one step after a session opens and end at or before it closes. For 5m that is 24
  // bars in 09:30-11:30 plus 24 in 13:00-15:00, 48 in all. 7m ends the afternoon at 13:00 + 17 x 7
  // min = 14:59. 30s shows 09:30 first only because the seconds are cut.
  const Case cases[] = {{"5m", 48, "09:35", "15:00"},
                        {"1m", 240, "09:31", "15:00"},
                        {"7m", 0, "09:37", "14:59"},
                        {"30s", 480, "09:30", "15:00"},
                        {"1h30m", 2, "11:00", "14:30"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freq);
    const auto times = clock_texts(Calendar::get_trading_hours(day, c.freq));
    ASSERT_FALSE(times.empty());
    // A size of 0 marks a case whose count is not checked.
    if (c.size != 0) {
      EXPECT_EQ(times.size(), c.size);
    }
    EXPECT_EQ(times.front(), c.first);
    EXPECT_EQ(times.back(), c.last);
  }
  // Two sessions, 09:30-11:30 and 13:00-15:00, each excluding its open and including its close.
  EXPECT_EQ(clock_texts(Calendar::get_trading_hours(day, "30m")),
            (std::vector<std::string>{"10:00", "10:30", "11:00", "11:30", "13:30", "14:00", "14:30",
                                      "15:00"}));
  const auto five = clock_texts(Calendar::get_trading_hours(day, "5m"));
  EXPECT_NE(std::find(five.begin(), five.end(), "11:30"), five.end());
  EXPECT_EQ(std::find(five.begin(), five.end(), "13:00"), five.end());
  EXPECT_EQ(clock_texts(Calendar::get_trading_hours(day, "2h")),
            (std::vector<std::string>{"11:30", "15:00"}));
  // A 3h step exceeds both two-hour sessions, so no bar fits.
  EXPECT_TRUE(Calendar::get_trading_hours(day, "3h").empty());
  // 1d gives a single time, the 15:00 close.
  EXPECT_EQ(Calendar::get_trading_hours(day, "1d"),
            (std::vector<LocalTime>{make_local(2024, 3, 1, 15, 0, 0)}));
  // Custom ranges replace the defaults; a range that ends before it starts gives nothing.
  EXPECT_EQ(clock_texts(Calendar::get_trading_hours(day, "1h", {hours(21), hours(23)},
                                                    {hours(2), hours(1)})),
            (std::vector<std::string>{"22:00", "23:00"}));
  // Refused inputs: empty, zero, a missing number or unit, day forms other than 1d, spaces, signs
  // and fractions.
  for (const char* bad : {"", "0m", "5", "m", "5d", "1d1h", "5 m", "-5m", "1.5h"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Calendar::get_trading_hours(day, bad), std::invalid_argument);
  }
  // Steps longer than the ranges give nothing, however long, and return at once.
  for (const char* long_step : {"25h", "2562047788h", "9223372036854s"}) {
    SCOPED_TRACE(long_step);
    EXPECT_TRUE(Calendar::get_trading_hours(day, long_step).empty());
  }
}

// A step that does not fit 64-bit microseconds is refused whole: no number, product or sum may
// wrap around to a small step (or a negative one that would never reach the range's end).
TEST(Calendar, TradingHoursRefuseStepsOutOfRange) {
  // Covers a single huge number, parts that overflow only when summed, digits too long for any
  // integer, and the largest fitting seconds plus one hour.
  for (const char* freq :
       {"9999999999h", "1000000000h1000000000h1000000000h", "2562047789h", "9223372036855s",
        "99999999999999999999s", "5124095576h5124095576h", "1h9223372036854s"}) {
    SCOPED_TRACE(freq);
    EXPECT_EQ(error_of([&] { Calendar::get_trading_hours(d(2024, 3, 1), freq); }),
              "freq '" + std::string(freq) +
                  "' is out of range: a step can be at most 9223372036854775807 microseconds");
  }
}

}  // namespace
}  // namespace vesmer
