// Runs one disabled test of the current test binary in a child process with its own environment.
// For behaviour the library settles once per process (the local zone, the minimum log level), and
// for cases that may hang (forks, exit), which are given a bound: a child still running at the
// bound is killed and reported stuck, so the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"

extern char** environ;

namespace vesmer::testing {

struct ChildResult {
  std::string out;
  std::string err;
  int status = -1;
  bool stuck = false;  // still running at the bound, then killed
  bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs `test` (e.g. "TimeChild.DISABLED_Run") of this binary. `env` sets (a value) or removes
// (nullopt) variables of the parent's environment. Without a `bound` it waits for the child
// however long it takes.
inline ChildResult run_child_test(const std::string& test,
                                  const std::map<std::string, std::optional<std::string>>& env,
                                  std::optional<std::chrono::seconds> bound = std::nullopt) {
  namespace fs = std::filesystem;
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) entries.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string pattern = (fs::temp_directory_path() / "vesmer-child-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path out = dir / "stdout";
  const fs::path err = dir / "stderr";
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ChildResult child;
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn: " << rc;
  } else {
    if (bound) {
      const auto deadline = std::chrono::steady_clock::now() + *bound;
      while (::waitpid(pid, &child.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          child.stuck = true;
          ::kill(pid, SIGKILL);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!bound || child.stuck) ::waitpid(pid, &child.status, 0);
    child.out = read_whole_file(out);
    child.err = read_whole_file(err);
  }
  fs::remove_all(dir);
  return child;
}

}  // namespace vesmer::testing
