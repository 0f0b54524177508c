// Console output plus the fastest real time of every run, so that a benchmark program can print
// the ratio of each "<pair>/<side>" run (the library's side: "facade", "codec", ...) to its
// "<pair>/reference" run, and to any "<pair>/reference_<variant>" run, of the same process. With
// --benchmark_repetitions the fastest repetition stands for each side: on a shared machine the
// minimum is the figure least disturbed by other load.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vesmer::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto [it, fresh] = times_.emplace(run.benchmark_name(), run.GetAdjustedRealTime());
      if (!fresh) it->second = std::min(it->second, run.GetAdjustedRealTime());
    }
  }

  void print_ratios(const std::string& side, const char* target) const {
    std::printf("\n%s time / reference time (target: %s)\n", side.c_str(), target);
    const std::string suffix = "/" + side;
    for (const auto& [name, facade] : times_) {
      const auto at = name.find(suffix);
      if (at == std::string::npos) continue;
      // "<pair>/reference" and any "<pair>/reference_<variant>" run beside it.
      const std::string pair = name.substr(0, at);
      const std::string rest = name.substr(at + suffix.size());
      for (const auto& [other, reference] : times_) {
        if (!other.starts_with(pair + "/reference") || !other.ends_with(rest) || reference <= 0) {
          continue;
        }
        const std::string variant =
            other.substr(pair.size() + 10, other.size() - pair.size() - 10 - rest.size());
        std::printf("  %-40s %.3f\n", (pair + variant).c_str(), facade / reference);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

inline int run_with_ratios(int argc, char** argv, const char* target,
                           const std::string& side = "facade") {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(side, target);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vesmer::bench
