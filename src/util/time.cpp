#include "vesmer/util/time.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vesmer {
namespace {

// Reads an unsigned decimal field of exactly `width` digits at `pos`.
bool read_digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
constexpr const char* kTimeRange =
    "times run from 0001-01-01 00:00:00 to 9999-12-31 23:59:59.999999";
constexpr const char* kDateRange = "dates run from 0001-01-01 to 9999-12-31";

// " plus N days" / " minus N days", N the magnitude even for INT64_MIN.
std::string days_text(std::int64_t days) {
  const std::uint64_t magnitude = days < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(days)
                                           : static_cast<std::uint64_t>(days);
  return std::string(days < 0 ? " minus " : " plus ") + std::to_string(magnitude) + " days";
}

// The day count `from` + `days`, when it lies within [lo, hi] (both day counts of the range).
bool shifted_days(std::int64_t from, std::int64_t days, std::int64_t lo, std::int64_t hi,
                  std::int64_t& out) {
  return !__builtin_add_overflow(from, days, &out) && out >= lo && out <= hi;
}

}  // namespace

LocalTime check_range(LocalTime t) {
  if (t < kMinLocalTime || t > kMaxLocalTime) {
    throw std::out_of_range(
        "date-time out of range: " + std::to_string(t.time_since_epoch().count()) +
        " microseconds from 1970-01-01 00:00:00 (" + kTimeRange + ")");
  }
  return t;
}

SysTime check_range(SysTime t) {
  if (t < kMinSysTime || t > kMaxSysTime) {
    throw std::out_of_range(
        "date-time out of range: " + std::to_string(t.time_since_epoch().count()) +
        " microseconds from the Unix epoch (" + kTimeRange + ")");
  }
  return t;
}

Date check_range(Date d) {
  if (d < kMinDate || d > kMaxDate) {
    throw std::out_of_range("date out of range: " + std::to_string(d.time_since_epoch().count()) +
                            " days from 1970-01-01 (" + kDateRange + ")");
  }
  return d;
}

LocalTime add_days(LocalTime t, std::int64_t days) {
  check_range(t);
  // Whole days move the day count alone; the time of day stays as it is.
  const auto day = date::floor<date::days>(t);
  const Micros time_of_day = t - LocalTime{day};
  std::int64_t moved = 0;
  if (!shifted_days(day.time_since_epoch().count(), days, kMinDate.time_since_epoch().count(),
                    kMaxDate.time_since_epoch().count(), moved)) {
    throw std::out_of_range(format_local(t) + days_text(days) + " is out of range (" + kTimeRange +
                            ")");
  }
  return LocalTime{Micros{moved * kMicrosPerDay}} + time_of_day;
}

Date add_days(Date d, std::int64_t days) {
  check_range(d);
  std::int64_t moved = 0;
  if (!shifted_days(d.time_since_epoch().count(), days, kMinDate.time_since_epoch().count(),
                    kMaxDate.time_since_epoch().count(), moved)) {
    throw std::out_of_range(format_date(d) + days_text(days) + " is out of range (" + kDateRange +
                            ")");
  }
  return Date{date::days{static_cast<date::days::rep>(moved)}};
}

const date::time_zone* find_zone(std::string_view name) {
  // Values come in runs of one zone (a column's type holds it), so one entry is enough.
  thread_local std::string last_name;
  thread_local const date::time_zone* last_zone = nullptr;
  if (last_zone != nullptr && name == last_name) return last_zone;
  const date::time_zone* zone = date::locate_zone(name);
  last_name.assign(name);
  last_zone = zone;
  return zone;
}

LocalTime DateTime::local() const {
  if (zone.empty()) return check_range(LocalTime{Micros{micros}});
  return to_local(find_zone(zone), SysTime{Micros{micros}});
}

SysTime DateTime::instant() const {
  if (!zone.empty()) return check_range(SysTime{Micros{micros}});
  return from_local(LocalTime{Micros{micros}});
}

Date make_date(int year, unsigned month, unsigned day) {
  return date::sys_days{date::year{year} / date::month{month} / date::day{day}};
}

LocalTime make_local(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                     unsigned second, std::int64_t micros) {
  const auto d = date::local_days{date::year{year} / date::month{month} / date::day{day}};
  return LocalTime{d} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
         std::chrono::seconds{second} + Micros{micros};
}

