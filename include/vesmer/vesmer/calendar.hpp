// `Calendar`: trading-date arithmetic for the market "XSHG" over one in-memory copy of the
// warehouse's trading calendar, read once when the calendar is built (through the facade's
// `get_trading_days`, from 1900-01-01 up to the host's local date plus 365 days) and never
// reloaded. The facade builds its calendar on first use of `Vesmer::calendar()`.
//
// Read-only after construction: any thread may call any operation at once. Lookups are binary
// searches over the sorted dates, so every call is logarithmic in the calendar's length. Dates in
// error texts are written YYYY-MM-DD, months as two digits.
//
// Example:
//   const Calendar& cal = vesmer.calendar();
//   Date next = cal.after(make_date(2024, 1, 5), 1);          // 2024-01-08
//   auto bars = Calendar::get_trading_hours(next, "5m");       // 09:35 ... 11:30, 13:05 ... 15:00
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesmer/util/time.hpp"

namespace vesmer {

class Vesmer;

// A time of day as a distance from midnight.
using TimeOfDay = std::chrono::microseconds;
using TimeRange = std::pair<TimeOfDay, TimeOfDay>;

class Calendar {
 public:
  // Loads the trading days through `vesmer.get_trading_days(1900-01-01, today + 365 days)`;
  // the facade is not kept. Errors of the load reach the caller unchanged.
  explicit Calendar(Vesmer& vesmer);
  // A calendar over trading days already loaded, in any order. A date given more than once is
  // kept once, with one WARNING naming every such date.
  explicit Calendar(std::vector<Date> trade_dates);

  // The trading day n trading days after `trade_date` (n = 0: the date itself, when it is a
  // trading day); any n up to the largest int64 is answered, the target index written exactly.
  // Errors: n < 0 is AssertionError "n must be greater than or equal to 0"; out of range is
  // std::invalid_argument
  //   "trade_date D after N trading days is out of range: target index I >= total trading days C"
  // or, when the target would lie before the date, "trade_date D after N trading days is out of
  // range".
  Date after(Date trade_date, std::int64_t n) const;
  // The mirror image; std::invalid_argument
  //   "trade_date D before N trading days is out of range: target index I < 0 (earliest trading
  //   day is E)"
  // or "trade_date D before N trading days is out of range".
  Date before(Date trade_date, std::int64_t n) const;
  // The trading days d with start_date <= d <= end_date, ascending; empty when start > end.
  std::vector<Date> between(Date start_date, Date end_date) const;
  // `dt` itself when it is a trading day, else the latest trading day before it; absent: the
  // host's local date today. std::invalid_argument "No trading day found before D" when none.
  Date get_latest_trade_date(std::optional<Date> dt = std::nullopt) const;
  // The k-th trading day of the month of `trade_date` (k = -1: the last; any int64).
  // std::invalid_argument "No trading days found in YYYY-MM", "k cannot be 0, use 1 for first
  // trading day or -1 for last trading day", "Only C trading days in YYYY-MM, but requested Kth
  // day" or
  // "... requested Kth day from end", checked in this order.
  Date get_kst_trading_date_of_month(Date trade_date, std::int64_t k = 0) const;
  // Whether the date (of a date-time: its own clock fields, no zone conversion) is a trading day.
  bool is_trade_day(Date trade_date) const;
  bool is_trade_day(const DateTime& trade_time) const;
  bool is_trade_day(LocalTime trade_time) const;

  // The loaded trading days, ascending.
  const std::vector<Date>& trade_dates() const noexcept { return trade_dates_; }

  // ---- converters (no calendar state)
  // Parses `dt` with a strptime-style format (%Y %m %d %H %M %S ...); the whole text must match.
  // std::invalid_argument "time data '<dt>' does not match format '<fmt>'" otherwise, also for
  // impossible fields (hour 24, month 13).
  static Date str2date(std::string_view dt, std::string_view fmt = "%Y-%m-%d");
  static LocalTime str2datetime(std::string_view dt, std::string_view fmt = "%Y-%m-%d");
  static LocalTime date2datetime(Date dt, int hour = 0, int minute = 0, int second = 0);
  static Date datetime2date(LocalTime dt);
  static Date datetime2date(const DateTime& dt);

  // The bar end times of one day, any date: "1d" gives the afternoon range's end alone; any
  // other `freq` is a step written as number-unit pairs with the units s, m and h ("5m", "30s",
  // "1h30m"), and each range (open at its start, closed at its end) gives start + k * step for
  // k = 1, 2, ... up to its end; morning times then afternoon times. std::invalid_argument for a
  // `freq` that is no such text, a step of zero, or a step beyond 64-bit microseconds
  // ("freq '<freq>' is out of range: ...").
  static std::vector<LocalTime> get_trading_hours(
      Date trade_date, std::string_view freq,
      TimeRange morning_time_range = {std::chrono::hours(9) + std::chrono::minutes(30),
                                      std::chrono::hours(11) + std::chrono::minutes(30)},
      TimeRange afternoon_time_range = {std::chrono::hours(13), std::chrono::hours(15)});

 private:
  std::vector<Date> trade_dates_;  // sorted ascending
  std::set<Date> trade_dates_set_;
};

}  // namespace vesmer
