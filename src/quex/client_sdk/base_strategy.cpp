// Construction, destruction, `run` and `stop` of BaseStrategy: the caller's side of the kit.
#include "vesmer/quex/client_sdk/base_strategy.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

#include "quex/client_sdk/error_repr.hpp"
#include "quex/client_sdk/io.hpp"
#include "util/keep_until_exit.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::quex::client_sdk {
namespace {

using utils::logger::logger;

constexpr std::int64_t kReadyTimeoutMicros = 10'000'000;
// Longest real-time pause between two readings of the kit's clock while `run` waits, so that a
// clock driven by hand is followed closely.
constexpr std::chrono::microseconds kMaxPause{5'000};

}  // namespace

BaseStrategy::BaseStrategy(Setting setting, const Clock& clock)
    : setting_(std::move(setting)),
      clock_(clock),
      owner_pid_(::getpid()),
      last_ping_micros_(now_micros()) {}

BaseStrategy::~BaseStrategy() {
  if (::getpid() != owner_pid_) {
    // A forked child's copy. The I/O thread and the context's threads stayed in the parent, and
    // closing a socket or terminating the context here would wait for them and signal through
    // descriptors the parent still uses; the locks may be held by threads the child lacks. So
    // the context, the sockets and the thread's handle are kept, untouched, to the end.
    struct Parts {
      std::unique_ptr<Io> io;
      std::thread thread;
    };
    util::keep_until_exit(std::make_shared<Parts>(std::move(io_), std::move(io_thread_)));
    // The copy of the condition variable still counts the parent's waiters (`run`), and
    // destroying it would wait for them to leave: a fresh one takes its place.
    std::construct_at(&state_cv_);
    return;
  }
  stop();
  const std::lock_guard lock(io_mutex_);
  io_.reset();  // sockets (linger 0) first, then the context
}

std::int64_t BaseStrategy::now_micros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock_.now().time_since_epoch())
      .count();
}

std::set<Topic> BaseStrategy::subscribed_topic() const {
  const std::lock_guard lock(topics_mutex_);
  return topics_;
}

void BaseStrategy::run() {
  if (started_.exchange(true)) throw std::logic_error("run may be called once per strategy");
  {
    const std::lock_guard io_lock(io_mutex_);
    owner_pid_.store(::getpid());
    io_ = std::make_unique<Io>();
  }
  {
    const std::lock_guard lock(join_mutex_);
    io_thread_ = std::thread([this] { io_thread_body(); });
  }

  const std::int64_t wait_start = now_micros();
  {
    std::unique_lock lock(state_mutex_);
    while (!ready_) {
      if (io_ended_ && stop_requested_.load())
        break;  // stopped while starting: nothing to wait for
      const std::int64_t waited = now_micros() - wait_start;
      if (waited >= kReadyTimeoutMicros) {
        throw StrategyError("proxy thread failed to start within 10 seconds");
      }
      state_cv_.wait_for(
          lock, std::min(std::chrono::microseconds(kReadyTimeoutMicros - waited), kMaxPause));
    }
  }

  const auto interval = static_cast<double>(setting_.interval);
  double last_start_ms = 0;
  for (;;) {
    {
      const std::lock_guard lock(state_mutex_);
      if (io_ended_) break;
    }
    const double check_ms = static_cast<double>(now_micros()) / 1000.0;
    if (check_ms - last_start_ms >= interval) {
      try {
        calc();
      } catch (...) {
        logger.error(internal::error_repr(std::current_exception()));
        throw;
      }
      last_start_ms = check_ms;
    }
    const double due_in_ms = last_start_ms + interval - static_cast<double>(now_micros()) / 1000.0;
    if (due_in_ms > 0) {
      std::unique_lock lock(state_mutex_);
      const auto pause = std::min(
          std::chrono::microseconds(static_cast<std::int64_t>(due_in_ms * 1000.0) + 1), kMaxPause);
      state_cv_.wait_for(lock, pause, [this] { return io_ended_; });
    }
  }

  join_io();
  std::exception_ptr error;
  {
    const std::lock_guard lock(state_mutex_);
    error = io_error_;
  }
  if (error) std::rethrow_exception(error);
}

void BaseStrategy::stop() {
  stop_requested_.store(true);
  if (::getpid() != owner_pid_) return;  // the parent's thread and context: see the destructor
  {
    const std::lock_guard lock(io_mutex_);
    // Interrupts a poll or a blocking send of the I/O thread with ETERM; thread-safe.
    if (io_) io_->context.shutdown();
  }
  if (std::this_thread::get_id() != io_thread_id_.load()) join_io();
}

void BaseStrategy::join_io() {
  const std::lock_guard lock(join_mutex_);
  if (io_thread_.joinable() && io_thread_.get_id() != std::this_thread::get_id()) {
    io_thread_.join();
  }
}

}  // namespace vesmer::quex::client_sdk
