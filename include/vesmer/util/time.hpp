// Dates and times used across the library, with microsecond precision end to end.
//
// - `Date`: a calendar date (days since 1970-01-01).
// - `LocalTime`: a wall-clock date-time without zone, in microseconds.
// - `SysTime`: an instant, microseconds since the Unix epoch (UTC).
// - `DateTime`: the value form of a date-time as tables, SQL rows and records carry it. Without a
//   zone it is a wall-clock time (`micros` counts wall-clock microseconds since 1970-01-01 00:00);
//   with an IANA zone it is an instant (`micros` since the Unix epoch, UTC) shown in that zone.
//   This is the model of Arrow's timestamp type, so a column of them is one int64 buffer.
//
// The host's local zone (`local_zone()`) follows the C library's rule: a set `TZ` names it (a
// zone name such as "Asia/Shanghai", with or without a leading ':', or a path into a zoneinfo
// tree); without `TZ` it is the zone /etc/localtime names. A `TZ` that is empty or names no zone
// of the database means UTC. `TZ` is read once, at the first local-time conversion, and every
// local time of the library (log lines, log file dates, naive date-times) goes through this zone.
// Zones end their changes in 2037: they are read from the system's compiled zone files by their
// list of changes, which stops there (the rule the files carry for later years goes unread), so
// after its last change of 2037 a zone with daylight saving time keeps the offset that change set.
// That is standard time where the change ends summer time: 2040-07-15 12:00 UTC in
// America/New_York is 07:00-05:00 here, 08:00-04:00 by the zone's rules. South of the equator it
// is summer time all year (Australia/Sydney stays at +11:00).
// Clocks are injectable: loops and stamps take a `Clock`, tests pass a manual one.
//
// The range of times: every conversion between microseconds and calendar fields or local time
// here (`DateTime::local`/`instant`, `to_local`, `from_local`, the zone conversions, day
// arithmetic, the text forms) accepts 0001-01-01 00:00:00 through 9999-12-31 23:59:59.999999,
// both for wall-clock times and for instants (UTC), and for the result as well as the argument.
// Anything outside is refused with std::out_of_range, so a time from outside (a wire message, a
// stored row, a caller's argument) fails as an ordinary error instead of overflowing the 64-bit
// arithmetic behind it. The range is that of four-digit years, which every text form here writes.
#pragma once

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesmer {

using Micros = std::chrono::microseconds;
using Date = date::sys_days;
using LocalTime = date::local_time<Micros>;
using SysTime = date::sys_time<Micros>;

struct DateTime {
  std::int64_t micros = 0;
  std::string zone;  // empty: wall-clock time without zone

  DateTime() = default;
  DateTime(std::int64_t us, std::string tz = {}) : micros(us), zone(std::move(tz)) {}
  explicit DateTime(LocalTime t) : micros(t.time_since_epoch().count()) {}
  DateTime(SysTime t, std::string tz) : micros(t.time_since_epoch().count()), zone(std::move(tz)) {}

  bool has_zone() const noexcept { return !zone.empty(); }
  // The wall-clock time: as stored without a zone, converted into `zone` with one.
  // std::out_of_range outside the range of times, std::runtime_error for an unknown zone.
  LocalTime local() const;
  // The instant: as stored with a zone; without one the wall-clock time is read in the host's
  // local zone. std::out_of_range outside the range of times.
  SysTime instant() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The range of times (see above).
inline constexpr Date kMinDate{date::year{1} / 1 / 1};
inline constexpr Date kMaxDate{date::year{9999} / 12 / 31};
inline constexpr LocalTime kMinLocalTime{
    Micros{std::chrono::duration_cast<Micros>(kMinDate.time_since_epoch())}};
inline constexpr LocalTime kMaxLocalTime{
    Micros{std::chrono::duration_cast<Micros>((kMaxDate + date::days{1}).time_since_epoch())} -
    Micros{1}};
inline constexpr SysTime kMinSysTime{kMinLocalTime.time_since_epoch()};
inline constexpr SysTime kMaxSysTime{kMaxLocalTime.time_since_epoch()};

// The argument itself when it lies in the range; std::out_of_range naming it otherwise.
LocalTime check_range(LocalTime t);
SysTime check_range(SysTime t);
Date check_range(Date d);

// `t` moved by `days` whole days (back when negative), 24 hours each, wall clock kept. Throws
// std::out_of_range "<t> plus|minus N days is out of range ..." when `t` or the result leaves the
// range (any int64 `days` is taken without overflow).
LocalTime add_days(LocalTime t, std::int64_t days);
Date add_days(Date d, std::int64_t days);

// Calendar helpers.
Date make_date(int year, unsigned month, unsigned day);
LocalTime make_local(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                     unsigned second = 0, std::int64_t micros = 0);

// The zone of the time-zone database named `name` (std::runtime_error for a name it does not
// know). Each thread remembers the last zone it located, so converting the values of one column
// or batch one by one searches the database once; the zones themselves live as long as the process.
const date::time_zone* find_zone(std::string_view name);

// Conversions between an instant and the wall-clock time of `zone`, both in the range
// (std::out_of_range otherwise). `to_sys` takes the earlier instant of a wall-clock time the
// zone repeats and the first instant after a gap for one it skips.
LocalTime to_local(const date::time_zone* zone, SysTime t);
SysTime to_sys(const date::time_zone* zone, LocalTime t);

// The host's local zone and the same conversions through it.
const date::time_zone* local_zone();
LocalTime to_local(SysTime t);
SysTime from_local(LocalTime t);
// The offset of the host's local zone at `t`, as "+0800".
std::string utc_offset(SysTime t);

// Text forms. `format_local` and `format_datetime` throw std::out_of_range outside the range.
std::string format_date(Date d);                            // 2024-01-31
std::string format_local(LocalTime t, bool micros = true);  // 2024-01-31 09:30:00[.000123]
// The local form, then for a zoned time its offset with no space between: "+08:00", and with
// seconds when the offset has them (2024-01-31 09:30:00.000000+08:00, a local mean time's
// 1900-01-01 12:00:00.000000+08:05:43).
std::string format_datetime(const DateTime& t);
// Parses "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.ffffff]" or the same with a 'T'; a second 60 (a leap
// second) reads as the next minute's first. nullopt on failure, also for what lies outside the
// range: the year 0000 and a leap second at 9999-12-31 23:59.
std::optional<Date> parse_date(std::string_view s);
std::optional<LocalTime> parse_local(std::string_view s);

// A source of the current time, injectable into anything that stamps or waits on time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() const;
  LocalTime local_now() const { return to_local(now()); }
};
// The process-wide system clock.
const Clock& system_clock();

}  // namespace vesmer