namespace {

// The zone the C library would take for `TZ`, when `TZ` names one of the zone database: a zone
// name, optionally after ':', or a path into a zoneinfo tree. nullptr when `TZ` names nothing.
const date::time_zone* zone_of_tz(std::string_view tz) {
  if (tz.starts_with(':')) tz.remove_prefix(1);
  try {
    if (tz == "/etc/localtime") return date::current_zone();
    if (tz.starts_with('/')) {
      const auto at = tz.find("/zoneinfo/");
      if (at == std::string_view::npos) return nullptr;
      tz.remove_prefix(at + std::string_view("/zoneinfo/").size());
    }
    if (tz.empty()) return nullptr;
    return date::locate_zone(tz);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

const date::time_zone* find_local_zone() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) {
    try {
      return date::current_zone();
    } catch (const std::runtime_error&) {
      return date::locate_zone("UTC");  // no /etc/localtime: the C library takes UTC too
    }
  }
  // Set but empty, or naming no zone we know: UTC, as the C library does.
  const date::time_zone* zone = zone_of_tz(tz);
  return zone != nullptr ? zone : date::locate_zone("UTC");
}

}  // namespace

const date::time_zone* local_zone() {
  static const date::time_zone* zone = find_local_zone();
  return zone;
}

LocalTime to_local(const date::time_zone* zone, SysTime t) {
  // Checked on both sides: a zone's offset can carry an instant at the edge past it.
  return check_range(zone->to_local(check_range(t)));
}

SysTime to_sys(const date::time_zone* zone, LocalTime t) {
  // Ambiguous wall times (a repeated hour) take the earlier instant, gaps the later one, like
  // most data-frame libraries do.
  return check_range(zone->to_sys(check_range(t), date::choose::earliest));
}

LocalTime to_local(SysTime t) { return to_local(local_zone(), t); }

SysTime from_local(LocalTime t) { return to_sys(local_zone(), t); }

std::string utc_offset(SysTime t) {
  const auto info = local_zone()->get_info(std::chrono::time_point_cast<std::chrono::seconds>(t));
  long minutes = static_cast<long>(info.offset.count() / 60);
  const char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", sign, minutes / 60, minutes % 60);
  return buf;
}

std::string format_date(Date d) { return date::format("%F", d); }

std::string format_local(LocalTime t, bool micros) {
  check_range(t);
  if (micros) return date::format("%F %T", t);
  return date::format("%F %T", std::chrono::time_point_cast<std::chrono::seconds>(t));
}

std::string format_datetime(const DateTime& t) {
  const std::string wall = format_local(t.local());  // the range, on both sides of the offset
  if (t.zone.empty()) return wall;
  // The whole offset: a local mean time has seconds (Shanghai's +08:05:43 before 1901), and
  // without them the text would name another instant.
  const auto offset = find_zone(t.zone)->get_info(SysTime{Micros{t.micros}}).offset;
  const auto magnitude = offset < std::chrono::seconds::zero() ? -offset : offset;
  const auto h = std::chrono::duration_cast<std::chrono::hours>(magnitude);
  const auto m = std::chrono::duration_cast<std::chrono::minutes>(magnitude - h);
  const auto sec = magnitude - h - m;
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < offset.zero() ? '-' : '+',
                        static_cast<int>(h.count()), static_cast<int>(m.count()));
  if (sec.count() != 0) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ":%02d",
                       static_cast<int>(sec.count()));
  }
  return wall + std::string(buf, static_cast<std::size_t>(n));
}

std::optional<Date> parse_date(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!read_digits(s, 0, 4, y) || !read_digits(s, 5, 2, m) || !read_digits(s, 8, 2, d) || y == 0) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month(static_cast<unsigned>(m)),
                                 date::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  if (s.size() != 10) return std::nullopt;
  return date::sys_days{ymd};
}

std::optional<LocalTime> parse_local(std::string_view s) {
  if (s.size() == 10) {
    auto d = parse_date(s);
    if (!d) return std::nullopt;
    return LocalTime{Micros{std::chrono::duration_cast<Micros>(d->time_since_epoch())}};
  }
  if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  auto d = parse_date(s.substr(0, 10));
  int hh = 0, mm = 0, ss = 0;
  if (!d || !read_digits(s, 11, 2, hh) || !read_digits(s, 14, 2, mm) ||
      !read_digits(s, 17, 2, ss) || hh > 23 || mm > 59 || ss > 60) {
    return std::nullopt;
  }
  std::int64_t frac = 0;
  if (s.size() > 19) {
    if (s[19] != '.' || s.size() == 20 || s.size() > 26) return std::nullopt;
    int digits = 0;
    for (std::size_t i = 20; i < s.size(); ++i, ++digits) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      frac = frac * 10 + (s[i] - '0');
    }
    for (; digits < 6; ++digits) frac *= 10;
  }
  // A leap second rolls into the next minute, which past 9999-12-31 23:59 leaves the range.
  const LocalTime t = LocalTime{Micros{std::chrono::duration_cast<Micros>(d->time_since_epoch())}} +
                      std::chrono::hours{hh} + std::chrono::minutes{mm} + std::chrono::seconds{ss} +
                      Micros{frac};
  if (t > kMaxLocalTime) return std::nullopt;
  return t;
}

SysTime Clock::now() const {
  return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
}

const Clock& system_clock() {
  static const Clock clock;
  return clock;
}

}  // namespace vesmer
