/*
 * Tests timer_decorator, which wraps a callable so that each call that returns logs one INFO line
 * with the name, the arguments and the whole-second start and end times, then hands back the
 * result. A ManualClock, moved from inside the wrapped lambda, fixes those times, and LogCapture
 * collects the line. The last two tests use the default clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "utils/logger_test_capture.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::utils::logger {
namespace {

using testing::LogCapture;
using testing::ManualClock;

// Truncates to whole microseconds since the epoch.
SysTime at_seconds(double s) { return SysTime(Micros(static_cast<std::int64_t>(s * 1e6))); }

// Expects exactly one INFO record; on an empty capture it returns "" after the failed check rather
// than index past the end.
std::string only_message(LogCapture& capture) {
  const auto records = capture.records();
  EXPECT_EQ(records.size(), 1u);
  if (records.empty()) return {};
  EXPECT_EQ(records[0].level, Level::kInfo);
  return records[0].message;
}

TEST(TimerDecorator, LogsArgumentsAndWholeSecondsAndReturnsTheResult) {
  // With INFO hidden nothing would be captured, so the exact-text checks cannot run.
  if (!detail::enabled(Level::kInfo)) GTEST_SKIP() << "INFO is below the minimum level";
  struct Case {
    double start;
    std::string expected_tail;
  };
  // A call of 0.4 s: 0.000 within one second, 1.000 across a second boundary.
  const Case cases[] = {
      {1714959000.2, ",开始时间:1714959000,结束时间1714959000, 操作耗时 0.000 秒"},
      {1714959000.8, ",开始时间:1714959000,结束时间1714959001, 操作耗时 1.000 秒"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    ManualClock clock(at_seconds(c.start));
    auto add = timer_decorator(
        [&](int a, const std::string& b, double x, bool flag) {
          clock.advance(Micros(400000));
          return b + std::to_string(a) + (flag ? "!" : "") + (x > 1 ? "+" : "");
        },
        "add", clock);
    LogCapture capture;
    EXPECT_EQ(add(1, std::string("it's"), 2.5, true), "it's1!+");
    EXPECT_EQ(
        only_message(capture),
        "调用函数 add | 参数: args=(1, \"it's\", 2.5, True), kwargs={  },add" + c.expected_tail);
  }
}

TEST(TimerDecorator, NoArgumentsAndVoidResult) {
  if (!detail::enabled(Level::kInfo)) GTEST_SKIP() << "INFO is below the minimum level";
  ManualClock clock(at_seconds(100));
  auto tick = timer_decorator([] {}, "tick", clock);
  EXPECT_EQ(tick.name(), "tick");
  LogCapture capture;
  tick();
  EXPECT_EQ(only_message(capture),
            "调用函数 tick | 参数: args=(), kwargs={  },tick,开始时间:100,结束时间100, 操作耗时 "
            "0.000 秒");
}

TEST(TimerDecorator, ForwardsArgumentsUnchanged) {
  auto take = timer_decorator(
      [](std::unique_ptr<int> p, int& out) {
        out = *p;
        return p;
      },
      "take");
  int out = 0;
  // A move-only argument and a reference both reach the lambda intact, and the moved pointer comes
  // back as the result.
  auto p = take(std::make_unique<int>(7), out);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(*p, 7);
}

TEST(TimerDecorator, AFailingCallLogsNothing) {
  auto fail = timer_decorator([](int) -> int { throw std::out_of_range("gone"); }, "fail");
  LogCapture capture;
  EXPECT_THROW(fail(1), std::out_of_range);
  // The exception passes through and no line is written, since the line is logged only after a
  // call returns.
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace vesmer::utils::logger
