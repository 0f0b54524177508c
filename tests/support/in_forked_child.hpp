// Runs a piece of a test in a forked child and tells how the child ended: for what a child does
// with the objects it inherited (destroying a parent's connection, say), whose effect the parent
// then checks.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "support/forked_children.hpp"

namespace vesmer::testing {

// Forks; the child runs `body` and leaves with _exit (no exit handlers, no destructor beyond
// those `body` runs), status 1 when `body` threw (its message on standard error). Returns "" when
// the child ended well within `bound`, otherwise why not (a stuck child is shown on standard
// error before it is killed: see reap_children). A child stuck on a lock of the sanitizer's
// runtime that it inherited held, which says nothing of the code under test, is replaced by a new
// fork running `body` again, a few times at most.
inline std::string run_in_forked_child(const std::function<void()>& body,
                                       std::chrono::seconds bound = kForkedChildBound) {
  constexpr int kForksInPlaceOfStuck = 3;
  for (int fork = 0;; ++fork) {
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
      int status = 0;
      try {
        body();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "forked child: %s\n", e.what());
        status = 1;
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    const ReapedChildren reaped = reap_children({pid}, bound);
    if (reaped.stuck_in_sanitizer != 0 && fork < kForksInPlaceOfStuck) {
      std::fprintf(stderr, "forking again in place of child %d\n", pid);
      continue;
    }
    if (reaped.stuck != 0) {
      return "the child was still running after " + std::to_string(bound.count()) + " s" +
             (reaped.stuck_in_sanitizer != 0 ? ", on a lock of the sanitizer's runtime" : "");
    }
    return reaped.failed != 0 ? "the child ended badly (see its standard error)" : "";
  }
}

}  // namespace vesmer::testing
