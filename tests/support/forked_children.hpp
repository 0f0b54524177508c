// Waits for forked children, telling a stuck child (one that has not ended by a bound) from one
// that ended badly. A stuck child is shown on standard error, where each of its threads waits and
// their backtraces, then killed: a test fails on a hang, saying where it hangs, instead of hanging.
//
// The bound tells a hang from a slow machine, so it lies far past the slowest child seen. Under
// the sanitizers a child that leaves by exit() runs the leak checker, which stops the child and
// scans all the memory it inherited: up to a second on a quiet machine, 17 s on 8 cores loaded
// some 50 deep; a child that leaves by _exit takes milliseconds, 2 s so loaded.
//
// What a hang under the sanitizers may be: GCC 12's address sanitizer takes no lock of its
// allocator around fork, so a child forked while another thread of the parent held one waits
// forever once it needs it, as the exit-time leak check always does. Its backtrace then ends in
// __sanitizer::Mutex::Lock under the allocator (ForceLock, LockAllocator), not in the code under
// test; the parent's threads should not allocate while it forks. Where a test must fork beside a
// thread that allocates, a busy machine makes such a hang likely enough to be seen (the thread is
// preempted while it holds the lock): the reaper tells these children apart by their backtraces
// (`stuck_in_sanitizer`), and run_in_forked_child forks again in their place.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesmer::testing {

// The bound for a child whose own work takes at most a few seconds under the sanitizers.
inline constexpr std::chrono::seconds kForkedChildBound(120);

struct ReapedChildren {
  std::size_t stuck = 0;  // still running at the bound, then killed
  // Of those, the ones a thread of which waited on a lock of the sanitizer's runtime: a lock the
  // child inherited held, which no code under test takes.
  std::size_t stuck_in_sanitizer = 0;
  int failed = 0;  // ended other than by exit status 0
};

namespace forked_children_detail {

inline std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The fields of /proc/<pid>/stat after the command name, which may hold spaces and parentheses:
// the state first, then the parent's process id.
inline std::istringstream stat_fields(const std::filesystem::path& stat) {
  const std::string line = first_line(stat);
  const std::size_t end_of_name = line.rfind(')');
  return std::istringstream(end_of_name == std::string::npos ? "" : line.substr(end_of_name + 1));
}

// The processes whose parent is `pid`: the leak checker's tracer of a child in its exit-time
// check is one, and its backtrace shows whether the check is scanning or waiting.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream fields = stat_fields(entry.path() / "stat");
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == pid) out.push_back(std::stoi(name));
  }
  return out;
}

// A line per thread of `pid`: its name, its state and the kernel function it sleeps in, which
// can be read even where no debugger may attach.
inline void print_threads(pid_t pid) {
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    char state = '?';
    stat_fields(task.path() / "stat") >> state;
    std::fprintf(stderr, "  process %d thread %s (%s): state %c, in %s\n", pid,
                 task.path().filename().c_str(), first_line(task.path() / "comm").c_str(), state,
                 first_line(task.path() / "wchan").c_str());
  }
}

// The backtraces of every thread of `pid`, by gdb when it is installed, within a bound of their
// own; shown on standard error (which is not where a test's child reports its results) and
// returned, "" when there are none.
inline std::string print_backtraces(pid_t pid) {
  const std::string command = "command -v gdb >/dev/null && timeout 60 gdb -batch -nx -p " +
                              std::to_string(pid) + " -ex 'thread apply all bt' </dev/null 2>&1";
  std::fflush(nullptr);
  std::string out;
  FILE* gdb = ::popen(command.c_str(), "r");
  if (gdb != nullptr) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, gdb)) > 0;) out.append(chunk, n);
    if (::pclose(gdb) != 0) out.clear();
  }
  if (out.empty()) {
    std::fprintf(stderr, "  (no backtraces of process %d: gdb is missing or could not attach)\n",
                 pid);
  } else {
    std::fputs(out.c_str(), stderr);
  }
  return out;
}

// Whether one of the threads in gdb's backtraces waits on a lock of the sanitizer's runtime: its
// innermost frame is the runtime's and a frame under it takes one of the runtime's locks
// (Mutex::Lock, StaticSpinMutex::LockSlow, ...). No code under test calls the runtime for a lock,
// so such a lock was held at the fork by another thread of the parent.
inline bool waits_on_sanitizer_lock(const std::string& backtraces) {
  constexpr std::array<std::string_view, 3> kLocks = {"__sanitizer::Mutex::Lock",
                                                      "__sanitizer::Mutex::ReadLock",
                                                      "__sanitizer::StaticSpinMutex::LockSlow"};
  std::istringstream in(backtraces);
  bool innermost_in_runtime = false;  // of the thread whose frames are being read
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Thread ")) innermost_in_runtime = false;
    if (!line.starts_with('#')) continue;
    if (line.starts_with("#0 ")) {
      // "#0  0x... in __sanitizer::FutexWait (...) at ..." or "#0  __sanitizer::Mutex::Lock (...)"
      const std::size_t in_at = line.find(" in ");
      const std::size_t function =
          line.find_first_not_of(' ', in_at == std::string::npos ? 2 : in_at + 4);
      innermost_in_runtime = function != std::string::npos &&
                             std::string_view(line).substr(function).starts_with("__sanitizer::");
    }
    if (innermost_in_runtime && std::ranges::any_of(kLocks, [&](std::string_view lock) {
          return line.find(lock) != std::string::npos;
        })) {
      return true;
    }
  }
  return false;
}

// Shows a stuck child and any process it forked (the leak checker's tracer); returns whether the
// child waits on a lock of the sanitizer's runtime.
inline bool show_stuck(pid_t pid, std::chrono::seconds bound) {
  std::vector<pid_t> processes = {pid};
  for (const pid_t child : children_of(pid)) processes.push_back(child);
  std::fprintf(stderr, "forked child %d still running after %lld s, then killed; its threads:\n",
               pid, static_cast<long long>(bound.count()));
  for (const pid_t process : processes) print_threads(process);
  const bool in_sanitizer = waits_on_sanitizer_lock(print_backtraces(pid));
  for (std::size_t i = 1; i < processes.size(); ++i) print_backtraces(processes[i]);
  if (in_sanitizer) {
    std::fprintf(stderr,
                 "forked child %d waits on a lock of the sanitizer's runtime that it inherited "
                 "held: the runtime's, not the code under test's\n",
                 pid);
  }
  return in_sanitizer;
}

}  // namespace forked_children_detail

inline ReapedChildren reap_children(std::vector<pid_t> running,
                                    std::chrono::seconds bound = kForkedChildBound) {
  ReapedChildren out;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(running, [&](pid_t pid) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) != pid) return false;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++out.failed;
      return true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  out.stuck = running.size();
  for (const pid_t pid : running) {
    if (forked_children_detail::show_stuck(pid, bound)) ++out.stuck_in_sanitizer;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return out;
}

}  // namespace vesmer::testing
