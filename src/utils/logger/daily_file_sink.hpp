// One per-level log file output: admits exactly the records of its level, writes them to
// `[prefix.]level.YYYY-MM-DD.log` in its directory (the local date the file was started), starts
// a new file with the first record at or after local midnight, and deletes this output's files
// whose last change is older than `retention_days` (when it opens and at every new day).
// Owns its open file, which a program the host runs does not inherit (close-on-exec).
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "utils/logger/stream_sink.hpp"
#include "vesmer/util/time.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::utils::logger::internal {

struct DailyFileSpec {
  std::filesystem::path dir;
  std::string prefix;  // empty: names begin with the level
  Level level = Level::kInfo;
  int retention_days = 5;
};

// "app.info.2025-05-06.log", or "info.2025-05-06.log" without a prefix.
std::string daily_file_name(const std::string& prefix, Level level, std::string_view date);

class DailyFileSink final : public Output {
 public:
  // Opens (appends to) the file of the clock's current local date; throws std::runtime_error
  // naming the path when it cannot be opened.
  DailyFileSink(DailyFileSpec files, std::string name, IdleProbe idle,
                const Clock& clock = system_clock());
  ~DailyFileSink() override;

  std::filesystem::path current_path();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;

 private:
  using TimePoint = std::chrono::system_clock::time_point;
  struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };

  // Opens the file of `t`'s local date, then deletes this output's files too old at `t`.
  void open_for(TimePoint t);
  void remove_expired(TimePoint now);
  bool is_own_file(const std::string& file_name) const;

  const DailyFileSpec spec_;
  const std::string level_name_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::filesystem::path path_;
  TimePoint next_midnight_{};
};

}  // namespace vesmer::utils::logger::internal
