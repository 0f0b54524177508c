/*
 * Keeps the trading days as a sorted vector without repeats plus a set of the same dates, both
 * filled once by the constructor and left unchanged by every method shown. The vector answers
 * positional questions by binary search (after, before, between, the kth day of a month, the
 * latest day on or before a date), and the set answers membership. Static helpers convert between
 * text, dates and local times. get_trading_hours turns a freq such as "5m" into a step and lists
 * the times inside two daily ranges. Bad input surfaces as std::invalid_argument, or as
 * AssertionError for a negative count.
 */
#include "vesmer/vesmer/calendar.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesmer/errors.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {
namespace {

// Formats a year and month as zero-padded "YYYY-MM", so year 2024 and month 3 give "2024-03".
std::string month_text(date::year_month ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d-%02u", static_cast<int>(ym.year()),
                static_cast<unsigned>(ym.month()));
  return buf;
}

void require_non_negative(std::int64_t n) {
  if (n < 0) throw AssertionError("n must be greater than or equal to 0");
}

// Parses dt with date::parse into a microsecond local time and requires every character to be
// consumed.
LocalTime parse_with(std::string_view dt, std::string_view fmt) {
  std::istringstream in{std::string(dt)};
  date::local_time<Micros> t;
  in >> date::parse(std::string(fmt), t);
  // The peek check rejects trailing text: "09:30x" against "%H:%M" parses the time but fails here
  // on the leftover "x".
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    throw std::invalid_argument("time data '" + std::string(dt) + "' does not match format '" +
                                std::string(fmt) + "'");
  }
  return t;
}

// A step written as number-unit pairs ("5m", "1h30m", "30s"). Every number, product and sum is
// checked, so no text can wrap the step around to a small or negative one.
Micros parse_step(std::string_view freq) {
  const auto bad = [&] {
    return std::invalid_argument(
        "freq must be \"1d\" or a duration such as 5m, 30s or 1h30m, got '" + std::string(freq) +
        "'");
  };
  const auto too_long = [&] {
    return std::invalid_argument("freq '" + std::string(freq) +
                                 "' is out of range: a step can be at most " +
                                 std::to_string(Micros::max().count()) + " microseconds");
  };
  if (freq.empty()) throw bad();
  std::int64_t step = 0;  // microseconds
  std::size_t i = 0;
  // Each pass reads one number-unit pair; "1h30m" adds 1 × 3,600,000,000 and then 30 × 60,000,000
  // for a step of 5,400,000,000 microseconds.
  while (i < freq.size()) {
    std::int64_t number = 0;
    const std::size_t digits_start = i;
    while (i < freq.size() && std::isdigit(static_cast<unsigned char>(freq[i]))) {
      if (__builtin_mul_overflow(number, 10, &number) ||
          __builtin_add_overflow(number, freq[i] - '0', &number)) {
        throw too_long();
      }
      ++i;
    }
    // Every pair needs at least one digit followed by a unit letter, so "m5", a bare "5" and "5 m"
    // are all rejected.
    if (i == digits_start || i == freq.size()) throw bad();
    std::int64_t unit = 0;
    switch (freq[i]) {
      case 's':
        unit = Micros(std::chrono::seconds(1)).count();
        break;
      case 'm':
        unit = Micros(std::chrono::minutes(1)).count();
        break;
      case 'h':
        unit = Micros(std::chrono::hours(1)).count();
        break;
      default:
        throw bad();
    }
    std::int64_t part = 0;
    if (__builtin_mul_overflow(number, unit, &part) || __builtin_add_overflow(step, part, &step)) {
      throw too_long();
    }
    // Skips the unit letter so that the next pass starts on the digits of the following pair.
    ++i;
  }
  // "0s" and "0h0m" are well formed but add up to zero, and a zero step would never advance the
  // stepping loop in get_trading_hours.
  if (step == 0) {
    throw std::invalid_argument("freq '" + std::string(freq) + "' is a step of zero");
  }
  return Micros(step);
}

// "Only C trading days in YYYY-MM, but requested Kth day[ from end]"; `k` as an unsigned magnitude
// so that every int64 has one.
std::string too_few_days(std::int64_t count, date::year_month ym, std::uint64_t k, bool from_end) {
  // For 20 days in March 2024 and k = 22 this gives "Only 20 trading days in 2024-03, but
  // requested 22th day".
  return "Only " + std::to_string(count) + " trading days in " + month_text(ym) +
         ", but requested " + std::to_string(k) + "th day" + (from_end ? " from end" : "");
}

}  // namespace

