// Test helper: replaces the outputs of the process-wide `logger` with one that keeps every record
// in memory, for the life of the object (the load-time standard-error output is put back after).
#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/logger/outputs.hpp"
#include "utils/logger/spdlog_levels.hpp"
#include "utils/logger/stream_sink.hpp"
#include "vesmer/util/time.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::utils::logger::testing {

struct CapturedRecord {
  Level level;
  std::string message;
  std::string file;
  int line;
};

class RecordSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedRecord> records() {
    const std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back(
        {internal::from_spdlog(msg.level), std::string(msg.payload.data(), msg.payload.size()),
         msg.source.filename != nullptr ? msg.source.filename : "", msg.source.line});
  }
  void flush_() override {}

 private:
  std::vector<CapturedRecord> records_;
};

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<RecordSink>()) { internal::install({sink_}); }
  ~LogCapture() {
    internal::flush_outputs();
    internal::install({std::make_shared<internal::StreamSink>(
        stderr, "vesmer", parse_level(min_level()).value_or(Level::kInfo), false, nullptr)});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record written so far, once the background writer has caught up.
  std::vector<CapturedRecord> records() {
    internal::flush_outputs();
    return sink_->records();
  }
  // The level and message of every record written so far.
  std::vector<std::pair<Level, std::string>> lines() {
    std::vector<std::pair<Level, std::string>> out;
    for (const CapturedRecord& r : records()) out.emplace_back(r.level, r.message);
    return out;
  }

 private:
  std::shared_ptr<RecordSink> sink_;
};

}  // namespace vesmer::utils::logger::testing

namespace vesmer::utils::logger::testing {

// Puts the load-time standard-error output back when it goes out of scope, after a test that
// builds a Logger.
class RestoreOutputs {
 public:
  RestoreOutputs() = default;
  ~RestoreOutputs() {
    internal::flush_outputs();
    internal::install({std::make_shared<internal::StreamSink>(
        stderr, "vesmer", parse_level(min_level()).value_or(Level::kInfo), false, nullptr)});
  }
  RestoreOutputs(const RestoreOutputs&) = delete;
  RestoreOutputs& operator=(const RestoreOutputs&) = delete;
};

// A clock the test sets by hand.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SysTime t) : t_(t) {}
  SysTime now() const override { return t_; }
  void set(SysTime t) { t_ = t; }
  void advance(Micros d) { t_ += d; }

 private:
  SysTime t_;
};

}  // namespace vesmer::utils::logger::testing
