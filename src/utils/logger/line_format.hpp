// The line layout of every output:
//   [2025-05-06T09:30:00.123456+0800] [4711] [INFO] [file.cpp] [42] [name] message
// With colour, each field is wrapped in its ANSI colour (time green, process yellow, file blue,
// line magenta, name cyan, level and message in the level's colour). One formatter per output;
// it is called by one thread at a time (the output's writer). Times are local by default; a
// record written while the process exits takes UTC, which needs no zone database.
#pragma once

#include <spdlog/formatter.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vesmer::utils::logger::internal {

// The zone the time field is given in.
enum class TimeField {
  kLocal,  // the library's local zone, with its UTC offset
  kUtc,    // UTC, "+0000"; uses nothing that exit destroys
};

class LineFormatter final : public spdlog::formatter {
 public:
  LineFormatter(std::string name, bool colour, TimeField time = TimeField::kLocal);

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

  // In a forked child: takes the process id anew, so that the child's lines carry its own, and
  // forgets the cached second, which the parent's writer may have been rendering at the fork.
  void renew_for_child();

 private:
  // Renders "YYYY-MM-DDTHH:MM:SS" and "+0800" of `second` (seconds since the epoch) into the cache.
  void cache_second(std::int64_t second);

  const std::string name_;
  const bool colour_;
  const TimeField time_;
  std::string pid_;
  std::int64_t cached_second_ = INT64_MIN;
  char cached_time_[48] = {};   // YYYY-MM-DDTHH:MM:SS
  char cached_offset_[6] = {};  // +0800
};

}  // namespace vesmer::utils::logger::internal
