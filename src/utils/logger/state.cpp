// The process-wide state behind `logger`: the minimum level settled once at load, and the outputs
// records go to. Created when the library loads (no thread, file or connection then) and torn down
// last among the library's statics: the background writer is drained and joined at exit, by the
// exiting thread. A forked child takes over the outputs it inherited (see `adopt_in_child`).
#include <pthread.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/keep_until_exit.hpp"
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

// Never destroyed: a record after teardown at exit still reads the threshold.
const Settled& settled() {
  static const Settled* const s = new Settled(settle());
  return *s;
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

// Records under way (low bits) and whether the state is torn down at exit (top bit). A record
// counts itself before it looks at the state, so teardown can wait for those under way and never
// destroys the writer while a thread still hands it a record; later records go straight to
// standard error.
constexpr std::uint32_t kTornDown = 1u << 31;
constinit std::atomic<std::uint32_t> g_gate{0};

// Forks under way (between the prepare handler and the parent's), and the process the state
// belongs to. Together they let a record logged in a forked child before the library's child
// handler has run (by a host's own child handler, registered earlier) take the child's state
// over first.
constinit std::atomic<int> g_forks{0};
constinit std::atomic<pid_t> g_owner{0};

// Admits a record unless the state is torn down, counting it while it is under way.
class Admission {
 public:
  Admission() : open_((g_gate.fetch_add(1) & kTornDown) == 0) {
    if (!open_) g_gate.fetch_sub(1);
  }
  ~Admission() {
    if (open_) g_gate.fetch_sub(1);
  }
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  bool open() const { return open_; }

 private:
  const bool open_;
};

void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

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
    current_ = std::move(out);
    g_owner.store(::getpid());
    ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
  }

  // At exit: later records go to standard error; those under way are queued; then this thread
  // writes out the queue, closes the files and joins the writer.
  ~State() {
    g_gate.fetch_or(kTornDown);
    while ((g_gate.load() & ~kTornDown) != 0) std::this_thread::yield();
    flush();
    current_.reset();
    barrier_.reset();
    pool_.reset();  // the pool's destructor writes what is queued, then joins the writer
  }

  std::shared_ptr<spdlog::logger> current() {
    const std::lock_guard lock(mutex_);
    return current_;
  }

  internal::IdleProbe idle_probe() {
    const std::lock_guard lock(mutex_);
    start_writer();
    // Called only by the writer's own thread, while the pool exists (a forked child's outputs
    // drop it).
    spdlog::details::thread_pool* pool = pool_.get();
    return [pool] { return pool->queue_size() == 0; };
  }

  void install(std::vector<spdlog::sink_ptr> sinks) {
    std::shared_ptr<spdlog::logger> out;
    {
      const std::lock_guard lock(mutex_);
      start_writer();
      sinks.push_back(barrier_);
      out = std::make_shared<spdlog::async_logger>(kLoadTimeName, sinks.begin(), sinks.end(), pool_,
                                                   spdlog::async_overflow_policy::block);
      out->set_level(spdlog::level::trace);
      current_.swap(out);  // the replaced logger is let go of outside the lock
    }
  }

  void flush() {
    std::shared_ptr<spdlog::logger> out;
    std::shared_ptr<FlushBarrier> barrier;
    {
      const std::lock_guard lock(mutex_);
      out = current_;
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

  // In a forked child, before it logs: nothing was held across the fork, so the locks are made
  // anew and the outputs dropped what they had buffered (the parent's records, which the parent
  // writes). The child has no writer: it writes its records itself, to the outputs it
  // inherited, until it installs outputs of its own (which start a writer of its own). What the
  // parent's writer had queued stays with the parent. `in_flight` is 1 when a record being
  // logged comes here, as that record counts itself under way.
  void adopt_in_child(std::uint32_t in_flight) {
    internal::renew_in_child(mutex_);
    internal::Output::adopt_all_in_child();
    if (pool_) {
      std::vector<spdlog::sink_ptr> outputs;
      for (const auto& sink : current_->sinks()) {
        if (sink != barrier_) outputs.push_back(sink);
      }
      // The parent's writer (its thread stayed in the parent), flush barrier and the logger
      // feeding them, with the records still queued: destroying them would wait for a thread and
      // for waiters this process does not have.
      util::keep_until_exit(std::move(pool_));
      util::keep_until_exit(std::move(barrier_));
      util::keep_until_exit(current_);
      auto out = std::make_shared<spdlog::logger>(kLoadTimeName, outputs.begin(), outputs.end());
      out->set_level(spdlog::level::trace);
      current_ = std::move(out);
    }
    g_gate.store(in_flight);  // the parent's records under way are not this process's
    g_forks.store(0);
    g_owner.store(::getpid());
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

  // Guards every member and serialises installs; held only for a copy or a swap. The current
  // logger sits behind it rather than in an atomic shared_ptr, whose internal lock a forked
  // child could not make anew.
  std::mutex mutex_;
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<FlushBarrier> barrier_;
  std::shared_ptr<spdlog::logger> current_;
};

State& state() {
  static State s;
  return s;
}

// Takes the state over when this is a forked child that has not done so yet.
void adopt_if_forked(std::uint32_t in_flight) {
  if (g_owner.load() != ::getpid()) state().adopt_in_child(in_flight);
}

// The fork handlers hold nothing; after the state is torn down at exit there is nothing to adopt.
void before_fork() { g_forks.fetch_add(1); }
void after_fork_in_parent() { g_forks.fetch_sub(1); }
void after_fork_in_child() {
  if ((g_gate.load() & kTornDown) == 0) adopt_if_forked(0);
}

// The variable is read and written back, and the standard-error output set up, when the library
// loads, whether or not anything logs during start-up.
[[maybe_unused]] const bool kReadyAtLoad = (settled(), state(), true);

// Uses nothing that exit destroys: UTC time, no zone database.
void write_after_teardown(Level level, std::string_view text, const std::source_location& where) {
  internal::LineFormatter line(kLoadTimeName, false, internal::TimeField::kUtc);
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
  const Admission admission;
  if (!admission.open()) {
    write_after_teardown(level, text, where);
    return;
  }
  if (g_forks.load(std::memory_order_relaxed) != 0) adopt_if_forked(1);
  state().current()->log(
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
