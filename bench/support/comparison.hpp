// The one way a benchmark program runs and reports: sides grouped by what they compare, each
// side run once per repetition (5 unless --benchmark_repetitions=N says otherwise), the sides of
// a group in their declared order on even repetitions and in reverse order on odd ones (A B,
// B A, A B, ...) so that neither always runs first on a warmer machine, and at the end the median
// of every side and the ratio of the medians of each named pair (measured / reference) with the
// range of the per-repetition ratios (results.hpp).
//
// Example:
//   int main(int argc, char** argv) {
//     vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::real);
//     bench.group("round_trip", [](auto* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); })
//         .side("facade", round_trip_facade)
//         .side("reference", round_trip_reference)
//         .compare("facade", "reference", "<= 1.1");
//     return bench.run();
//   }
//
// A side timed outside Google Benchmark (DuckDB inside node reports its own milliseconds) is a
// side like the others through external_side(), which runs once per repetition in its turn; a
// side whose time arrives some other way goes in through add(). Everything runs on the main
// thread. The benchmarks must not be registered with BENCHMARK() as well: those would run once,
// ahead of all others.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/results.hpp"

namespace vesmer::bench {

// The time a side is judged by. CPU time suits sides whose work is all on the calling thread (the
// machines these run on are shared); real time suits those that wait on a server or hand work to
// other threads. Manual-time and external sides always give real time: keep them in programs that
// compare real time.
enum class Timing { real, cpu };

constexpr int kDefaultRepetitions = 5;

// Calls `sides` in their order when `repetition` is even and in reverse order when it is odd: for
// a program that times several sides inside one benchmark body.
inline void in_alternating_order(std::size_t repetition,
                                 const std::vector<std::function<void()>>& sides) {
  if (repetition % 2 == 0) {
    for (const auto& side : sides) side();
  } else {
    for (auto it = sides.rbegin(); it != sides.rend(); ++it) (*it)();
  }
}

class Comparison {
 public:
  using Body = std::function<void(benchmark::State&)>;
  using Configure = std::function<void(benchmark::internal::Benchmark*)>;

  // Sides that are compared with one another; each is run as "<group>/<side>".
  class Group {
   public:
    // A side timed by Google Benchmark; `configure` is applied after the group's.
    Group& side(std::string name, Body body, Configure configure = {}) {
      sides_.push_back({std::move(name), std::move(body), std::move(configure)});
      return *this;
    }
    // A side timed elsewhere: `seconds` does one run of it and returns its time, measured by
    // whoever ran it; an exception marks the repetition failed with its message. It runs with
    // manual time and one iteration, so its group's configure must not ask for UseRealTime
    // (Google Benchmark refuses both; a program comparing real time gets it from every side).
    Group& external_side(std::string name, std::function<double()> seconds) {
      return side(
          std::move(name),
          [seconds = std::move(seconds)](benchmark::State& state) {
            for (auto _ : state) state.SetIterationTime(seconds());
          },
          [](benchmark::internal::Benchmark* b) { b->UseManualTime()->Iterations(1); });
    }
    // Print the ratio of side `measured` to side `reference`, both of this group.
    Group& compare(const std::string& measured, const std::string& reference,
                   std::string target = {}) {
      owner_.compare(name_ + "/" + measured, name_ + "/" + reference, std::move(target));
      return *this;
    }

   private:
    friend class Comparison;
    struct Side {
      std::string name;
      Body body;
      Configure configure;
    };
    Group(Comparison& owner, std::string name, Configure configure)
        : owner_(owner), name_(std::move(name)), configure_(std::move(configure)) {}

    Comparison& owner_;
    std::string name_;
    Configure configure_;
    std::vector<Side> sides_;
  };

