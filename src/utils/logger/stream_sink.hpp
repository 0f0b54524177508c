// The outputs' common part, and the console output.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <functional>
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

// An output of `logger`: each record as one line in the line layout, written by one writer at a
// time (spdlog's sink mutex). A process may fork while a writer is inside an output; the state
// holds every output around the fork so that the child gets it unlocked, with no half-written
// line and none of the parent's lines still buffered to be written a second time.
class Output : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Before a fork: waits for the writer to leave the output, keeps it out, and writes out what
  // the stream has buffered.
  void hold_for_fork();
  // After the fork, in the parent.
  void release_in_parent();
  // After the fork, in the child. Its records are written by the thread that logs them (the
  // parent's writer did not come along), so each one is flushed as written; lines carry the
  // child's process id.
  void release_in_child();

 protected:
  Output(std::string name, bool colour, IdleProbe idle);

  // Writes `msg` as one line to `stream`, and flushes it unless the writer has more queued.
  void write_line(const spdlog::details::log_msg& msg, std::FILE* stream);

 private:
  LineFormatter line_;
  IdleProbe idle_;
  spdlog::memory_buf_t buffer_;
};

// The console output: every record at or above its level, to a C stream (standard output for a
// Logger, standard error at load). The stream is not owned.
class StreamSink final : public Output {
 public:
  StreamSink(std::FILE* stream, std::string name, Level min_level, bool colour, IdleProbe idle);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::FILE* const stream_;
};

}  // namespace vesmer::utils::logger::internal
