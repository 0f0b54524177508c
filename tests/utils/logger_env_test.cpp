// The minimum level is read once per process, so each case runs this test binary again as a
// child process with its own environment and inspects what the child printed and wrote. Every
// child is given a bound, as forks and exits that hang are among the faults looked for.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/forked_children.hpp"
#include "utils/logger/outputs.hpp"
#include "vesmer/util/time.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::utils::logger {
namespace {

namespace fs = std::filesystem;
using vesmer::testing::ChildResult;
using vesmer::testing::read_whole_file;

constexpr const char* kScenario = "VESMER_LOGGER_TEST_SCENARIO";
constexpr const char* kDir = "VESMER_LOGGER_TEST_DIR";
constexpr int kForks = 6;
constexpr std::chrono::seconds kBound(300);

// A host program's own fork handlers, which log. Its static initialiser registers them before
// the library's state exists (prioritised initialisers run before the library's), so the
// library's prepare handler runs before the host's, and its child handler after the host's. They
// log only in the scenario that asks for it.
std::atomic<bool> g_host_handlers_log{false};

void host_prepare() {
  if (g_host_handlers_log) logger.info("host prepare");
}
void host_child() {
  if (g_host_handlers_log) logger.info("host child");
}

struct HostForkHandlers {
  HostForkHandlers() { ::pthread_atfork(&host_prepare, nullptr, &host_child); }
};
[[gnu::init_priority(101)]] const HostForkHandlers kHostForkHandlers;

// The "fork" scenario, run once a Logger is built: forks children while another thread logs.
// Each child logs one line (every other one after building a Logger of its own) and leaves
// through exit(); the parent logs on after the forks. Prints the process ids and how many
// children failed or were still running at the forked-child bound (stuck: a child's work takes
// a fraction of a second, its exit-time leak check some seconds on a busy machine).
void fork_while_logging(const std::string& dir) {
  // Once written, the background writer is running: no thread of this process starts or
  // allocates from here on but the one that forks, as GCC 12's address sanitizer would leave a
  // lock of its allocator held in a child forked meanwhile.
  logger.info("parent before fork");
  internal::flush_outputs();
  std::atomic<int> busy{0};
  std::jthread other([&](const std::stop_token& stop) {
    // Formed on the stack, so that logging does not allocate.
    char text[32];
    while (!stop.stop_requested()) {
      std::snprintf(text, sizeof text, "busy %d", busy.load());
      logger.info(std::string_view(text));
      ++busy;
    }
  });
  while (busy < 100) std::this_thread::yield();

  std::string pids;
  std::vector<pid_t> running;
  for (int i = 0; i < kForks; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (i % 2 == 1) Logger own("own", {.log_dir = dir, .monitor_type = std::nullopt});
      logger.info("child {}", i);
      std::exit(0);
    }
    if (pid < 0) break;
    running.push_back(pid);
    pids += std::to_string(pid) + " ";
  }
  other.request_stop();
  other.join();
  logger.info("parent after fork");

  const int unforked = kForks - static_cast<int>(running.size());
  const auto reaped = vesmer::testing::reap_children(running);
  internal::flush_outputs();
  std::printf("parent=<%d>\nchildren=<%s>\nstuck=<%zu>\nfailed=<%d>\n", ::getpid(), pids.c_str(),
              reaped.stuck, reaped.failed + unforked);
}

// The "blocked-console" scenario: standard output and error become a pipe nobody reads, so the
// background writer blocks in write() inside the console output; then the process forks. Reports
// on the standard output it had before.
[[noreturn]] void fork_with_blocked_console() {
  const int report = ::dup(1);
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  ::dup2(ends[1], 1);
  ::dup2(ends[1], 2);
  const std::string line(100, 'x');
  for (int i = 0; i < 2000; ++i) logger.info(std::string_view(line));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  const auto reaped = vesmer::testing::reap_children({pid});
  ::dprintf(report, "forked=<%d>\nstuck=<%zu>\nfailed=<%d>\n", pid > 0 ? 1 : 0, reaped.stuck,
            reaped.failed);
  // exit() would wait for the writer, which waits for the pipe.
  ::_exit(0);
}

