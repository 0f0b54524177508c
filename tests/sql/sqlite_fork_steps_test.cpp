// A fork can land between any two steps of another thread, after anything the process did before.
// Each case holds a thread of the library's at one step of a connect, a statement, an ATTACH or
// DETACH, a close, a failed connect or the first call (this program defines the SQLite function
// the library calls next, and hands each call on to the real one; or a VFS of the host's beneath
// the library's holds it inside SQLite's open of a file), forks right there, and checks what the
// child does with what it inherited: opens a file, joins an in-memory database, or refuses, and
// never waits for ever nor reads what its parent freed.
//
// Each case runs in a fresh process of its own, so that it finds the library as a program does
// when it starts: before its first SQLite call, with nothing listed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "sql/sqlite_test_support.hpp"
#include "support/child_process.hpp"
#include "support/in_forked_child.hpp"
#include "vesmer/sql/connection.hpp"
#include "vesmer/sql/engine.hpp"

namespace {

using namespace std::chrono_literals;

// Where a thread is held: a function, before or after the real one runs, called with a file name
// or statement text that holds `match` (empty: any). Once met, the thread is held there, or, with
// `then`, goes on to be held where that one says.
struct Hold {
  constexpr Hold(std::string_view function, bool after = false, std::string_view match = {},
                 const Hold* then = nullptr)
      : function(function), after(after), match(match), then(then) {}
  std::string_view function;
  bool after;
  std::string_view match;
  const Hold* then;
};

// Armed in the thread to be held only: a forked child's thread is never held.
constinit thread_local const Hold* t_hold = nullptr;

// Where the held threads and the case's main thread meet: each held thread takes the next ticket
// and goes on once its ticket is released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int released = 0;

  bool wait_arrived(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= n; });
  }
  void release(int up_to = std::numeric_limits<int>::max()) {
    const std::lock_guard lock(mutex);
    released = std::max(released, up_to);
    changed.notify_all();
  }
};
constinit Gate* g_gate = nullptr;

void at(std::string_view function, bool after, const char* subject) noexcept {
  const Hold* const hold = t_hold;
  if (hold == nullptr || hold->function != function || hold->after != after) return;
  if (!hold->match.empty() && (subject == nullptr || std::string_view(subject).find(hold->match) ==
                                                         std::string_view::npos)) {
    return;
  }
  t_hold = hold->then;  // before the gate's own mutex is let go of, below
  if (hold->then != nullptr || g_gate == nullptr) return;
  std::unique_lock lock(g_gate->mutex);
  const int ticket = ++g_gate->arrived;
  g_gate->changed.notify_all();
  g_gate->changed.wait(lock, [ticket] { return g_gate->released >= ticket; });
}

// The handles closed lately, so that a read of one is seen where SQLite, which the sanitizers do
// not watch, would read freed memory.
constinit std::array<std::atomic<sqlite3*>, 64> g_closed{};
constinit std::atomic<std::size_t> g_next_closed{0};
constinit int g_report = -1;  // a forked child's end of the pipe its outcome goes through

void note_closed(sqlite3* db) noexcept {
  g_closed[g_next_closed.fetch_add(1) % g_closed.size()].store(db);
}

void note_opened(sqlite3* db) noexcept {
  for (auto& closed : g_closed) {
    sqlite3* expected = db;
    closed.compare_exchange_strong(expected, nullptr);
  }
}

void refuse_closed(sqlite3* db) noexcept {
  for (const auto& closed : g_closed) {
    if (db != nullptr && closed.load() == db) {
      constexpr char kRead[] = "read a closed handle";
      (void)!::write(g_report >= 0 ? g_report : 2, kRead, sizeof kRead - 1);
      ::_exit(4);
    }
  }
}

template <typename F>
F real(F& cached, const char* name) noexcept {
  if (cached == nullptr) cached = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
  return cached;
}

}  // namespace

