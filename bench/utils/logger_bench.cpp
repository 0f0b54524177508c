// Records per second through the process-wide `logger` with a `Logger` writing per-level files
// (and its console output, sent to /dev/null here), next to spdlog's own asynchronous file logger
// writing the same line layout, in the same run. Each iteration queues a batch and waits until the
// writer has written all of it, so the figure is the sustained rate, not the enqueue rate.
// Benchmark output goes to standard error, since standard output is the Logger's console.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "utils/logger/outputs.hpp"
#include "vesmer/utils/logger.hpp"

namespace {

namespace fs = std::filesystem;
using vesmer::utils::logger::logger;

constexpr int kBatch = 100000;
const char* const kPattern = "[%Y-%m-%dT%H:%M:%S.%f%z] [%P] [%l] [%s] [%#] [bench] %v";

fs::path bench_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "vesmer-logbench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

// Lets the reference wait until its writer has caught up, as flush_outputs does for ours.
class Barrier final : public spdlog::sinks::sink {
 public:
  Barrier() { set_level(spdlog::level::off); }
  void log(const spdlog::details::log_msg&) override {}
  void flush() override {
    const std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
  void flush_and_wait(spdlog::logger& out) {
    std::unique_lock lock(mutex_);
    const auto target = count_ + 1;
    lock.unlock();
    out.flush();
    lock.lock();
    cv_.wait(lock, [&] { return count_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t count_ = 0;
};

void BM_VesmerLogger(benchmark::State& state) {
  vesmer::utils::logger::Logger log(
      "bench", {.log_dir = (bench_dir() / "vesmer").string(), .monitor_type = std::nullopt});
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) logger.info("order {} filled at {}", ++n, 10.5);
    vesmer::utils::logger::internal::flush_outputs();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void run_spdlog(benchmark::State& state, bool with_console) {
  auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
  auto barrier = std::make_shared<Barrier>();
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::basic_file_sink_mt>(
      (bench_dir() / (with_console ? "spdlog2.info.log" : "spdlog.info.log")).string())};
  if (with_console) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  sinks.push_back(barrier);
  auto out = std::make_shared<spdlog::async_logger>("bench", sinks.begin(), sinks.end(), pool,
                                                    spdlog::async_overflow_policy::block);
  out->set_pattern(kPattern);
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
      out->log(spdlog::source_loc{__FILE__, __LINE__, ""}, spdlog::level::info,
               "order {} filled at {}", ++n, 10.5);
    }
    barrier->flush_and_wait(*out);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SpdlogAsyncFile(benchmark::State& state) { run_spdlog(state, false); }
void BM_SpdlogAsyncFileAndConsole(benchmark::State& state) { run_spdlog(state, true); }

BENCHMARK(BM_SpdlogAsyncFile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpdlogAsyncFileAndConsole)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VesmerLogger)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per batch so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  double time_of(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // The Logger's console is standard output: send it to /dev/null, report on standard error.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  std::fflush(stdout);
  ::dup2(null_fd, 1);
  ::close(null_fd);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double ours = reporter.time_of("BM_VesmerLogger/manual_time");
  const double file = reporter.time_of("BM_SpdlogAsyncFile/manual_time");
  const double both = reporter.time_of("BM_SpdlogAsyncFileAndConsole/manual_time");
  if (ours > 0 && file > 0 && both > 0) {
    std::cerr << "cost per record, logger with Logger / spdlog async file logger: " << ours / file
              << " (goal <= 1.5)\n"
              << "cost per record, logger with Logger / spdlog async file + console: "
              << ours / both << "\n";
  }
  benchmark::Shutdown();
  fs::remove_all(bench_dir());
  return 0;
}