// The "replaced" scenario: records are queued for this Logger's outputs, a second Logger replaces
// them, and children forked while the writer still writes the first one's records leave through
// exit().
void fork_after_replacement(const std::string& dir) {
  for (int i = 0; i < 8000; ++i) logger.info("queued {}", i);
  Logger second("second", {.log_dir = dir + "/second", .monitor_type = std::nullopt});
  std::vector<pid_t> running;
  for (int i = 0; i < kForks; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) std::exit(0);
    if (pid > 0) running.push_back(pid);
  }
  const int unforked = kForks - static_cast<int>(running.size());
  const auto reaped = vesmer::testing::reap_children(running);
  internal::flush_outputs();
  std::printf("stuck=<%zu>\nfailed=<%d>\n", reaped.stuck, reaped.failed + unforked);
}

// The "host-handlers" scenario: one fork while the host's fork handlers log. The child leaves
// through _exit(): its record must already be written.
void fork_with_host_handlers() {
  g_host_handlers_log = true;
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  g_host_handlers_log = false;
  const auto reaped = vesmer::testing::reap_children({pid});
  internal::flush_outputs();
  std::printf("parent=<%d>\nchildren=<%d>\nstuck=<%zu>\nfailed=<%d>\n", ::getpid(), pid,
              reaped.stuck, reaped.failed + (pid < 0 ? 1 : 0));
}

// The "exit-while-logging" scenario: eight threads log without end while the main thread exits.
[[noreturn]] void exit_while_logging() {
  std::atomic<int> started{0};
  for (int t = 0; t < 8; ++t) {
    std::thread([&started, t] {
      ++started;
      for (long i = 0;; ++i) logger.info("spin {} {}", t, i);
    }).detach();
  }
  while (started < 8) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::exit(0);
}

// What the child does, chosen by kScenario. Disabled so that a normal run never lists it; the
// parent starts it explicitly in a child process.
TEST(LoggerChild, DISABLED_Run) {
  const char* scenario = std::getenv(kScenario);
  if (scenario == nullptr) GTEST_SKIP() << "runs only as a child of LoggerEnv tests";
  const std::string s = scenario;
  std::printf("min_level=<%s>\nenv=<%s>\n", min_level().c_str(), std::getenv("VESMER_LOG_LEVEL"));
  if (s == "report") return;
  logger.error("before the Logger");
  try {
    Logger log("child", {.log_dir = std::getenv(kDir), .monitor_type = std::nullopt});
  } catch (const std::invalid_argument& e) {
    std::printf("invalid_argument=<%s>\n", e.what());
    return;
  }
  std::fflush(stdout);
  if (s == "zone") {
    logger.info("zone record");
    internal::flush_outputs();
    return;
  }
  if (s == "fork") {
    fork_while_logging(std::getenv(kDir));
    return;
  }
  if (s == "blocked-console") fork_with_blocked_console();
  if (s == "replaced") {
    fork_after_replacement(std::getenv(kDir));
    return;
  }
  if (s == "host-handlers") {
    fork_with_host_handlers();
    return;
  }
  if (s == "exit-while-logging") exit_while_logging();
  if (s == "exit") {
    // No flush: what is still queued must be written while the process exits.
    for (int i = 0; i < 20000; ++i) logger.info("queued {}", i);
    return;
  }
  for (const char* level : {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR"}) {
    detail::log(*parse_level(level), false, "record {}", level);
  }
  internal::flush_outputs();
}

class LoggerEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesmer-env-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the child scenario with VESMER_LOG_LEVEL set to `level` (unset when nullopt), and with
  // `tz` as TZ when given, and the variables of `env` set or removed.
  ChildResult run(const std::string& scenario, std::optional<std::string> level,
                  std::optional<std::string> tz = std::nullopt,
                  std::map<std::string, std::optional<std::string>> env = {}) {
    env.insert(
        {{"VESMER_LOG_LEVEL", level}, {kScenario, scenario}, {kDir, (dir_ / "logs").string()}});
    if (tz) env["TZ"] = tz;
    auto child = vesmer::testing::run_child_test("LoggerChild.DISABLED_Run", env, kBound);
    EXPECT_FALSE(child.stuck) << "the " << scenario << " scenario still ran after "
                              << kBound.count() << " s";
    return child;
  }

  // The value the child printed as `name=<value>`; empty when it printed none.
  static std::string field(const std::string& out, const std::string& name) {
    const auto at = out.find(name + "=<");
    if (at == std::string::npos) return {};
    const auto from = at + name.size() + 2;
    return out.substr(from, out.find('>', from) - from);
  }

  // The log lines of the first file in `dir` whose name starts with `prefix`.
  static std::vector<std::string> file_lines(const fs::path& dir, const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with(prefix))
        return log_lines(read_whole_file(entry.path()));
    }
    return {};
  }

  // How often `text` occurs in `in`.
  static std::size_t count(const std::string& in, const std::string& text) {
    std::size_t n = 0;
    for (auto pos = in.find(text); pos != std::string::npos; pos = in.find(text, pos + 1)) ++n;
    return n;
  }

  // Expects exactly one of `lines` to end with `text`, an INFO record of process `pid`.
  static void expect_once_from(const std::vector<std::string>& lines, const std::string& pid,
                               const std::string& text) {
    SCOPED_TRACE(text);
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.ends_with(text)) found.push_back(line);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("] [" + pid + "] [INFO] "), std::string::npos) << found[0];
  }

  // Lines the child logged to `text` (log lines start with the time in brackets).
  static std::vector<std::string> log_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
      if (l.starts_with("[2") || l.starts_with("\033[32m[2")) lines.push_back(l);
    }
    return lines;
  }

  fs::path dir_;
};

