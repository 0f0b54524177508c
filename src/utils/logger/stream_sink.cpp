#include "utils/logger/stream_sink.hpp"

#include <stdio_ext.h>
#include <unistd.h>

#include "utils/logger/spdlog_levels.hpp"

namespace vesmer::utils::logger::internal {

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

Output::Output(std::string name, bool colour, IdleProbe idle)
    : line_(std::move(name), colour), idle_(std::move(idle)) {}

void Output::hold_for_fork() {
  mutex_.lock();
  flush_();
}

void Output::release_in_parent() { mutex_.unlock(); }

void Output::release_in_child() {
  line_.renew_process_id();
  idle_ = nullptr;
  mutex_.unlock();
}

void Output::write_line(const spdlog::details::log_msg& msg, std::FILE* stream) {
  buffer_.clear();
  line_.format(msg, buffer_);
  // The stream hands lines to the system whole (all but those longer than its buffer): a line
  // that would not fit beside what it holds goes after a flush. Processes appending to one
  // file, a parent and the children it forked, then interleave whole lines.
  if (__fpending(stream) + buffer_.size() > __fbufsize(stream)) std::fflush(stream);
  std::fwrite(buffer_.data(), 1, buffer_.size(), stream);
  if (!idle_ || idle_()) std::fflush(stream);
}

StreamSink::StreamSink(std::FILE* stream, std::string name, Level min_level, bool colour,
                       IdleProbe idle)
    : Output(std::move(name), colour, std::move(idle)), stream_(stream) {
  set_level(to_spdlog(min_level));
}

void StreamSink::sink_it_(const spdlog::details::log_msg& msg) { write_line(msg, stream_); }

void StreamSink::flush_() { std::fflush(stream_); }

}  // namespace vesmer::utils::logger::internal
