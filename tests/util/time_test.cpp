/*
 * Checks the time helpers: parsing and formatting wall-clock times to the microsecond, zoned
 * DateTime values with their whole UTC offsets, zone lookup, the range of years 1 to 9999 that
 * conversions enforce, and day arithmetic. Range failures must surface as std::out_of_range with a
 * fixed text in the message. The host zone is settled once per process, so the last test reruns
 * this binary as a child for each TZ value and parses the single line TimeChild.DISABLED_Run
 * prints.
 */
#include "vesmer/util/time.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/child_process.hpp"

namespace vesmer {
namespace {

// Builds the expected ±HHMM offset of `zone` at t straight from the database, for the case with TZ
// unset; for example, -14400 s gives -240 minutes and "-0400".
std::string utc_offset_in(const std::string& zone, SysTime t) {
  // get_info takes whole seconds, so t is truncated first.
  const auto info =
      date::locate_zone(zone)->get_info(std::chrono::time_point_cast<std::chrono::seconds>(t));
  const long minutes = static_cast<long>(info.offset.count() / 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                std::labs(minutes) % 60);
  return buf;
}

// A fraction of one to six digits is read as microseconds padded on the right (".5" gives 500000),
// a T may separate date from time, and a date alone means midnight.
TEST(Time, ParseAndFormatKeepMicroseconds) {
  const auto t = parse_local("2024-03-01 09:30:00.000123");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, make_local(2024, 3, 1, 9, 30, 0, 123));
  EXPECT_EQ(format_local(*t), "2024-03-01 09:30:00.000123");
  EXPECT_EQ(format_local(*t, false), "2024-03-01 09:30:00");
  EXPECT_EQ(parse_local("2024-03-01T09:30:00.5"), make_local(2024, 3, 1, 9, 30, 0, 500000));
  EXPECT_EQ(parse_local("2024-03-01"), make_local(2024, 3, 1));
  EXPECT_EQ(format_date(make_date(2024, 2, 29)), "2024-02-29");
}

// Refused: impossible months and days (there is no 2024-02-30), other separators, a trailing dot,
// seven fractional digits, trailing text, year 0, and leap seconds at the very end, whose
// following minute would fall in year 10000.
TEST(Time, RejectsMalformedText) {
  for (const char* text :
       {"", "2024-13-01", "2024-02-30", "2024/03/01", "2024-03-01 25:00:00", "2024-03-01 09:30:00.",
        "2024-03-01 09:30:00.1234567", "2024-03-01x", "0000-01-01", "0000-12-31 23:59:59",
        "9999-12-31 23:59:60", "9999-12-31T23:59:60.000001"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_local(text));
  }
  // A leap second reads as the first second of the next minute, wherever that lies in the range.
  EXPECT_EQ(parse_local("2016-12-31 23:59:60"), make_local(2017, 1, 1));
}

TEST(Time, ZonedDateTimeShowsItsZone) {
  // 2024-01-01 00:00:00 UTC is 08:00 in Shanghai.
  const DateTime t(SysTime{date::sys_days{date::year{2024} / 1 / 1}}, "Asia/Shanghai");
  EXPECT_EQ(t.local(), make_local(2024, 1, 1, 8));
  // The zoned form always has six fractional digits and an offset given as ±HH:MM.
  EXPECT_EQ(format_datetime(t), "2024-01-01 08:00:00.000000+08:00");
  // A DateTime built from a wall clock alone has no zone and gives that wall clock back from
  // local().
  const DateTime naive(make_local(2024, 1, 1, 8));
  EXPECT_FALSE(naive.has_zone());
  EXPECT_EQ(naive.local(), make_local(2024, 1, 1, 8));
}

// The offset is printed whole: a zone's local mean time before its standard time has seconds,
// and dropping them would name another instant.
TEST(Time, ZonedDateTimeShowsItsWholeOffset) {
  // Each wall clock is turned into an instant with to_sys and back with local(), so the round trip
  // must be exact; offsets that have seconds print as ±HH:MM:SS.
  const struct {
    const char* zone;
    LocalTime wall;
    const char* text;
  } cases[] = {
      {"Asia/Shanghai", make_local(1900, 1, 1, 12), "1900-01-01 12:00:00.000000+08:05:43"},
      {"America/New_York", make_local(1880, 6, 1, 12, 0, 0, 5),
       "1880-06-01 12:00:00.000005-04:56:02"},
      {"Asia/Shanghai", make_local(2024, 1, 1, 12), "2024-01-01 12:00:00.000000+08:00"},
      {"Asia/Kolkata", make_local(2024, 1, 1, 12), "2024-01-01 12:00:00.000000+05:30"},
      {"America/New_York", make_local(2024, 1, 1, 12), "2024-01-01 12:00:00.000000-05:00"},
      {"UTC", make_local(2024, 1, 1, 12), "2024-01-01 12:00:00.000000+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DateTime t(to_sys(find_zone(c.zone), c.wall), c.zone);
    EXPECT_EQ(t.local(), c.wall);
    EXPECT_EQ(format_datetime(t), c.text);
  }
}

// The same names are asked for again with a failing lookup in between, and each answer must still
// be the very pointer date::locate_zone returns, so an unknown name changes no later answer.
TEST(Time, FindZoneAnswersEachNameAndRefusesUnknownOnes) {
  // Alternating names, an unknown one in between: each answer is the database's own zone.
  for (const char* name : {"Asia/Shanghai", "UTC", "Asia/Shanghai", "America/New_York"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_zone(name), date::locate_zone(name));
    EXPECT_THROW(find_zone("Mars/Olympus_Mons"), std::runtime_error);
    EXPECT_EQ(find_zone(name), date::locate_zone(name));
  }
  // A DateTime carrying an unknown zone name throws runtime_error by the time local() is asked
  // for.
  EXPECT_THROW(DateTime(0, "Mars/Olympus_Mons").local(), std::runtime_error);
}

// Extreme int64 values, used as raw microsecond counts for DateTime and as day counts for
// add_days.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// check_range returns any value inside the range unchanged, including both edges.
TEST(TimeRange, EdgesAreTheFirstAndLastMicrosecondOfFourDigitYears) {
  EXPECT_EQ(kMinLocalTime, make_local(1, 1, 1));
  EXPECT_EQ(kMaxLocalTime, make_local(9999, 12, 31, 23, 59, 59, 999'999));
  EXPECT_EQ(format_local(kMinLocalTime), "0001-01-01 00:00:00.000000");
  EXPECT_EQ(format_local(kMaxLocalTime), "9999-12-31 23:59:59.999999");
  EXPECT_EQ(check_range(kMaxSysTime), kMaxSysTime);
  EXPECT_EQ(check_range(kMinDate), make_date(1, 1, 1));
}

// Every conversion of microseconds into calendar fields or local time refuses what lies outside
// the range, instead of overflowing on the way.
TEST(TimeRange, ConversionsRefuseTimesOutsideTheRange) {
  // One microsecond past either edge is enough to be refused.
  const Micros one{1};
  struct Case {
    const char* name;
    std::function<void()> call;
  } const cases[] = {
      {"wall clock past the end", [&] { check_range(kMaxLocalTime + one); }},
      {"wall clock before the start", [&] { check_range(kMinLocalTime - one); }},
      {"instant past the end", [&] { check_range(kMaxSysTime + one); }},
      {"date past the end", [&] { check_range(kMaxDate + date::days{1}); }},
      {"date before the start", [&] { check_range(kMinDate - date::days{1}); }},
      {"naive INT64_MAX", [] { DateTime(kMax).local(); }},
      {"naive INT64_MIN", [] { DateTime(kMin).local(); }},
      {"zoned INT64_MAX", [] { DateTime(kMax - 1, "Asia/Shanghai").local(); }},
      {"zoned INT64_MIN", [] { DateTime(kMin + 1, "Asia/Shanghai").local(); }},
      {"naive instant INT64_MAX", [] { DateTime(kMax - 1).instant(); }},
      {"zoned instant INT64_MIN", [] { DateTime(kMin, "UTC").instant(); }},
      {"host zone to_local", [] { to_local(SysTime{Micros{kMax}}); }},
      {"host zone from_local", [] { from_local(LocalTime{Micros{kMin}}); }},
      // In range as an instant, but Shanghai's clock is already in the year 10000.
      {"offset carries the wall clock past the end",
       [&] { to_local(find_zone("Asia/Shanghai"), kMaxSysTime - std::chrono::hours{1}); }},
      // In range as a wall clock, but its instant in New York lies past the end.
      {"offset carries the instant past the end",
       [&] { to_sys(find_zone("America/New_York"), kMaxLocalTime - std::chrono::hours{1}); }},
      {"text form, naive", [] { format_datetime(DateTime(kMax)); }},
      {"text form, zoned", [] { format_datetime(DateTime(kMax, "UTC")); }},
      {"text form of a wall clock", [] { format_local(LocalTime{Micros{kMin}}); }},
  };
  // A call that returns is a failure; an exception of any other type escapes the loop and fails
  // the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
    }
  }
  // Shanghai's local mean time runs 8:05:43 ahead of UTC, so one day after the earliest instant
  // the wall clock reads 0001-01-02 08:05:43.
  EXPECT_EQ(to_local(find_zone("Asia/Shanghai"), kMinSysTime + std::chrono::hours{24}),
            make_local(1, 1, 2, 8, 5, 43));  // local mean time before the zone had rules
}

// add_days moves the date and keeps the time of day: 366 days back from 2024-02-28 is 2023-02-27,
// because the year in between holds 365 days.
TEST(TimeRange, AddDaysKeepsTheClockAndRefusesToLeaveTheRange) {
  const LocalTime t = make_local(2024, 2, 28, 9, 30, 0, 5);
  EXPECT_EQ(add_days(t, 1), make_local(2024, 2, 29, 9, 30, 0, 5));
  EXPECT_EQ(add_days(t, -366), make_local(2023, 2, 27, 9, 30, 0, 5));
  // Landing exactly on the last microsecond of the range is allowed.
  EXPECT_EQ(add_days(make_local(9999, 12, 30, 23, 59, 59, 999'999), 1), kMaxLocalTime);
  EXPECT_EQ(add_days(make_date(2024, 12, 31), 1), make_date(2025, 1, 1));
  EXPECT_EQ(add_days(make_date(1, 1, 2), -1), kMinDate);

  // A message starts with the operand's text form, then plus or minus and the magnitude; kMin is
  // reported as 9223372036854775808, a magnitude int64 cannot hold, and a starting value already
  // out of range reports the date-time itself.
  struct Case {
    std::function<void()> call;
    const char* text;
  } const cases[] = {
      {[&] { add_days(t, kMax); }, "2024-02-28 09:30:00.000005 plus 9223372036854775807 days"},
      {[&] { add_days(t, kMin); }, "2024-02-28 09:30:00.000005 minus 9223372036854775808 days"},
      {[] { add_days(kMaxLocalTime, 1); }, "9999-12-31 23:59:59.999999 plus 1 days"},
      {[] { add_days(make_date(2024, 1, 1), kMin + 1); },
       "2024-01-01 minus 9223372036854775807 days"},
      {[] { add_days(kMinDate, -1); }, "0001-01-01 minus 1 days"},
      {[] { add_days(LocalTime{Micros{kMax - 1}}, 1); }, "date-time out of range: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      // rfind(text, 0) == 0 holds only when the message starts with the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
    }
  }
}

// The local zone is settled once per process: each case runs this in a child with its own `TZ`.
TEST(TimeChild, DISABLED_Run) {
  // Runs only when the parent sets the variable, so running the disabled tests directly skips it.
  if (std::getenv("VESMER_TIME_TEST_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child";
  const SysTime noon_utc{date::sys_days{date::year{2024} / 7 / 1} + std::chrono::hours{12}};
  // back=<1> shows that from_local undoes to_local in whatever zone the child settled on.
  std::printf("zone=<%s> offset=<%s> local=<%s> back=<%d>\n", local_zone()->name().c_str(),
              utc_offset(noon_utc).c_str(), format_local(to_local(noon_utc), false).c_str(),
              from_local(to_local(noon_utc)) == noon_utc);
}

// TZ may be a plain name, a name after ':', or ':' followed by a path under the zoneinfo
// directory; an empty or unknown value falls back to UTC, and unset means the zone /etc/localtime
// names.
TEST(Time, LocalZoneFollowsTzThenEtcLocaltime) {
  struct Case {
    std::optional<std::string> tz;
    std::string zone, offset, local;
  };
  // The zone /etc/localtime names; a host without one runs in UTC.
  const std::string host = [] {
    try {
      return date::current_zone()->name();
    } catch (const std::runtime_error&) {
      return std::string("UTC");
    }
  }();
  // Noon UTC on 1 July falls in New York's summer time, hence -0400 and 08:00 there.
  const SysTime noon_utc{date::sys_days{date::year{2024} / 7 / 1} + std::chrono::hours{12}};
  const Case cases[] = {
      {"Asia/Shanghai", "Asia/Shanghai", "+0800", "2024-07-01 20:00:00"},
      {":Asia/Shanghai", "Asia/Shanghai", "+0800", "2024-07-01 20:00:00"},
      {":/usr/share/zoneinfo/America/New_York", "America/New_York", "-0400", "2024-07-01 08:00:00"},
      {"UTC", "UTC", "+0000", "2024-07-01 12:00:00"},
      // Empty, or no zone of the database: UTC, as the C library does.
      {"", "UTC", "+0000", "2024-07-01 12:00:00"},
      {"Nowhere/Atlantis", "UTC", "+0000", "2024-07-01 12:00:00"},
      // Unset: the zone /etc/localtime names.
      {std::nullopt, host, utc_offset_in(host, noon_utc), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz.value_or("(unset)"));
    const auto child = testing::run_child_test("TimeChild.DISABLED_Run",
                                               {{"TZ", c.tz}, {"VESMER_TIME_TEST_CHILD", "1"}});
    // A child that crashed or failed is reported with both of its outputs.
    ASSERT_TRUE(child.ok()) << child.out << child.err;
    std::string expected = "zone=<" + c.zone + "> offset=<" + c.offset + "> local=<" + c.local;
    // With no expected local time, the text is cut just after the offset value, so the unset case
    // checks only the zone and a prefix of the offset.
    if (c.local.empty()) expected.resize(expected.size() - std::string("> local=<").size());
    EXPECT_NE(child.out.find(expected), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("back=<1>"), std::string::npos) << child.out;
  }
}

}  // namespace
}  // namespace vesmer