Calendar::Calendar(std::vector<Date> trade_dates) : trade_dates_(std::move(trade_dates)) {
  std::sort(trade_dates_.begin(), trade_dates_.end());
  // A calendar table without a key can deliver a date twice; a second copy would count as a
  // trading day of its own and shift every count across it.
  std::vector<std::string> repeated;
  // Walks the sorted dates run by run: upper_bound jumps to the first later date, so [d1, d1, d2]
  // yields one run of length 2 for d1, and d1 is named once however often it repeats.
  for (auto x = trade_dates_.begin(); x != trade_dates_.end();) {
    const auto next = std::upper_bound(x, trade_dates_.end(), *x);
    if (next - x > 1) repeated.push_back(format_date(*x));
    x = next;
  }
  if (!repeated.empty()) {
    // std::unique removes only adjacent copies, which covers every copy because the vector is
    // already sorted.
    trade_dates_.erase(std::unique(trade_dates_.begin(), trade_dates_.end()), trade_dates_.end());
    utils::logger::logger.warning(
        "Trading calendar delivered dates more than once, each kept once: {}",
        util::join(repeated, ", "));
  }
  // The set is filled after duplicates are removed, so the set and the vector always hold the same
  // dates.
  trade_dates_set_.insert(trade_dates_.begin(), trade_dates_.end());
}

// With days [3, 5, 7]: from 5 with n = 1, p = 1 is a trading day, so the index is 2 and the result
// is 7. From 4 with n = 1, base = 0 and the result is 5. From 4 with n = 0 the result is 3, which
// is earlier than 4 and is rejected.
Date Calendar::after(Date trade_date, std::int64_t n) const {
  require_non_negative(n);
  const auto count = static_cast<std::int64_t>(trade_dates_.size());
  const auto text = [&] {
    return "trade_date " + format_date(trade_date) + " after " + std::to_string(n) +
           " trading days is out of range";
  };
  const auto p = static_cast<std::int64_t>(
      std::lower_bound(trade_dates_.begin(), trade_dates_.end(), trade_date) -
      trade_dates_.begin());
  const auto past_the_end = [&](const std::string& index) {
    return std::invalid_argument(text() + ": target index " + index + " >= total trading days " +
                                 std::to_string(count));
  };
  // A trading day counts from itself; any other date from the last trading day before it.
  const std::int64_t base = trade_dates_set_.contains(trade_date) ? p : p - 1;
  std::int64_t index = 0;
  if (__builtin_add_overflow(base, n, &index)) {
    // Beyond int64, so far past the end; base >= 0 here, and the sum fits 64 unsigned bits.
    throw past_the_end(
        std::to_string(static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(n)));
  }
  if (index >= count) throw past_the_end(std::to_string(index));
  // A negative index only arises when trade_date falls before the first trading day and n is 0.
  if (index < 0) throw std::invalid_argument(text());
  const Date target = trade_dates_[static_cast<std::size_t>(index)];
  // This only happens for n = 0 on a non-trading date, where base points at the earlier trading
  // day.
  if (target < trade_date) throw std::invalid_argument(text());
  return target;
}

// A date counts from the first trading day on or after it. With days [3, 5, 7]: from 6 with n = 1,
// p = 2, so the index is 1 and the result is 5. From 6 with n = 0 the result would be 7, which is
// later than 6 and is rejected. Past the last day, p equals count.
Date Calendar::before(Date trade_date, std::int64_t n) const {
  require_non_negative(n);
  const auto count = static_cast<std::int64_t>(trade_dates_.size());
  const auto text = [&] {
    return "trade_date " + format_date(trade_date) + " before " + std::to_string(n) +
           " trading days is out of range";
  };
  const auto p = static_cast<std::int64_t>(
      std::lower_bound(trade_dates_.begin(), trade_dates_.end(), trade_date) -
      trade_dates_.begin());
  // Both p and n are non-negative, so this subtraction cannot overflow.
  const std::int64_t index = p - n;
  if (index < 0) {
    if (trade_dates_.empty()) {
      throw std::invalid_argument(text() + ": target index " + std::to_string(index) +
                                  " < 0 (the calendar holds no trading day)");
    }
    throw std::invalid_argument(text() + ": target index " + std::to_string(index) +
                                " < 0 (earliest trading day is " +
                                format_date(trade_dates_.front()) + ")");
  }
  if (index >= count) throw std::invalid_argument(text());
  const Date target = trade_dates_[static_cast<std::size_t>(index)];
  if (target > trade_date) throw std::invalid_argument(text());
  return target;
}

// Both ends are inclusive; lower_bound finds the first day on or after start_date and upper_bound
// finds the first day after end_date.
std::vector<Date> Calendar::between(Date start_date, Date end_date) const {
  if (start_date > end_date) return {};
  const auto first = std::lower_bound(trade_dates_.begin(), trade_dates_.end(), start_date);
  const auto last = std::upper_bound(first, trade_dates_.end(), end_date);
  return {first, last};
}

