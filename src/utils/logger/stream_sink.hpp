// The outputs' common part, and the console output.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "utils/logger/line_format.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::utils::logger::internal {

// Tells an output whether its writer has nothing more queued, so it flushes once a burst is
// written rather than after every record. Empty: flush after every record.
using IdleProbe = std::function<bool()>;

// True when `stream` is a terminal: only then are lines coloured.
bool is_terminal(std::FILE* stream);

// In a forked child: makes `m` a new unlocked mutex, whichever thread of the parent held it at the
// fork (that thread did not come along).
inline void renew_in_child(std::mutex& m) {
  std::destroy_at(&m);
  std::construct_at(&m);
}

// An output of `logger`: each record as one line in the line layout, written to a C stream by one
// writer at a time (spdlog's sink mutex). Nothing is held around a fork: every live output, those
// a later Logger replaced included, is listed so that a forked child can take all of them over
// whatever the parent's threads were doing at the fork.
class Output : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ~Output() override;

  // In a forked child, before it logs: renews each live output's lock and drops what its stream
  // had buffered, which are the parent's bytes (the parent writes them). The child has no
  // background writer, so from here each output is flushed after every record, and its lines
  // carry the child's process id.
  static void adopt_all_in_child();

 protected:
  Output(std::string name, bool colour, IdleProbe idle);

  // The stream records go to; null until there is one, and again once it is about to be closed.
  std::FILE* stream() const { return stream_.load(std::memory_order_relaxed); }
  void set_stream(std::FILE* stream) { stream_.store(stream); }

  // Writes `msg` as one line to the stream, and flushes it unless the writer has more queued.
  void write_line(const spdlog::details::log_msg& msg);
  void flush_() override;

 private:
  void adopt_in_child();

  LineFormatter line_;
  IdleProbe idle_;
  spdlog::memory_buf_t buffer_;
  // Atomic because a forked child reads them whatever the moment of the fork.
  std::atomic<std::FILE*> stream_{nullptr};
  std::atomic<Output*> next_{nullptr};  // the next live output
};

// The console output: every record at or above its level, to a C stream (standard output for a
// Logger, standard error at load). The stream is not owned.
class StreamSink final : public Output {
 public:
  StreamSink(std::FILE* stream, std::string name, Level min_level, bool colour, IdleProbe idle);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
};

}  // namespace vesmer::utils::logger::internal
