// The process-wide state behind `logger`: the minimum level settled once at load, and the outputs
// records go to. Created when the library loads (no thread, file or connection then) and torn down
// last among the library's statics: the background writer is drained and joined at exit.
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "utils/logger/error_trace.hpp"
#include "utils/logger/line_format.hpp"
#include "utils/logger/outputs.hpp"
#include "utils/logger/spdlog_levels.hpp"
#include "utils/logger/stream_sink.hpp"
#include "vesmer/util/time.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::utils::logger {

namespace {

constexpr const char* kVariable = "VESMER_LOG_LEVEL";
constexpr const char* kLoadTimeName = "vesmer";

struct Settled {
  std::string min_level;
  Level threshold;  // nothing below it is written anywhere
};

Settled settle() {
  const char* value = std::getenv(kVariable);
  std::string level = value != nullptr ? value : "INFO";
  ::setenv(kVariable, level.c_str(), 1);
  // A name that is no level leaves the load-time output at INFO; building a Logger then fails.
  return {level, parse_level(level).value_or(Level::kInfo)};
}

const Settled& settled() {
  static const Settled s = settle();
  return s;
}

// Counts the flushes the background writer has carried out, so a caller can wait for the queue
// ahead of its own flush to be written. Receives no records (its level is off).
class FlushBarrier final : public spdlog::sinks::sink {
 public:
  FlushBarrier() { set_level(spdlog::level::off); }
  void log(const spdlog::details::log_msg&) override {}
  void flush() override {
    const std::lock_guard lock(mutex_);
    ++count_;
    done_.notify_all();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  std::uint64_t count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }
  void wait_beyond(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return count_ > count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t count_ = 0;
};

// Set once the state is destroyed at exit; later records go straight to standard error.
constinit std::atomic<bool> g_torn_down{false};

class State {
 public:
  State() {
    // The writer formats times in the library's local zone until this state is torn down, so
    // the zone database must be built first (statics are destroyed in reverse order).
    (void)utc_offset(system_clock().now());
    auto sink = std::make_shared<internal::StreamSink>(stderr, kLoadTimeName, settled().threshold,
                                                       internal::is_terminal(stderr), nullptr);
    auto out = std::make_shared<spdlog::logger>(kLoadTimeName, std::move(sink));
    out->set_level(spdlog::level::trace);
    current_.store(std::move(out));
  }

  ~State() {
    flush();
    g_torn_down.store(true);
    current_.store(nullptr);
    const std::lock_guard lock(mutex_);
    pool_.reset();  // the pool's destructor writes what is queued, then joins the writer
  }

  std::shared_ptr<spdlog::logger> current() const { return current_.load(); }

  internal::IdleProbe idle_probe() {
    const std::lock_guard lock(mutex_);
    start_writer();
    // Called only by the writer's own thread, while the pool exists.
    spdlog::details::thread_pool* pool = pool_.get();
    return [pool] { return pool->queue_size() == 0; };
  }

  void install(std::vector<spdlog::sink_ptr> sinks) {
    const std::lock_guard lock(mutex_);
    start_writer();
    sinks.push_back(barrier_);
    auto out = std::make_shared<spdlog::async_logger>(kLoadTimeName, sinks.begin(), sinks.end(),
                                                      pool_, spdlog::async_overflow_policy::block);
    out->set_level(spdlog::level::trace);
    current_.store(std::move(out));
  }

  void flush() {
    const auto out = current();
    if (!out) return;
    std::shared_ptr<FlushBarrier> barrier;
    {
      const std::lock_guard lock(mutex_);
      barrier = barrier_;
    }
    if (!barrier || !pool_running(*out)) {
      out->flush();
      return;
    }
    const auto before = barrier->count();
    out->flush();
    barrier->wait_beyond(before);
  }

 private:
  // REQUIRES: mutex_ held.
  void start_writer() {
    if (pool_) return;
    pool_ = std::make_shared<spdlog::details::thread_pool>(internal::kQueueCapacity, 1);
    barrier_ = std::make_shared<FlushBarrier>();
  }
  static bool pool_running(const spdlog::logger& out) {
    return dynamic_cast<const spdlog::async_logger*>(&out) != nullptr;
  }

  std::mutex mutex_;  // guards pool_ and barrier_, serialises installs
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<FlushBarrier> barrier_;
  std::atomic<std::shared_ptr<spdlog::logger>> current_;
};

State& state() {
  static State s;
  return s;
}

// The variable is read and written back, and the standard-error output set up, when the library
// loads, whether or not anything logs during start-up.
[[maybe_unused]] const bool kReadyAtLoad = (settled(), state(), true);

void write_after_teardown(Level level, std::string_view text, const std::source_location& where) {
  internal::LineFormatter line(kLoadTimeName, false);
  spdlog::details::log_msg msg(
      spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
      kLoadTimeName, internal::to_spdlog(level), spdlog::string_view_t(text.data(), text.size()));
  spdlog::memory_buf_t buffer;
  line.format(msg, buffer);
  std::fwrite(buffer.data(), 1, buffer.size(), stderr);
}

}  // namespace

const std::string& min_level() { return settled().min_level; }

namespace detail {

bool enabled(Level level) noexcept { return level >= settled().threshold; }

void write(Level level, std::string_view text, const std::source_location& where, bool with_trace) {
  std::string with_error;
  if (with_trace) {
    const std::string trace = internal::current_error_trace();
    if (!trace.empty()) {
      with_error.reserve(text.size() + 1 + trace.size());
      with_error.append(text).append("\n").append(trace);
      text = with_error;
    }
  }
  if (g_torn_down.load(std::memory_order_relaxed)) {
    write_after_teardown(level, text, where);
    return;
  }
  const auto out = state().current();
  if (!out) {
    write_after_teardown(level, text, where);
    return;
  }
  out->log(
      spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
      internal::to_spdlog(level), spdlog::string_view_t(text.data(), text.size()));
}

}  // namespace detail

namespace internal {

IdleProbe writer_idle_probe() { return state().idle_probe(); }

void install(std::vector<spdlog::sink_ptr> sinks) { state().install(std::move(sinks)); }

void flush_outputs() { state().flush(); }

}  // namespace internal

}  // namespace vesmer::utils::logger