// The functions the library calls next at the steps held, each handed on to the real one.
extern "C" {

int sqlite3_initialize(void) {
  static constinit decltype(&sqlite3_initialize) f = nullptr;
  at("sqlite3_initialize", false, nullptr);
  return real(f, "sqlite3_initialize")();
}

int sqlite3_open_v2(const char* file, sqlite3** db, int flags, const char* vfs) {
  static constinit decltype(&sqlite3_open_v2) f = nullptr;
  at("sqlite3_open_v2", false, file);
  const int rc = real(f, "sqlite3_open_v2")(file, db, flags, vfs);
  note_opened(*db);
  return rc;
}

int sqlite3_get_autocommit(sqlite3* db) {
  static constinit decltype(&sqlite3_get_autocommit) f = nullptr;
  refuse_closed(db);
  return real(f, "sqlite3_get_autocommit")(db);
}

sqlite3_stmt* sqlite3_next_stmt(sqlite3* db, sqlite3_stmt* stmt) {
  static constinit decltype(&sqlite3_next_stmt) f = nullptr;
  refuse_closed(db);
  return real(f, "sqlite3_next_stmt")(db, stmt);
}

int sqlite3_busy_timeout(sqlite3* db, int ms) {
  static constinit decltype(&sqlite3_busy_timeout) f = nullptr;
  at("sqlite3_busy_timeout", false, nullptr);
  return real(f, "sqlite3_busy_timeout")(db, ms);
}

int sqlite3_step(sqlite3_stmt* stmt) {
  static constinit decltype(&sqlite3_step) f = nullptr;
  at("sqlite3_step", false, sqlite3_sql(stmt));
  const int rc = real(f, "sqlite3_step")(stmt);
  at("sqlite3_step", true, sqlite3_sql(stmt));
  return rc;
}

int sqlite3_close_v2(sqlite3* db) {
  static constinit decltype(&sqlite3_close_v2) f = nullptr;
  at("sqlite3_close_v2", false, nullptr);
  const int rc = real(f, "sqlite3_close_v2")(db);
  if (rc == SQLITE_OK) note_closed(db);
  at("sqlite3_close_v2", true, nullptr);
  return rc;
}

int sqlite3_vfs_unregister(sqlite3_vfs* vfs) {
  static constinit decltype(&sqlite3_vfs_unregister) f = nullptr;
  const int rc = real(f, "sqlite3_vfs_unregister")(vfs);
  at("sqlite3_vfs_unregister", true, nullptr);
  return rc;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  static constinit decltype(&pthread_mutex_unlock) f = nullptr;
  const int rc = real(f, "pthread_mutex_unlock")(mutex);
  at("pthread_mutex_unlock", true, nullptr);
  return rc;
}

}  // extern "C"

namespace vesmer::sql {
namespace {

// A VFS of the host's, made the default: the "unix" one, but for a thread held once SQLite has
// opened a database file for it.
sqlite3_vfs* g_unix = nullptr;

int host_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
  const int rc = g_unix->xOpen(g_unix, name, file, flags, out);
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) at("xOpen", true, name);
  return rc;
}

void make_host_vfs_the_default() {
  g_unix = sqlite3_vfs_find("unix");
  static sqlite3_vfs host = *g_unix;
  host.zName = "host";
  host.xOpen = host_open;
  sqlite3_vfs_register(&host, 1);
}

// The files and the in-memory database a case uses, in a folder of its own.
struct Place {
  std::filesystem::path dir;
  std::string a, b, missing;
  Url memory = parse_url("sqlite://");

  Place() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesmer-steps-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    a = (dir / "a.db").string();
    b = (dir / "b.db").string();
    missing = (dir / "missing" / "x.db").string();
    memory.query.emplace_back("shared_memory", "steps");
  }
  ~Place() { std::filesystem::remove_all(dir); }
  Url url(const std::string& file) const { return parse_url("sqlite:///" + file); }
};

// What the child does, and what it makes of it: "ok", the cause a refusal names in parentheses,
// or SQLite's own message.
enum class ChildDoes { kWriteA, kWriteB, kWriteAOnTwoThreads, kJoinMemory };

