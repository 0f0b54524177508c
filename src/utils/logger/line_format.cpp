/*
 * Formats each record as one line: time with microseconds and UTC offset, process id, level,
 * source file base name, line number, logger name, message, newline. The date-time text and offset
 * are computed once per whole second and cached, so records within that second reuse them. The
 * process id is taken at construction and again in a forked child. Numbers are appended digit by
 * digit into fixed buffers, and colour codes are added only when the formatter was built with
 * colour.
 */
#include "utils/logger/line_format.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "utils/logger/spdlog_levels.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer::utils::logger::internal {

namespace {

constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kYellow = "\033[33m";
constexpr std::string_view kBlue = "\033[34m";
constexpr std::string_view kMagenta = "\033[35m";
constexpr std::string_view kCyan = "\033[36m";

// The reset code is returned only for a value outside the enum.
constexpr std::string_view level_colour(Level level) {
  switch (level) {
    case Level::kTrace:
      return "\033[1;36m";
    case Level::kDebug:
      return "\033[1;34m";
    case Level::kInfo:
      return "\033[1m";
    case Level::kWarning:
      return "\033[1;33m";
    case Level::kError:
      return "\033[1;31m";
  }
  return kReset;
}

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

// Writes exactly `width` digits, zero-padded on the left and dropping higher ones: 42 at width 6
// gives "000042". Width must not exceed 10.
void append_digits(spdlog::memory_buf_t& dest, unsigned value, int width) {
  char buf[10];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  dest.append(buf, buf + width);
}

// Fills the buffer from its end; the do-while runs at least once, so 0 still yields "0".
void append_number(spdlog::memory_buf_t& dest, unsigned long value) {
  char buf[24];
  int n = 0;
  do {
    buf[sizeof buf - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  dest.append(buf + sizeof buf - n, buf + sizeof buf);
}

// A null file name gives an empty field; "src/a/b.cpp" gives "b.cpp".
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

LineFormatter::LineFormatter(std::string name, bool colour, TimeField time)
    : name_(std::move(name)), colour_(colour), time_(time), pid_(std::to_string(::getpid())) {}

// The copy starts with an empty time cache and recomputes it on its first record.
std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(name_, colour_, time_);
}

void LineFormatter::renew_for_child() {
  pid_ = std::to_string(::getpid());
  // INT64_MIN never equals a real second, so the next record rebuilds the cache.
  cached_second_ = INT64_MIN;
}

void LineFormatter::cache_second(std::int64_t second) {
  // The library's local zone (the one every other local time of the library uses), or UTC, which
  // is plain arithmetic on the count of seconds.
  const SysTime t{std::chrono::seconds(second)};
  // UTC is the raw count of seconds; local time is shifted by the library's zone.
  const auto wall =
      time_ == TimeField::kUtc ? t.time_since_epoch() : to_local(t).time_since_epoch();
  // floor rounds toward earlier days, so times before the epoch still split into a correct date
  // and time of day.
  const auto day = date::floor<date::days>(wall);
  const date::year_month_day ymd{date::sys_days(day)};
  const date::hh_mm_ss<std::chrono::seconds> hms(
      std::chrono::floor<std::chrono::seconds>(wall - day));
  // A four-digit year gives exactly 19 characters, which format copies.
  std::snprintf(cached_time_, sizeof cached_time_, "%04d-%02u-%02uT%02d:%02d:%02d",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  const std::string offset = time_ == TimeField::kUtc ? "+0000" : utc_offset(t);
  // At most five characters are copied, and the last byte keeps the zero from initialisation.
  std::memcpy(cached_offset_, offset.data(), std::min(offset.size(), sizeof cached_offset_ - 1));
  cached_second_ = second;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(msg.time.time_since_epoch()).count();
  // Truncating division leaves a negative remainder before the epoch: -1 µs becomes second -1 and
  // fraction 999999.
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
  // Only the first five offset characters are written.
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
  // The message goes out unchanged, with no escaping of its own newlines.
  dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
  if (colour_) append(dest, kReset);
  dest.push_back('\n');
}

}  // namespace vesmer::utils::logger::internal
