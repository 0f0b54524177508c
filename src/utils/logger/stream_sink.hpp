// The console output: every record at or above its level, as one line, to a C stream (standard
// output for a Logger, standard error at load). Written by one writer at a time (spdlog's sink
// mutex); the stream is not owned.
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

class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  StreamSink(std::FILE* stream, std::string name, Level min_level, bool colour, IdleProbe idle);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  std::FILE* const stream_;
  LineFormatter line_;
  const IdleProbe idle_;
  spdlog::memory_buf_t buffer_;
};

}  // namespace vesmer::utils::logger::internal