void write(const Url& url) {
  const std::unique_ptr<Connection> c = connect(url);
  c->execute({"CREATE TABLE IF NOT EXISTS t (n integer)", {}});
  c->execute({"INSERT INTO t (n) VALUES (1)", {}});
}

std::string outcome_of(const Place& place, ChildDoes does) {
  try {
    switch (does) {
      case ChildDoes::kWriteA:
        write(place.url(place.a));
        break;
      case ChildDoes::kWriteB:
        write(place.url(place.b));
        break;
      case ChildDoes::kWriteAOnTwoThreads:
        write(place.url(place.a));
        std::thread([&] { write(place.url(place.a)); }).join();
        break;
      case ChildDoes::kJoinMemory:
        write(place.memory);
        break;
    }
    return "ok";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    const std::size_t open = what.find("at the fork (");
    if (open == std::string::npos) return what;
    const std::size_t from = what.find('(', open);
    return what.substr(from, what.find(')', from) - from + 1);
  }
}

void report_hung(int) {
  constexpr char kHung[] = "hung";
  (void)!::write(g_report, kHung, sizeof kHung - 1);
  ::_exit(3);
}

// A forked child that reports what it made of `does` through a pipe.
struct Forked {
  pid_t pid = -1;
  int from = -1;
};

Forked fork_reporting(const Place& place, ChildDoes does) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    g_report = ends[1];
    ::signal(SIGALRM, report_hung);
    ::alarm(20);
    const std::string out = outcome_of(place, does);
    (void)!::write(g_report, out.data(), out.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  return {pid, ends[0]};
}

