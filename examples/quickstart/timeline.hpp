// The order's path as the program sees it: named steps with the time since the order was
// placed, marked from any of the program's threads.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class Timeline {
 public:
  using Clock = std::chrono::steady_clock;

  // Marks `step` with `detail`; the first mark sets the start of the path.
  void mark(const std::string& step, const std::string& detail) {
    const std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (marks_.empty()) start_ = now;
    const double ms = std::chrono::duration<double, std::milli>(now - start_).count();
    marks_.push_back({step, detail, ms});
  }

  bool has(const std::string& step) const {
    const std::lock_guard lock(mutex_);
    for (const auto& m : marks_) {
      if (m.step == step) return true;
    }
    return false;
  }

  void print() const {
    const std::lock_guard lock(mutex_);
    for (const auto& m : marks_) {
      std::printf("  %+10.1f ms  %-16s %s\n", m.ms, m.step.c_str(), m.detail.c_str());
    }
  }

 private:
  struct Mark {
    std::string step;
    std::string detail;
    double ms;
  };
  mutable std::mutex mutex_;
  Clock::time_point start_;
  std::vector<Mark> marks_;
};
