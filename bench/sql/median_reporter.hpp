// A console reporter that keeps the real time of every repetition of each benchmark, keyed by
// the name the benchmark was registered under (statistics rows such as "_mean" or "_median"
// are left out, so they never stand in for a measured run), and gives their median.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesmer::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        times_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median real time per iteration of `name`'s repetitions, in the benchmark's unit.
  std::optional<double> median(const std::string& name) const {
    const auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return std::nullopt;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }
  std::size_t repetitions(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second.size();
  }

  // "  ours: 12.3 vs 11.0 -> 1.12x (median of 3)" when both ran.
  void print_ratio(std::ostream& out, const std::string& ours, const std::string& reference) const {
    const auto a = median(ours);
    const auto b = median(reference);
    if (!a || !b) return;
    out << "  " << ours << ": " << *a << " vs " << *b << " (" << reference << ") -> " << *a / *b
        << "x (medians of " << std::min(repetitions(ours), repetitions(reference)) << ")\n";
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace vesmer::bench