TEST_F(LoggerEnv, UnsetVariableBecomesInfoInTheEnvironment) {
  const auto child = run("report", std::nullopt);
  EXPECT_NE(child.out.find("min_level=<INFO>\nenv=<INFO>\n"), std::string::npos) << child.out;
}

TEST_F(LoggerEnv, ANameThatIsNoLevelIsKeptAndRefusedByLogger) {
  for (const std::string level : {"info", "", "WARN"}) {
    SCOPED_TRACE(level);
    const auto child = run("files", level);
    EXPECT_NE(child.out.find("min_level=<" + level + ">\nenv=<" + level + ">\n"), std::string::npos)
        << child.out;
    EXPECT_NE(child.out.find("invalid_argument=<Level '" + level + "' does not exist>"),
              std::string::npos)
        << child.out;
    // The load-time output (at INFO) still serves the process.
    EXPECT_EQ(log_lines(child.err).size(), 1u) << child.err;
    fs::remove_all(dir_ / "logs");
  }
}

TEST_F(LoggerEnv, MinimumLevelChoosesTheFilesAndTheConsole) {
  struct Case {
    std::string level;
    std::set<std::string> levels;  // the levels written, in files and on the console
  };
  const Case cases[] = {{"TRACE", {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR"}},
                        {"INFO", {"INFO", "WARNING", "ERROR"}},
                        {"ERROR", {"ERROR"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    fs::remove_all(dir_ / "logs");
    const auto child = run("files", c.level);
    ASSERT_TRUE(child.ok()) << child.out;

    // Files: one per level written, each holding its own level only.
    std::set<std::string> file_levels;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs")) {
      const std::string name = entry.path().filename().string();
      std::string level = name.substr(0, name.find('.'));
      for (char& ch : level) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      file_levels.insert(level);
      const auto lines = log_lines(read_whole_file(entry.path()));
      ASSERT_EQ(lines.size(), 1u) << name;
      EXPECT_NE(lines[0].find("] [" + level + "] ["), std::string::npos) << lines[0];
      EXPECT_TRUE(lines[0].ends_with("[child] record " + level)) << lines[0];
    }
    EXPECT_EQ(file_levels, c.levels);

    // Console: every level at or above the minimum, plain text when not a terminal.
    const auto console = log_lines(child.out);
    EXPECT_EQ(console.size(), c.levels.size()) << child.out;
    EXPECT_EQ(child.out.find('\033'), std::string::npos);

    // Standard error saw only the record from before the Logger (the child's own records).
    std::vector<std::string> err;
    for (const auto& l : log_lines(child.err)) {
      if (l.find("[logger_env_test.cpp]") != std::string::npos) err.push_back(l);
    }
    ASSERT_EQ(err.size(), 1u) << child.err;
    EXPECT_TRUE(err[0].ends_with("before the Logger"));
  }
}

TEST_F(LoggerEnv, LineOffsetAndFileDateFollowTz) {
  // 26 hours apart: the two zones never share a date, so the file names differ too.
  struct Case {
    std::string tz, offset;
  };
  for (const Case& c : {Case{"Pacific/Kiritimati", "+1400"}, Case{":Etc/GMT+12", "-1200"}}) {
    SCOPED_TRACE(c.tz);
    fs::remove_all(dir_ / "logs");
    const auto* zone = date::locate_zone(c.tz.substr(c.tz.find_first_not_of(':')));
    const auto today = [&] {
      const auto local = zone->to_local(std::chrono::system_clock::now());
      return date::format("%F", date::floor<date::days>(local));
    };
    const std::string before = today();
    const auto child = run("zone", "INFO", c.tz);
    const std::string after = today();
    ASSERT_TRUE(child.ok()) << child.err;

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs")) {
      names.push_back(entry.path().filename().string());
    }
    ASSERT_FALSE(names.empty());
    const fs::path info = dir_ / "logs" / ("info." + before + ".log");
    const fs::path info_after = dir_ / "logs" / ("info." + after + ".log");
    ASSERT_TRUE(fs::exists(info) || fs::exists(info_after)) << names[0];
    const auto lines = log_lines(read_whole_file(fs::exists(info) ? info : info_after));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(27, 6), c.offset + "]") << lines[0];
    EXPECT_TRUE(lines[0].ends_with("[child] zone record")) << lines[0];
  }
}

TEST_F(LoggerEnv, RecordsStillQueuedAtExitAreWritten) {
  const auto child = run("exit", "INFO");
  ASSERT_TRUE(child.ok()) << child.err;
  std::vector<std::string> info;
  for (const auto& entry : fs::directory_iterator(dir_ / "logs")) {
    if (entry.path().filename().string().starts_with("info."))
      info = log_lines(read_whole_file(entry.path()));
  }
  ASSERT_EQ(info.size(), 20000u);
  EXPECT_TRUE(info.back().ends_with("queued 19999"));
  // gtest's own progress lines may land inside ours on standard output; count the records.
  std::size_t on_console = 0;
  for (auto pos = child.out.find("[child] queued "); pos != std::string::npos;
       pos = child.out.find("[child] queued ", pos + 1)) {
    ++on_console;
  }
  EXPECT_EQ(on_console, 20000u);
}

TEST_F(LoggerEnv, ForkedChildrenLogAndExitWhileTheParentLogsOn) {
  const auto child = run("fork", "INFO");
  ASSERT_TRUE(child.ok()) << child.err;
  EXPECT_EQ(field(child.out, "stuck"), "0");
  EXPECT_EQ(field(child.out, "failed"), "0");
  std::vector<std::string> pids;
  std::istringstream in(field(child.out, "children"));
  for (std::string pid; in >> pid;) pids.push_back(pid);
  ASSERT_EQ(pids.size(), static_cast<std::size_t>(kForks)) << child.out;

  std::vector<std::string> info;
  for (const auto& entry : fs::directory_iterator(dir_ / "logs")) {
    if (entry.path().filename().string().starts_with("info."))
      info = log_lines(read_whole_file(entry.path()));
  }
  // Every record once: neither process writes what the other had buffered at a fork.
  std::set<std::string> seen;
  std::vector<std::string> again;
  for (const auto& line : info) {
    if (!seen.insert(line).second) again.push_back(line);
  }
  EXPECT_EQ(again.size(), 0u) << again.front();

  // Each record of the parent and of every child is in the file, with its process id, and on
  // the console (where gtest's progress lines may land inside ours: count the texts).
  struct Expected {
    std::string pid, text;
  };
  std::vector<Expected> expected = {{field(child.out, "parent"), "[child] parent before fork"},
                                    {field(child.out, "parent"), "[child] parent after fork"}};
  for (int i = 0; i < kForks; ++i) {
    expected.push_back({pids[static_cast<std::size_t>(i)],
                        (i % 2 == 1 ? "[own] child " : "[child] child ") + std::to_string(i)});
  }
  for (const auto& e : expected) {
    expect_once_from(info, e.pid, e.text);
    EXPECT_EQ(count(child.out, e.text + "\n"), 1u) << e.text;
  }
}

TEST_F(LoggerEnv, ForkReturnsWhileTheWriterIsBlockedOnTheConsole) {
  const auto child = run("blocked-console", "INFO");
  ASSERT_TRUE(child.ok()) << "fork() while the writer waited on a full pipe: " << child.out;
  EXPECT_EQ(field(child.out, "forked"), "1");
  EXPECT_EQ(field(child.out, "stuck"), "0");
  EXPECT_EQ(field(child.out, "failed"), "0");
}

TEST_F(LoggerEnv, ChildrenForkedAfterAReplacementWriteNoParentRecordAgain) {
  // A child forked while the writer held the last record for the replaced outputs inherits the
  // logger behind them with no owner but a thread it does not have: a leak of the child's, which
  // the leak checker rightly reports, and not what is tested here.
  const char* options = std::getenv("ASAN_OPTIONS");
  const auto child =
      run("replaced", "INFO", std::nullopt,
          {{"ASAN_OPTIONS", std::string(options ? options : "") + ":detect_leaks=0"}});
  ASSERT_TRUE(child.ok()) << child.err;
  EXPECT_EQ(field(child.out, "stuck"), "0");
  EXPECT_EQ(field(child.out, "failed"), "0");
  // Each record of the replaced outputs once in its file and once on the console.
  const auto info = file_lines(dir_ / "logs", "info.");
  std::set<std::string> seen(info.begin(), info.end());
  EXPECT_EQ(info.size(), 8000u);
  EXPECT_EQ(seen.size(), info.size()) << "records written again by an exiting child";
  EXPECT_EQ(count(child.out, "[child] queued "), 8000u);
}

TEST_F(LoggerEnv, HostForkHandlersRegisteredFirstMayLog) {
  const auto child = run("host-handlers", "INFO");
  ASSERT_TRUE(child.ok()) << "fork() with the host's logging fork handlers: " << child.out;
  EXPECT_EQ(field(child.out, "stuck"), "0") << "the forked child did not end";
  EXPECT_EQ(field(child.out, "failed"), "0");
  const auto info = file_lines(dir_ / "logs", "info.");
  expect_once_from(info, field(child.out, "parent"), "[child] host prepare");
  expect_once_from(info, field(child.out, "children"), "[child] host child");
}

TEST_F(LoggerEnv, ExitWhileOtherThreadsLog) {
  // Several runs: the threads meet the exit at a different point each time.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto child = run("exit-while-logging", "INFO", "Pacific/Kiritimati");
    ASSERT_TRUE(child.ok()) << "status " << child.status << "\n" << child.err.substr(0, 4000);
    // Records after teardown go to standard error, their time in UTC: the zone database may be
    // gone.
    for (const auto& line : log_lines(child.err)) {
      if (line.find("[vesmer] spin ") == std::string::npos) continue;
      ASSERT_EQ(line.substr(27, 6), "+0000]") << line;
    }
  }
}

}  // namespace
}  // namespace vesmer::utils::logger
