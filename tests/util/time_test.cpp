#include "vesmer/util/time.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/child_process.hpp"

namespace vesmer {
namespace {

std::string utc_offset_in(const std::string& zone, SysTime t) {
  const auto info =
      date::locate_zone(zone)->get_info(std::chrono::time_point_cast<std::chrono::seconds>(t));
  const long minutes = static_cast<long>(info.offset.count() / 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                std::labs(minutes) % 60);
  return buf;
}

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

TEST(Time, RejectsMalformedText) {
  for (const char* text : {"", "2024-13-01", "2024-02-30", "2024/03/01", "2024-03-01 25:00:00",
                           "2024-03-01 09:30:00.", "2024-03-01 09:30:00.1234567", "2024-03-01x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_local(text));
  }
}

TEST(Time, ZonedDateTimeShowsItsZone) {
  // 2024-01-01 00:00:00 UTC is 08:00 in Shanghai.
  const DateTime t(SysTime{date::sys_days{date::year{2024} / 1 / 1}}, "Asia/Shanghai");
  EXPECT_EQ(t.local(), make_local(2024, 1, 1, 8));
  EXPECT_EQ(format_datetime(t), "2024-01-01 08:00:00.000000+08:00");
  const DateTime naive(make_local(2024, 1, 1, 8));
  EXPECT_FALSE(naive.has_zone());
  EXPECT_EQ(naive.local(), make_local(2024, 1, 1, 8));
}

TEST(Time, FindZoneAnswersEachNameAndRefusesUnknownOnes) {
  // Alternating names, an unknown one in between: each answer is the database's own zone.
  for (const char* name : {"Asia/Shanghai", "UTC", "Asia/Shanghai", "America/New_York"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_zone(name), date::locate_zone(name));
    EXPECT_THROW(find_zone("Mars/Olympus_Mons"), std::runtime_error);
    EXPECT_EQ(find_zone(name), date::locate_zone(name));
  }
  EXPECT_THROW(DateTime(0, "Mars/Olympus_Mons").local(), std::runtime_error);
}

// The local zone is settled once per process: each case runs this in a child with its own `TZ`.
TEST(TimeChild, DISABLED_Run) {
  if (std::getenv("VESMER_TIME_TEST_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child";
  const SysTime noon_utc{date::sys_days{date::year{2024} / 7 / 1} + std::chrono::hours{12}};
  std::printf("zone=<%s> offset=<%s> local=<%s> back=<%d>\n", local_zone()->name().c_str(),
              utc_offset(noon_utc).c_str(), format_local(to_local(noon_utc), false).c_str(),
              from_local(to_local(noon_utc)) == noon_utc);
}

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
    ASSERT_TRUE(child.ok()) << child.out << child.err;
    std::string expected = "zone=<" + c.zone + "> offset=<" + c.offset + "> local=<" + c.local;
    if (c.local.empty()) expected.resize(expected.size() - std::string("> local=<").size());
    EXPECT_NE(child.out.find(expected), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("back=<1>"), std::string::npos) << child.out;
  }
}

}  // namespace
}  // namespace vesmer
