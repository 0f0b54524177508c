#include "vesmer/util/time.hpp"

#include <gtest/gtest.h>

namespace vesmer {
namespace {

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

}  // namespace
}  // namespace vesmer