// Without dt, today is read from the system clock's local time. upper_bound finds the first day
// after that date, so the element just before it is the latest trading day up to it.
Date Calendar::get_latest_trade_date(std::optional<Date> dt) const {
  const Date day = dt ? *dt : datetime2date(system_clock().local_now());
  if (trade_dates_set_.contains(day)) return day;
  const auto i = std::upper_bound(trade_dates_.begin(), trade_dates_.end(), day);
  if (i == trade_dates_.begin()) {
    throw std::invalid_argument("No trading day found before " + format_date(day));
  }
  return *(i - 1);
}

// Looks only at trading days in the month of trade_date. A positive k counts from 1 at the start;
// a negative k counts from -1 at the end. With 21 days, k = -1 gives index 20 and k = -21 gives
// index 0.
Date Calendar::get_kst_trading_date_of_month(Date trade_date, std::int64_t k) const {
  const date::year_month_day ymd(trade_date);
  const date::year_month ym(ymd.year(), ymd.month());
  const Date month_start = date::sys_days(ym / 1);
  const Date next_month_start = date::sys_days((ym + date::months(1)) / 1);
  const auto first = std::lower_bound(trade_dates_.begin(), trade_dates_.end(), month_start);
  const auto last = std::lower_bound(first, trade_dates_.end(), next_month_start);
  const auto count = static_cast<std::int64_t>(last - first);
  // An empty month is reported before k is checked, so k = 0 in an empty month yields this
  // message.
  if (count == 0) throw std::invalid_argument("No trading days found in " + month_text(ym));
  if (k == 0) {
    throw std::invalid_argument(
        "k cannot be 0, use 1 for first trading day or -1 for last trading day");
  }
  if (k > 0) {
    if (k > count) {
      throw std::invalid_argument(too_few_days(count, ym, static_cast<std::uint64_t>(k), false));
    }
    return *(first + (k - 1));
  }
  // The magnitude of k in unsigned arithmetic: -k would overflow for the smallest int64.
  const std::uint64_t from_end = std::uint64_t{0} - static_cast<std::uint64_t>(k);
  if (from_end > static_cast<std::uint64_t>(count)) {
    throw std::invalid_argument(too_few_days(count, ym, from_end, true));
  }
  // from_end lies between 1 and count here, so count + k lies between 0 and count - 1.
  return *(first + (count + k));
}

bool Calendar::is_trade_day(Date trade_date) const { return trade_dates_set_.contains(trade_date); }
bool Calendar::is_trade_day(const DateTime& trade_time) const {
  return is_trade_day(datetime2date(trade_time));
}
bool Calendar::is_trade_day(LocalTime trade_time) const {
  return is_trade_day(datetime2date(trade_time));
}

Date Calendar::str2date(std::string_view dt, std::string_view fmt) {
  return datetime2date(parse_with(dt, fmt));
}

LocalTime Calendar::str2datetime(std::string_view dt, std::string_view fmt) {
  return parse_with(dt, fmt);
}

// Each field is checked separately, so 24:00:00 is rejected rather than rolling over into the next
// day.
LocalTime Calendar::date2datetime(Date dt, int hour, int minute, int second) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    throw std::invalid_argument("time out of range: " + std::to_string(hour) + ":" +
                                std::to_string(minute) + ":" + std::to_string(second));
  }
  return LocalTime(Micros(dt.time_since_epoch())) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// Floors toward the earlier day, so a time before the epoch maps to its own calendar day rather
// than rounding toward zero.
Date Calendar::datetime2date(LocalTime dt) {
  return Date(date::floor<date::days>(dt).time_since_epoch());
}

Date Calendar::datetime2date(const DateTime& dt) { return datetime2date(dt.local()); }

// "1d" yields a single time at the end of the afternoon range. Any other freq gives start + step,
// start + 2·step and so on, up to the end of each range inclusive, with the morning times first.
// For 09:30–11:30 and "30m" that is 10:00, 10:30, 11:00 and 11:30.
std::vector<LocalTime> Calendar::get_trading_hours(Date trade_date, std::string_view freq,
                                                   TimeRange morning_time_range,
                                                   TimeRange afternoon_time_range) {
  const LocalTime midnight = date2datetime(trade_date);
  if (freq == "1d") return {midnight + afternoon_time_range.second};
  const Micros step = parse_step(freq);
  std::vector<LocalTime> out;
  for (const TimeRange& range : {morning_time_range, afternoon_time_range}) {
    const LocalTime end = midnight + range.second;
    // Stepping only while the distance to the end holds a whole step: no time past the end is
    // ever formed, so a step of any length can neither overflow nor wrap around.
    for (LocalTime t = midnight + range.first; t <= end && end - t >= step;) {
      // The step is added before the push, so the start of a range is never listed itself.
      t += step;
      out.push_back(t);
    }
  }
  return out;
}

}  // namespace vesmer
