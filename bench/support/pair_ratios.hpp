// Console output plus one time per benchmark, then the ratio of each named pair
// ("<measured> / <reference> = r") at the end of the program. CPU time suits programs whose
// work is all in this process (the machines they run on are often shared); real time suits
// those that wait on something else.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesmer::bench {

enum class Timing { real, cpu };

class PairRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit PairRatioReporter(Timing timing) : timing_(timing) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      times_[r.benchmark_name()] =
          timing_ == Timing::cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Absent when either side did not run (a filter left it out) or the reference took no time.
  std::optional<double> ratio(const std::string& measured, const std::string& reference) const {
    const auto a = times_.find(measured);
    const auto b = times_.find(reference);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return std::nullopt;
    return a->second / b->second;
  }

  void print_ratios(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    for (const auto& [measured, reference] : pairs) {
      if (const auto r = ratio(measured, reference)) {
        std::printf("%s / %s = %.3f\n", measured.c_str(), reference.c_str(), *r);
      }
    }
  }

 private:
  Timing timing_;
  std::map<std::string, double> times_;
};

// The whole main of a program that only prints its pairs' ratios.
inline int run_with_pair_ratios(int argc, char** argv, Timing timing,
                                const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PairRatioReporter reporter(timing);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vesmer::bench