std::string outcome(const Forked& child) {
  std::string out;
  pollfd in{child.from, POLLIN, 0};
  char buffer[4096];
  for (ssize_t n = 1; n > 0 && ::poll(&in, 1, 60'000) == 1;) {
    n = ::read(child.from, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.from);
  int status = 0;
  if (child.pid > 0 && ::waitpid(child.pid, &status, WNOHANG) == 0) {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
  }
  if (out.empty()) return "the child ended with status " + std::to_string(status);
  return out;
}

// Forks from a thread of its own and returns what the child made of `does`. The threads held are
// let go of once the fork is made, or after a while when the fork waits for one of them.
std::string fork_while_held(const Place& place, ChildDoes does) {
  std::mutex mutex;
  std::condition_variable forked;
  std::optional<Forked> child;
  std::thread forker([&] {
    const Forked made = fork_reporting(place, does);
    const std::lock_guard lock(mutex);
    child = made;
    forked.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    forked.wait_for(lock, 500ms, [&] { return child.has_value(); });
  }
  g_gate->release();
  forker.join();
  return outcome(*child);
}

// What the held thread does before and while it is held: it arms the hold where the step begins.
using Held = void (*)(const Place&, const Hold*);

void first_connect(const Place& place, const Hold* hold) {
  t_hold = hold;
  const auto c = connect(place.url(place.a));
}

void failed_connect(const Place& place, const Hold* hold) {
  t_hold = hold;
  try {
    connect(place.url(place.missing));
  } catch (const std::runtime_error&) {
  }
}

void connect_then_close(const Place& place, const Hold* hold) {
  connect(place.url(place.a));
  first_connect(place, hold);
}

// Kept by the process until it ends, as a program keeps its engine.
void engine_only(const Place&, const Hold*) {
  static Engine engine("sqlite://");
  engine.acquire()->execute({"CREATE TABLE t (n integer)", {}});
}

void nothing(const Place&, const Hold*) {}

void read_a(const Place& place, const Hold* hold) {
  const auto c = connect(place.url(place.a));
  c->execute({"CREATE TABLE IF NOT EXISTS t (n integer)", {}});
  t_hold = hold;
  c->query({"SELECT n FROM t", {}});
}

void attach_b(const Place& place, const Hold* hold) {
  const auto c = connect(place.url(place.a));
  t_hold = hold;
  c->execute({"ATTACH ?1 AS b", {place.b}});
}

// Without a hold the connection stays open, idle, until the process ends.
void detach_b(const Place& place, const Hold* hold) {
  static std::unique_ptr<Connection> kept;
  auto c = connect(place.url(place.a));
  c->execute({"ATTACH ?1 AS b", {place.b}});
  t_hold = hold;
  c->execute({"DETACH b", {}});
  if (hold == nullptr) kept = std::move(c);
}

void close_a(const Place& place, const Hold* hold) {
  auto c = connect(place.url(place.a));
  c->execute({"CREATE TABLE IF NOT EXISTS t (n integer)", {}});
  t_hold = hold;
  c.reset();
}

void close_memory(const Place& place, const Hold* hold) {
  auto c = connect(place.memory);
  c->execute({"CREATE TABLE t (n integer)", {}});
  t_hold = hold;
  c.reset();
}

constexpr const char* kInside = "(a thread of that process was inside SQLite)";

// A host that registers its fork handler while the program starts, as a singleton or a logging
// layer built by a static initializer does, and takes its own lock in it.
constinit std::mutex g_host;
[[maybe_unused]] const bool g_host_handler =
    ::pthread_atfork([] { g_host.lock(); }, [] { g_host.unlock(); }, [] { g_host.unlock(); }) == 0;

// Its lock taken by a thread that uses the library while another forks: the library's handler,
// registered before, prepares after the host's, and nothing stops.
TEST(SqliteForkStep, AHostsForkHandlerRegisteredAtStartUpNeverStopsTheLibrary) {
  const Place place;
  EXPECT_EQ(::vesmer::testing::run_in_forked_child(
                [&] { testing::write_beside_forks(*connect(place.url(place.a)), g_host); }, 60s),
            "");
}

// The library's VFS lets go of its mutex last of all when its connection was the last through it.
constexpr Hold kVfsLetGo{"pthread_mutex_unlock", true};

struct Step {
  const char* where;
  Held held;
  std::optional<Hold> hold;  // none: the thread's work is done before the fork
  ChildDoes child;
  const char* outcome;
};

const Step kSteps[] = {
    // What the process did before, with a thread started: the child's threads all go on.
    {"nothing of SQLite's", nothing, std::nullopt, ChildDoes::kWriteAOnTwoThreads, "ok"},
    {"a connect that failed", failed_connect, std::nullopt, ChildDoes::kWriteAOnTwoThreads, "ok"},
    {"connects all closed", connect_then_close, std::nullopt, ChildDoes::kWriteAOnTwoThreads, "ok"},
    {"an in-memory engine only", engine_only, std::nullopt, ChildDoes::kWriteAOnTwoThreads, "ok"},
    // The first call starts SQLite: the fork waits for it.
    {"the first call, starting SQLite", first_connect, Hold{"sqlite3_initialize"},
     ChildDoes::kWriteAOnTwoThreads, "ok"},
    // A connect: its file is listed once SQLite names it, before it is opened.
    {"a connect, before SQLite names its file", first_connect, Hold{"sqlite3_open_v2"},
     ChildDoes::kWriteA, "ok"},
    {"a connect, its file opened", first_connect, Hold{"xOpen", true, "a.db"}, ChildDoes::kWriteA,
     kInside},
    {"a connect, opened", first_connect, Hold{"sqlite3_busy_timeout"}, ChildDoes::kWriteA, kInside},
    {"a connect that fails, closing", failed_connect, Hold{"sqlite3_close_v2"},
     ChildDoes::kWriteAOnTwoThreads, "ok"},
    {"a statement", read_a, Hold{"sqlite3_step", false, "SELECT"}, ChildDoes::kWriteA, kInside},
    {"an ATTACH, its file opened", attach_b, Hold{"xOpen", true, "b.db"}, ChildDoes::kWriteB,
     kInside},
    {"a DETACH, stepped", detach_b, Hold{"sqlite3_step", true, "DETACH"}, ChildDoes::kWriteB,
     kInside},
    {"a DETACH, done", detach_b, std::nullopt, ChildDoes::kWriteB, "ok"},
    // A close: the handle leaves the entry before it is closed, the entry is let go of last.
    {"a close, before the handle is closed", close_a, Hold{"sqlite3_close_v2"}, ChildDoes::kWriteA,
     kInside},
    {"a close, the handle closed", close_a, Hold{"sqlite3_close_v2", true}, ChildDoes::kWriteA,
     kInside},
    {"a close, its VFS let go", close_a, Hold{"sqlite3_vfs_unregister", true, {}, &kVfsLetGo},
     ChildDoes::kWriteA, kInside},
    {"a close of a memory connection, before the handle is closed", close_memory,
     Hold{"sqlite3_close_v2"}, ChildDoes::kJoinMemory, kInside},
    {"a close of a memory connection, the handle closed", close_memory,
     Hold{"sqlite3_close_v2", true}, ChildDoes::kJoinMemory, kInside},
    {"a close of a memory connection, its VFS let go", close_memory,
     Hold{"sqlite3_vfs_unregister", true, {}, &kVfsLetGo}, ChildDoes::kJoinMemory, "ok"},
};

// A fork held in the middle, after the library's "prepare" step: this handler is registered before
// the library's, so it prepares after it.
[[gnu::constructor(101)]] void register_held_fork() {
  ::pthread_atfork([] { at("fork", false, nullptr); }, nullptr, nullptr);
}

// Two threads fork at once. The first finds a connect under way and holds SQLite's mutexes; the
// connect's call ends while it is held inside its fork, so the second finds no call under way:
// it waits for the first fork, and neither child inherits SQLite's mutexes locked.
TEST(SqliteForkStep, ForksOfTwoThreadsAtOnceLeaveEachChildWorking) {
  const Place place;
  EXPECT_EQ(::vesmer::testing::run_in_forked_child(
                [&] {
                  Gate gate;
                  g_gate = &gate;
                  write(place.url(place.a));
                  const Hold in_connect("sqlite3_busy_timeout");
                  const Hold in_fork("fork");
                  std::unique_ptr<Connection> b;
                  std::thread connecting([&] {
                    t_hold = &in_connect;
                    b = connect(place.url(place.b));
                  });
                  if (!gate.wait_arrived(1)) throw std::runtime_error("no connect under way");
                  Forked held;
                  std::thread first([&] {
                    t_hold = &in_fork;
                    held = fork_reporting(place, ChildDoes::kWriteA);
                  });
                  if (!gate.wait_arrived(2)) throw std::runtime_error("no fork under way");
                  gate.release(1);
                  connecting.join();
                  const std::string second = fork_while_held(place, ChildDoes::kWriteB);
                  first.join();
                  const std::string first_child = outcome(held);
                  if (first_child != "ok" || second != "ok") {
                    throw std::runtime_error("the children: " + first_child + ", " + second);
                  }
                },
                60s),
            "");
}

// One step, in the fresh process run_child_test made: its number comes in the environment.
TEST(SqliteForkStep, DISABLED_One) {
  const Step& step = kSteps[std::atoi(std::getenv("VESMER_FORK_STEP"))];
  const Place place;
  Gate gate;
  g_gate = &gate;
  if (step.hold && step.hold->function == "xOpen") make_host_vfs_the_default();
  const Hold* hold = step.hold ? &*step.hold : nullptr;
  std::thread held([&] { step.held(place, hold); });
  if (hold != nullptr) {
    ASSERT_TRUE(gate.wait_arrived(1)) << "the thread never reached " << hold->function;
  } else {
    held.join();
  }
  EXPECT_EQ(fork_while_held(place, step.child), step.outcome);
  if (held.joinable()) held.join();
  g_gate = nullptr;
}

TEST(SqliteForkStep, AChildActsSoundlyOnWhatAForkAtEachStepLeftIt) {
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    SCOPED_TRACE(kSteps[i].where);
    const ::vesmer::testing::ChildResult one = ::vesmer::testing::run_child_test(
        "SqliteForkStep.DISABLED_One", {{"VESMER_FORK_STEP", std::to_string(i)}}, 120s);
    EXPECT_FALSE(one.stuck);
    EXPECT_TRUE(one.ok()) << one.out << one.err;
  }
}

}  // namespace
}  // namespace vesmer::sql
