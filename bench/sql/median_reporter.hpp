// A console reporter that keeps the real and CPU time of every repetition of each benchmark,
// keyed by the name the benchmark was registered under (statistics rows such as "_mean" or
// "_median" are left out, so they never stand in for a measured run), and gives their medians.
// with_interleaving() turns on Google Benchmark's random interleaving of repetitions, so that a
// drifting server load falls on both sides of a comparison alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmer::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        times_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
        cpu_times_[r.run_name.function_name].push_back(r.GetAdjustedCPUTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median real (or CPU) time per iteration of `name`'s repetitions, in its unit.
  std::optional<double> median(const std::string& name, bool cpu = false) const {
    const auto& times = cpu ? cpu_times_ : times_;
    const auto it = times.find(name);
    if (it == times.end() || it->second.empty()) return std::nullopt;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }
  std::size_t repetitions(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second.size();
  }

  // "  ours: 12.3 vs 11.0 (reference) -> 1.12x, CPU 4.1 vs 3.9 (medians of 3)" when both ran.
  void print_ratio(std::ostream& out, const std::string& ours, const std::string& reference) const {
    const auto a = median(ours);
    const auto b = median(reference);
    if (!a || !b) return;
    out << "  " << ours << ": " << *a << " vs " << *b << " (" << reference << ") -> " << *a / *b
        << "x, CPU " << *median(ours, true) << " vs " << *median(reference, true) << " (medians of "
        << std::min(repetitions(ours), repetitions(reference)) << ")\n";
  }

  // argv with --benchmark_enable_random_interleaving=true added unless the caller set it.
  static std::vector<char*> with_interleaving(int argc, char** argv) {
    static char flag[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i) {
      given |= std::string_view(argv[i]).starts_with("--benchmark_enable_random_interleaving");
    }
    if (!given) args.push_back(flag);
    return args;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> cpu_times_;
};

}  // namespace vesmer::bench