  // Takes --benchmark_repetitions=N off the command line (this class repeats the sides itself)
  // and hands the rest to Google Benchmark; exits with status 1 on an argument neither knows, or
  // on --benchmark_enable_random_interleaving, which would undo the alternating order.
  Comparison(int argc, char** argv, Timing timing) : timing_(timing) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
      const std::string_view a = argv[i];
      if (i > 0 && a.starts_with("--benchmark_enable_random_interleaving")) {
        std::fprintf(stderr, "%s: sides run in alternating order; random interleaving is off\n",
                     argv[0]);
        std::exit(1);
      }
      if (i > 0 && a.starts_with("--benchmark_repetitions=")) {
        repetitions_ = std::atoi(argv[i] + std::string_view("--benchmark_repetitions=").size());
        if (repetitions_ < 1) {
          std::fprintf(stderr, "%s: --benchmark_repetitions must be at least 1\n", argv[0]);
          std::exit(1);
        }
        continue;
      }
      args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) std::exit(1);
  }
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // A new group; `configure` is applied to each of its sides (unit, iterations, real or manual
  // time, arguments).
  Group& group(std::string name, Configure configure = {}) {
    groups_.push_back(
        std::unique_ptr<Group>(new Group(*this, std::move(name), std::move(configure))));
    return *groups_.back();
  }

  // Print the ratio of side `measured` to side `reference` ("<group>/<side>" each). Sides with
  // arguments are paired argument by argument ("<group>/<side>/<args>").
  void compare(std::string measured, std::string reference, std::string target = {}) {
    pairs_.push_back({std::move(measured), std::move(reference), std::move(target)});
  }

  // One repetition's time of a side timed outside Google Benchmark, in seconds (NaN: failed).
  void add(const std::string& side, double seconds) { results_.add(side, seconds); }

  // Everything this class prints goes to standard error instead of standard output: for a
  // program whose standard output is part of what it measures.
  void report_on_stderr() { out_ = stderr; }

  int repetitions() const { return repetitions_; }
  // The repetition running now, counted from 0.
  int repetition() const { return current_; }

  // Registers every side once per repetition in alternating order, runs those the filter
  // selects, prints the summary. Returns 1 when a repetition failed, else 0.
  int run() {
    for (int rep = 0; rep < repetitions_; ++rep) {
      for (const auto& g : groups_) {
        const auto register_side = [&](const Group::Side& s) {
          auto* b = benchmark::RegisterBenchmark((g->name_ + "/" + s.name).c_str(),
                                                 [this, rep, body = s.body](benchmark::State& st) {
                                                   current_ = rep;
                                                   try {
                                                     body(st);
                                                   } catch (const std::exception& e) {
                                                     st.SkipWithError(e.what());
                                                   }
                                                 });
          if (g->configure_) g->configure_(b);
          if (s.configure) s.configure(b);
        };
        if (rep % 2 == 0) {
          for (const auto& s : g->sides_) register_side(s);
        } else {
          for (auto it = g->sides_.rbegin(); it != g->sides_.rend(); ++it) register_side(*it);
        }
      }
    }
    Reporter reporter(results_, timing_, failed_);
    if (out_ == stderr) {
      reporter.SetOutputStream(&std::cerr);
      reporter.SetErrorStream(&std::cerr);
    }
    const double load_before = load_average();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double load_after = load_average();
    std::cout.flush();
    const std::string what = std::to_string(repetitions_) + " per side, " +
                             (timing_ == Timing::cpu ? "CPU" : "real") +
                             " time per iteration, sides in alternating order";
    results_.print(out_, what, pairs_);
    // Other work on a shared machine moves every figure: print the load beside them.
    std::fprintf(out_, "\nLoad average (1 min): %.2f before, %.2f after, on %u cores\n",
                 load_before, load_after, std::thread::hardware_concurrency());
    std::fflush(out_);
    benchmark::Shutdown();
    return failed_ ? 1 : 0;
  }

 private:
  // Google Benchmark's console table, plus every repetition's time into the results.
  class Reporter : public benchmark::ConsoleReporter {
   public:
    Reporter(Results& results, Timing timing, bool& failed)
        : results_(results), timing_(timing), failed_(failed) {}

    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration) continue;
        std::string side = run.run_name.function_name;
        if (!run.run_name.args.empty()) side += "/" + run.run_name.args;
        const double n = run.iterations > 0 ? static_cast<double>(run.iterations) : 1.0;
        const bool cpu = timing_ == Timing::cpu && run.run_name.time_type != "manual_time";
        double seconds = (cpu ? run.cpu_accumulated_time : run.real_accumulated_time) / n;
        if (run.error_occurred) {
          seconds = std::nan("");
          failed_ = true;
        }
        results_.add(side, seconds);
      }
    }

   private:
    Results& results_;
    Timing timing_;
    bool& failed_;
  };

  static double load_average() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : std::nan("");
  }

  Timing timing_;
  int repetitions_ = kDefaultRepetitions;
  int current_ = 0;
  bool failed_ = false;
  std::FILE* out_ = stdout;
  std::vector<std::unique_ptr<Group>> groups_;
  std::vector<Results::Pair> pairs_;
  Results results_;
};

}  // namespace vesmer::bench
