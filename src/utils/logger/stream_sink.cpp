#include "utils/logger/stream_sink.hpp"

#include <unistd.h>

#include "utils/logger/spdlog_levels.hpp"

namespace vesmer::utils::logger::internal {

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

StreamSink::StreamSink(std::FILE* stream, std::string name, Level min_level, bool colour,
                       IdleProbe idle)
    : stream_(stream), line_(std::move(name), colour), idle_(std::move(idle)) {
  set_level(to_spdlog(min_level));
}

void StreamSink::sink_it_(const spdlog::details::log_msg& msg) {
  buffer_.clear();
  line_.format(msg, buffer_);
  std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
  if (!idle_ || idle_()) std::fflush(stream_);
}

void StreamSink::flush_() { std::fflush(stream_); }

}  // namespace vesmer::utils::logger::internal
