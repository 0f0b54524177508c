#include "utils/logger/stream_sink.hpp"

#include <stdio_ext.h>
#include <unistd.h>

#include "utils/logger/spdlog_levels.hpp"

namespace vesmer::utils::logger::internal {

namespace {

// Every live output, newest first. Changes are serialised by the mutex. A forked child walks the
// list without it (a thread it does not have may hold it): each change is a single store of one
// link, so the child finds a whole list, whatever the moment of the fork.
constinit std::mutex g_outputs_mutex;
constinit std::atomic<Output*> g_outputs{nullptr};

}  // namespace

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

Output::Output(std::string name, bool colour, IdleProbe idle)
    : line_(std::move(name), colour), idle_(std::move(idle)) {
  const std::lock_guard lock(g_outputs_mutex);
  next_.store(g_outputs.load());
  g_outputs.store(this);
}

Output::~Output() {
  const std::lock_guard lock(g_outputs_mutex);
  for (std::atomic<Output*>* link = &g_outputs; Output* o = link->load(); link = &o->next_) {
    if (o == this) {
      link->store(next_.load());
      return;
    }
  }
}

void Output::adopt_all_in_child() {
  renew_in_child(g_outputs_mutex);
  for (Output* o = g_outputs.load(); o != nullptr; o = o->next_.load()) o->adopt_in_child();
}

void Output::adopt_in_child() {
  renew_in_child(mutex_);
  // Dropped, not written: the parent still holds the same bytes and writes them itself.
  if (std::FILE* s = stream()) ::__fpurge(s);
  line_.renew_for_child();
  idle_ = nullptr;
}

void Output::write_line(const spdlog::details::log_msg& msg) {
  std::FILE* const s = stream();
  buffer_.clear();
  line_.format(msg, buffer_);
  // The stream hands lines to the system whole (all but those longer than its buffer): a line
  // that would not fit beside what it holds goes after a flush. Processes appending to one
  // file, a parent and the children it forked, then interleave whole lines.
  if (__fpending(s) + buffer_.size() > __fbufsize(s)) std::fflush(s);
  std::fwrite(buffer_.data(), 1, buffer_.size(), s);
  if (!idle_ || idle_()) std::fflush(s);
}

void Output::flush_() {
  // Never fflush(nullptr), which flushes every stream of the process.
  if (std::FILE* s = stream()) std::fflush(s);
}

StreamSink::StreamSink(std::FILE* stream, std::string name, Level min_level, bool colour,
                       IdleProbe idle)
    : Output(std::move(name), colour, std::move(idle)) {
  set_level(to_spdlog(min_level));
  set_stream(stream);
}

void StreamSink::sink_it_(const spdlog::details::log_msg& msg) { write_line(msg); }

}  // namespace vesmer::utils::logger::internal
