// Records per second through the process-wide `logger` with a `Logger`, next to spdlog's own
// asynchronous logger, in the same run and with the same outputs on both sides: a file and the
// console (standard output, sent to /dev/null here), the same line layout, one writer thread and
// a queue of 8192 records. The Logger also holds the warning and error files of its default
// minimum level; the INFO records measured pass their filters without being written there. Each
// iteration queues a batch and waits until the writer has written all of it, so the figure is the
// sustained rate, not the enqueue rate; its time is taken by hand around the batch (manual time).
// Both sides write into the program's private temporary folder. Benchmark output goes to
// standard error, since standard output is the console.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/comparison.hpp"
#include "support/temp_dir.hpp"
#include "utils/logger/outputs.hpp"
#include "vesmer/utils/logger.hpp"

namespace {

namespace fs = std::filesystem;
using vesmer::utils::logger::logger;

constexpr int kBatch = 100000;
const char* const kPattern = "[%Y-%m-%dT%H:%M:%S.%f%z] [%*] [%l] [%s] [%#] [bench] %v";

const fs::path& bench_dir() { return vesmer::bench::private_temp_dir("logger_bench").path(); }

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

// Standard output for the reference, flushed when the batch is done rather than after every line
// as spdlog's stdout sinks do: the Logger's console also flushes only when its queue runs empty,
// so both sides make about the same number of writes.
class BufferedStdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  void flush_() override { std::fflush(stdout); }
};

// The process id for the reference's lines, taken once: spdlog's own "%P" asks the kernel for it
// on every line of every sink, which the library's line layout does not.
class CachedPid final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    dest.append(pid_.data(), pid_.data() + pid_.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<CachedPid>(*this);
  }

 private:
  std::string pid_ = std::to_string(::getpid());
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

void BM_SpdlogAsyncFileAndConsole(benchmark::State& state) {
  auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
  auto barrier = std::make_shared<Barrier>();
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::basic_file_sink_mt>(
                                          (bench_dir() / "spdlog.info.log").string()),
                                      std::make_shared<BufferedStdoutSink>(), barrier};
  auto out = std::make_shared<spdlog::async_logger>("bench", sinks.begin(), sinks.end(), pool,
                                                    spdlog::async_overflow_policy::block);
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<CachedPid>('*').set_pattern(kPattern);
  out->set_formatter(std::move(formatter));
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

}  // namespace

int main(int argc, char** argv) {
  vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::real);
  bench_dir();  // made before standard output goes away, so an error about it can still be read
  // The Logger's console is standard output: send it to /dev/null, report on standard error.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  std::fflush(stdout);
  ::dup2(null_fd, 1);
  ::close(null_fd);
  bench.report_on_stderr();
  bench
      .group("file_and_console",
             [](benchmark::internal::Benchmark* b) {
               b->UseManualTime()->Unit(benchmark::kMillisecond);
             })
      .side("logger", BM_VesmerLogger)
      .side("spdlog_async", BM_SpdlogAsyncFileAndConsole)
      .compare("logger", "spdlog_async", "<= 1.5");
  return bench.run();
}
