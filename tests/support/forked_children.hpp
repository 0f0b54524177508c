// Waits for forked children, telling a stuck child (one that has not ended by a deadline, long
// past the fraction of a second a child's work takes even under the sanitizers on a busy
// machine) from one that ended badly. Stuck children are killed, so a test fails instead of
// hanging.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vesmer::testing {

struct ReapedChildren {
  std::size_t stuck = 0;  // still running at the deadline, then killed
  int failed = 0;         // ended other than by exit status 0
};

inline ReapedChildren reap_children(std::vector<pid_t> running, std::chrono::seconds bound) {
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
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return out;
}

}  // namespace vesmer::testing
