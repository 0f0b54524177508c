/*
 * Tests the logger's output side: the line formatter that lays out one bracketed record, the level
 * filter, the daily file sink that rolls files at local midnight and prunes old ones, the
 * process-wide logger's message handling and threading, and the Logger class that installs one
 * file per level. Helpers build spdlog records at chosen local times, render them through a
 * formatter into a string, and read files back from a temporary directory that is removed when the
 * test ends. Sinks get a ManualClock set to a chosen local time, so day changes come from record
 * times rather than the wall clock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "utils/logger/daily_file_sink.hpp"
#include "utils/logger/line_format.hpp"
#include "utils/logger/spdlog_levels.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/util/time.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::utils::logger {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ManualClock;
using testing::RestoreOutputs;

// The five levels from trace to error, used wherever a test must cover every level.
constexpr Level kAll[] = {Level::kTrace, Level::kDebug, Level::kInfo, Level::kWarning,
                          Level::kError};

// Reuses SysTime's duration since the epoch, so both clocks must share the epoch and the duration
// must convert implicitly.
std::chrono::system_clock::time_point at(SysTime t) {
  return std::chrono::system_clock::time_point(t.time_since_epoch());
}

// Builds the time from local wall-clock fields, so expected dates and file names follow the
// machine's zone; local(2025,5,6,23,59,58) is two seconds before local midnight.
SysTime local(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
              std::int64_t us = 0) {
  return from_local(make_local(y, mo, d, h, mi, s, us));
}

// Logger name "vesmer" and function "f" are fixed; file and line default to x.cpp:7, which the
// sink tests expect in their lines.
spdlog::details::log_msg record(SysTime t, Level level, const char* text,
                                const char* file = "x.cpp", int line = 7) {
  return spdlog::details::log_msg(at(t), spdlog::source_loc{file, line, "f"}, "vesmer",
                                  internal::to_spdlog(level), text);
}

// A fresh buffer per call keeps output from an earlier record out of the result.
std::string format(internal::LineFormatter& line, const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t buffer;
  line.format(msg, buffer);
  return std::string(buffer.data(), buffer.size());
}

// Newlines are stripped; a missing file gives an empty vector because the first getline fails.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Only file names, in a set, so comparisons ignore directory order.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Casting to unsigned char first keeps tolower defined for bytes above 127, such as UTF-8 text;
// "INFO" becomes "info" for file names.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// mkdtemp replaces the XXXXXX suffix and creates the directory, so it needs the writable buffer of
// a local string; the destructor removes the whole tree.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vesmer-log-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Only the source file's base name is kept, and the message appears verbatim, braces included. The
// second check moves 61 seconds forward; its first 27 characters are "[" plus the 26-character
// date and time.
TEST(LineFormat, LaysOutEveryFieldInBrackets) {
  const SysTime t = local(2025, 5, 6, 9, 30, 0, 123456);
  internal::LineFormatter line("策略 app", false);
  EXPECT_EQ(format(line, record(t, Level::kWarning, "余额 {} 不足", "/src/a/pricer.cpp", 42)),
            "[2025-05-06T09:30:00.123456" + utc_offset(t) + "] [" + std::to_string(::getpid()) +
                "] [WARNING] [pricer.cpp] [42] [策略 app] 余额 {} 不足\n");
  // The cached second must not leak into the next one.
  EXPECT_EQ(format(line, record(t + std::chrono::seconds(61), Level::kInfo, "m")).substr(0, 27),
            "[2025-05-06T09:31:01.123456");
}

// Each field gets its own colour and reset; level and message both take the level's colour, bold
// red for ERROR.
TEST(LineFormat, ColoursEachFieldOnATerminal) {
  const SysTime t = local(2025, 5, 6, 9, 30, 0, 5);
  internal::LineFormatter line("app", true);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(format(line, record(t, Level::kError, "boom")),
            "\033[32m[2025-05-06T09:30:00.000005" + utc_offset(t) + "]\033[0m \033[33m[" + pid +
                "]\033[0m \033[1;31m[ERROR]\033[0m \033[34m[x.cpp]\033[0m \033[35m[7]\033[0m "
                "\033[36m[app]\033[0m \033[1;31mboom\033[0m\n");
}

// 34 characters cover "[", the 26-character time, "+0000", "]" and a space; the date stays 05-06
// however far east the local zone is.
TEST(LineFormat, UtcTimesTakeNoZone) {
  // Late on a day in UTC: a zone east of it would already show the next date.
  const SysTime t{date::sys_days(date::year(2025) / 5 / 6).time_since_epoch() +
                  std::chrono::hours(23) + std::chrono::minutes(59) + std::chrono::seconds(58) +
                  Micros(5)};
  internal::LineFormatter line("app", false, internal::TimeField::kUtc);
  EXPECT_EQ(format(line, record(t, Level::kInfo, "m")).substr(0, 34),
            "[2025-05-06T23:59:58.000005+0000] ");
}

// Matching is by exact, case-sensitive name: "INFO" admits only info records and "info" admits
// none.
TEST(FilterLogLevel, AdmitsExactlyTheNamedLevel) {
  const SysTime t = local(2025, 5, 6, 9, 30, 0);
  for (const Level level : kAll) {
    SCOPED_TRACE(std::string(level_name(level)));
    EXPECT_EQ(filter_log_level(record(t, level, "m"), "INFO"), level == Level::kInfo);
    EXPECT_FALSE(filter_log_level(record(t, level, "m"), "info"));
  }
}

// The clock opens the 05-06 file at construction. The warning record is dropped because the sink
// holds only info, 23:59:59.999999 still lands in day one, and 00:00:00 starts the 05-07 file.
TEST(DailyFileSink, StartsANewFileAtLocalMidnight) {
  TempDir dir;
  ManualClock clock(local(2025, 5, 6, 23, 59, 58));
  internal::DailyFileSink sink({dir.path(), "app", Level::kInfo, 5}, "n", nullptr, clock);
  EXPECT_EQ(sink.current_path(), dir.path() / "app.info.2025-05-06.log");

  sink.log(record(local(2025, 5, 6, 23, 59, 59, 999999), Level::kInfo, "late"));
  sink.log(record(local(2025, 5, 6, 23, 59, 59, 999999), Level::kWarning, "other level"));
  sink.log(record(local(2025, 5, 7, 0, 0, 0), Level::kInfo, "early"));
  sink.log(record(local(2025, 5, 7, 12, 0, 0), Level::kInfo, "noon"));
  sink.flush();

  EXPECT_EQ(files_in(dir.path()),
            (std::set<std::string>{"app.info.2025-05-06.log", "app.info.2025-05-07.log"}));
  const auto day1 = lines_of(dir.path() / "app.info.2025-05-06.log");
  const auto day2 = lines_of(dir.path() / "app.info.2025-05-07.log");
  ASSERT_EQ(day1.size(), 1u);
  // The name handed to the sink, "n", fills the name field.
  EXPECT_TRUE(day1[0].ends_with("[INFO] [x.cpp] [7] [n] late")) << day1[0];
  ASSERT_EQ(day2.size(), 2u);
  EXPECT_TRUE(day2[0].ends_with(" early"));
  EXPECT_TRUE(day2[1].ends_with(" noon"));
}

// With an empty prefix the sink's own files are "info.<date>.log"; other levels, other prefixes
// and names without a date are left alone. Pruning already happens at construction, which removes
// the ten-day-old file and creates today's.
TEST(DailyFileSink, DeletesOnlyItsOwnFilesOlderThanRetention) {
  TempDir dir;
  const SysTime now = local(2025, 5, 6, 12, 0, 0);
  const auto touch = [&](const std::string& name, std::chrono::hours age) {
    std::ofstream(dir.path() / name) << "old\n";
    fs::last_write_time(dir.path() / name, std::chrono::file_clock::from_sys(at(now) - age));
  };
  touch("info.2025-04-20.log", std::chrono::hours(24 * 10));      // expired
  touch("info.2025-05-04.log", std::chrono::hours(24 * 2));       // kept
  touch("info.2025-05-02.log", std::chrono::hours(24 * 4 + 20));  // expires at the next day
  touch("warning.2025-04-20.log", std::chrono::hours(24 * 10));   // another output's
  touch("app.info.2025-04-20.log", std::chrono::hours(24 * 10));  // another prefix's
  touch("info.notes.log", std::chrono::hours(24 * 10));           // not a log file of ours

  ManualClock clock(now);
  internal::DailyFileSink sink({dir.path(), "", Level::kInfo, 5}, "n", nullptr, clock);
  EXPECT_EQ(files_in(dir.path()),
            (std::set<std::string>{"info.2025-05-06.log", "info.2025-05-04.log",
                                   "info.2025-05-02.log", "warning.2025-04-20.log",
                                   "app.info.2025-04-20.log", "info.notes.log"}));

  // Moving to the next local day rolls the file and prunes again: the 05-02 file, 4 days 20 hours
  // old at noon, is over 5 days 8 hours old by 00:00:01, while the two-day file stays under five
  // days.
  sink.log(record(local(2025, 5, 7, 0, 0, 1), Level::kInfo, "next day"));
  const auto names = files_in(dir.path());
  EXPECT_EQ(names.count("info.2025-05-02.log"), 0u);
  EXPECT_EQ(names.count("info.2025-05-04.log"), 1u);
  EXPECT_EQ(names.count("info.2025-05-06.log"), 1u);  // written just now, kept
  EXPECT_EQ(names.count("info.2025-05-07.log"), 1u);
}

// The directory's parent is missing, so opening the file fails and construction throws instead of
// producing a sink.
TEST(DailyFileSink, UnopenableFileFailsTheConstructor) {
  EXPECT_THROW(
      internal::DailyFileSink({"/nonexistent/vesmer/logs", "", Level::kInfo, 5}, "n", nullptr),
      std::runtime_error);
}

// Exactly one descriptor is open on the file, and it carries close-on-exec, so child processes
// started by the host don't inherit it.
TEST(DailyFileSink, AProgramTheHostRunsDoesNotInheritTheFile) {
  TempDir dir;
  internal::DailyFileSink sink({dir.path(), "app", Level::kInfo, 5}, "n", nullptr);
  const std::set<int> open = ::vesmer::testing::descriptors_on(sink.current_path());
  for (const int fd : open) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(open.size(), 1u);
}

TEST(ProcessLogger, RecordsCarryTheCallSiteAndTheTextAsGiven) {
  LogCapture capture;
  // __LINE__ + 1 names the logging call on the next line.
  const int line = __LINE__ + 1;
  // A lone string is logged as given, without formatting its braces; with arguments it is
  // formatted, and a lone non-string value is turned into text, 12.5 becoming "12.5".
  logger.warning("{} 原样 {x}");
  logger.warning("{} of {}", 3, std::string("五"));
  logger.warning(12.5);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "{} 原样 {x}");
  EXPECT_EQ(records[0].line, line);
  EXPECT_TRUE(records[0].file.ends_with("logger_outputs_test.cpp"));
  EXPECT_EQ(records[1].message, "3 of 五");
  EXPECT_EQ(records[2].message, "12.5");
}

// Inside a handler, exception() logs at error and appends the handled exception, then each nested
// cause on a "caused by" line, with type names as the standard library reports them; outside a
// handler nothing is appended.
TEST(ProcessLogger, ExceptionAppendsTheErrorBeingHandled) {
  LogCapture capture;
  try {
    try {
      throw std::out_of_range("no such key");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("lookup failed"));
    }
  } catch (const std::exception&) {
    logger.exception("step {} failed", 2);
  }
  logger.exception("outside");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::kError);
  EXPECT_EQ(records[0].message,
            "step 2 failed\nstd::_Nested_exception<std::runtime_error>: lookup failed\n"
            "caused by std::out_of_range: no such key");
  EXPECT_EQ(records[1].message, "outside");
}

// 4 × 5000 = 20000 records must all arrive; threads may interleave, but each thread's numbers stay
// in order.
TEST(ProcessLogger, LoggingFromManyThreadsLosesNothing) {
  LogCapture capture;
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;  // more than the queue holds, so writers block rather than drop
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) logger.error("t{} #{}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const auto records = capture.records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& r : records) {  // each thread's records stay in its order
    // The thread digit is the second character, which holds while kThreads is below 10.
    const int t = r.message[1] - '0';
    EXPECT_EQ(r.message, "t" + std::to_string(t) + " #" + std::to_string(next[t]++));
  }
}

class LoggerTest : public ::testing::Test {
 protected:
  TempDir dir_;
  RestoreOutputs restore_;
  // The minimum level comes from min_level(), falling back to info when it doesn't parse.
  const Level min_ = parse_level(min_level()).value_or(Level::kInfo);
};

// Files are named "<prefix>.<lowercase level>.<date>.log", one per level at or above the minimum,
// each holding only its level; the warning file gets a second line from log.warning.
TEST_F(LoggerTest, WritesOneFilePerLevelFromTheMinimumEachWithOnlyItsLevel) {
  const fs::path logs = dir_.path() / "logs";
  Logger log("app", {.log_dir = logs.string(), .monitor_type = std::nullopt, .prefix = "svc"});
  EXPECT_TRUE(fs::is_directory(logs));
  const int line = __LINE__ + 1;
  for (const Level level : kAll) detail::log(level, false, "hello {}", level_name(level));
  log.warning("via the Logger");
  internal::flush_outputs();

  // Today's date is the local day of the current time, matching the date in the sink's file names.
  const std::string today = format_date(
      Date(std::chrono::floor<date::days>(system_clock().local_now().time_since_epoch())));
  std::set<std::string> expected;
  for (const Level level : kAll) {
    if (level >= min_) expected.insert("svc." + lower(level_name(level)) + "." + today + ".log");
  }
  EXPECT_EQ(files_in(logs), expected);

  for (const Level level : kAll) {
    if (level < min_) continue;
    const std::string name(level_name(level));
    SCOPED_TRACE(name);
    const auto lines = lines_of(logs / ("svc." + lower(name) + "." + today + ".log"));
    ASSERT_EQ(lines.size(), level == Level::kWarning ? 2u : 1u);
    // Expects six-digit microseconds, a signed four-digit offset, the pid, the level name, this
    // file's base name, the line of the detail::log call and the name "app".
    const std::regex layout(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{4}\] \[)" +
                            std::to_string(::getpid()) + R"(\] \[)" + name +
                            R"(\] \[logger_outputs_test\.cpp\] \[)" + std::to_string(line) +
                            R"(\] \[app\] hello )" + name);
    EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
  }
}

TEST_F(LoggerTest, FieldsFollowTheOptions) {
  struct Case {
    std::optional<std::string> monitor_type;
    bool has_monitor;
  };
  // Only the exact capitalised value in the first case creates a monitor; none, empty and
  // lowercase don't, yet monitor_type is kept as given.
  const Case cases[] = {{"Feishu", true}, {std::nullopt, false}, {"", false}, {"feishu", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monitor_type.value_or("none"));
    Logger log("n", {.monitor_type = c.monitor_type});
    EXPECT_EQ(log.monitor.has_value(), c.has_monitor);
    EXPECT_EQ(log.monitor_type, c.monitor_type);
  }
  Logger log("策略", {.log_dir = "", .retention = 9});
  EXPECT_EQ(log.retention, 9);
  EXPECT_EQ(log.min_level, min_level());
  EXPECT_EQ(log.min_level_no, level_no(min_level()));
  // The logger's name is written literally into the cyan field, while the other fields stay
  // placeholders.
  EXPECT_EQ(log.log_format,
            "<green>[{time}]</green> <yellow>[{process}]</yellow> <level>[{level}]</level> "
            "<blue>[{file}]</blue> <magenta>[{line}]</magenta> <cyan>[策略]</cyan> "
            "<level>{message}</level>");
}

// With the parent missing the constructor throws, the capture installed before it still receives
// records, and no directory is created.
TEST_F(LoggerTest, MissingParentFailsBeforeAnyOutputChanges) {
  LogCapture capture;
  EXPECT_THROW(Logger("n", {.log_dir = (dir_.path() / "no" / "logs").string()}),
               fs::filesystem_error);
  logger.error("still captured");
  EXPECT_EQ(capture.records().size(), 1u);
  EXPECT_FALSE(fs::exists(dir_.path() / "no"));
}

// Both loggers stay alive, yet "one" reaches only directory a and "two" only b, so building the
// second moves all output to it.
TEST_F(LoggerTest, ASecondLoggerReplacesTheFirstOnesOutputs) {
  Logger first("first", {.log_dir = (dir_.path() / "a").string(), .monitor_type = std::nullopt});
  logger.error("one");
  Logger second("second", {.log_dir = (dir_.path() / "b").string(), .monitor_type = std::nullopt});
  logger.error("two");
  internal::flush_outputs();

  // Returns the lines of the error-level file in the subdirectory, or nothing if there is none.
  const auto file_of = [&](const char* sub) {
    const auto names = files_in(dir_.path() / sub);
    for (const auto& n : names) {
      if (n.starts_with("error.")) return lines_of(dir_.path() / sub / n);
    }
    return std::vector<std::string>{};
  };
  const auto a = file_of("a");
  const auto b = file_of("b");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(a[0].ends_with("[first] one"));
  EXPECT_TRUE(b[0].ends_with("[second] two"));
}

}  // namespace
}  // namespace vesmer::utils::logger
