#include "utils/logger/line_format.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "utils/logger/spdlog_levels.hpp"

namespace vesmer::utils::logger::internal {

namespace {

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kBlue = "\033[34m";
constexpr std::string_view kMagenta = "\033[35m";
constexpr std::string_view kCyan = "\033[36m";

constexpr std::string_view level_colour(Level level) {
  switch (level) {
    case Level::kTrace: return "\033[1;36m";
    case Level::kDebug: return "\033[1;34m";
    case Level::kInfo: return "\033[1m";
    case Level::kWarning: return "\033[1;33m";
    case Level::kError: return "\033[1;31m";
  }
  return kReset;
}

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

void append_digits(spdlog::memory_buf_t& dest, unsigned value, int width) {
  char buf[10];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  dest.append(buf, buf + width);
}

void append_number(spdlog::memory_buf_t& dest, unsigned long value) {
  char buf[24];
  int n = 0;
  do {
    buf[sizeof buf - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  dest.append(buf + sizeof buf - n, buf + sizeof buf);
}

std::string_view base_name(const char* path) {
  if (path == nullptr) return {};
  std::string_view p(path);
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// `text` inside square brackets, wrapped in `colour` when colouring.
void field(spdlog::memory_buf_t& dest, bool colour, std::string_view code, std::string_view text) {
  if (colour) append(dest, code);
  dest.push_back('[');
  append(dest, text);
  dest.push_back(']');
  if (colour) append(dest, kReset);
}

}  // namespace

LineFormatter::LineFormatter(std::string name, bool colour)
    : name_(std::move(name)), colour_(colour), pid_(std::to_string(::getpid())) {}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(name_, colour_);
}

void LineFormatter::cache_second(std::int64_t second) {
  const std::time_t t = static_cast<std::time_t>(second);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  std::strftime(cached_time_, sizeof cached_time_, "%Y-%m-%dT%H:%M:%S", &tm);
  const long offset_minutes = tm.tm_gmtoff / 60;
  const long magnitude = std::labs(offset_minutes);
  cached_offset_[0] = offset_minutes < 0 ? '-' : '+';
  cached_offset_[1] = static_cast<char>('0' + magnitude / 600 % 10);
  cached_offset_[2] = static_cast<char>('0' + magnitude / 60 % 10);
  cached_offset_[3] = static_cast<char>('0' + magnitude % 60 / 10);
  cached_offset_[4] = static_cast<char>('0' + magnitude % 10);
  cached_second_ = second;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(msg.time.time_since_epoch()).count();
  std::int64_t second = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --second;
  }
  if (second != cached_second_) cache_second(second);

  const Level level = from_spdlog(msg.level);
  const std::string_view colour_of_level = level_colour(level);

  if (colour_) append(dest, kGreen);
  dest.push_back('[');
  dest.append(cached_time_, cached_time_ + 19);
  dest.push_back('.');
  append_digits(dest, static_cast<unsigned>(fraction), 6);
  dest.append(cached_offset_, cached_offset_ + 5);
  dest.push_back(']');
  if (colour_) append(dest, kReset);
  dest.push_back(' ');
  field(dest, colour_, kYellow, pid_);
  dest.push_back(' ');
  field(dest, colour_, colour_of_level, level_name(level));
  dest.push_back(' ');
  field(dest, colour_, kBlue, base_name(msg.source.filename));
  dest.push_back(' ');
  if (colour_) append(dest, kMagenta);
  dest.push_back('[');
  append_number(dest, static_cast<unsigned long>(msg.source.line));
  dest.push_back(']');
  if (colour_) append(dest, kReset);
  dest.push_back(' ');
  field(dest, colour_, kCyan, name_);
  dest.push_back(' ');
  if (colour_) append(dest, colour_of_level);
  dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  if (colour_) append(dest, kReset);
  dest.push_back('\n');
}

}  // namespace vesmer::utils::logger::internal
