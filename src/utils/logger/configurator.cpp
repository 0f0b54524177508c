/*
 * Builds a named Logger and makes its outputs the process-wide ones. It takes the directory,
 * retention and monitor choice from the options and creates the directory when it is missing. With
 * a non-empty directory it adds one daily file output per level from the settled minimum upward.
 * It always adds a standard-output output at that minimum, coloured when stdout is a terminal. All
 * outputs share the background writer's idle probe, and installing replaces whatever outputs were
 * installed before.
 */
#include "vesmer/utils/logger/configurator.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "utils/logger/daily_file_sink.hpp"
#include "utils/logger/outputs.hpp"
#include "utils/logger/stream_sink.hpp"

namespace vesmer::utils::logger {

namespace {

// Kept in ascending order; the loop below skips levels under the minimum by comparing with `<`, so
// this relies on Level's ordering.
constexpr Level kAllLevels[] = {Level::kTrace, Level::kDebug, Level::kInfo, Level::kWarning,
                                Level::kError};

std::string layout_with(const std::string& name) {
  return "<green>[{time}]</green> <yellow>[{process}]</yellow> <level>[{level}]</level> "
         "<blue>[{file}]</blue> <magenta>[{line}]</magenta> <cyan>[" +
         name + "]</cyan> <level>{message}</level>";
}

// An absent or empty directory means standard output only, with no files and no directory created.
bool has_dir(const std::optional<std::string>& dir) { return dir && !dir->empty(); }

}  // namespace

Logger::Logger(std::string name_, LoggerOptions options)
    : log_dir(std::move(options.log_dir)),
      retention(options.retention),
      name(std::move(name_)),
      log_format(layout_with(name)),
      min_level(logger::min_level()),
      min_level_no(0),
      monitor_type(std::move(options.monitor_type)) {
  // create_directory makes only the last path component, so a missing parent makes it throw
  // std::filesystem_error.
  if (has_dir(log_dir) && !std::filesystem::exists(*log_dir)) {
    std::filesystem::create_directory(*log_dir);
  }
  // Throws std::invalid_argument when the settled name is no level, so construction stops before
  // any output is installed.
  min_level_no = level_no(min_level);
  if (monitor_type && *monitor_type == "Feishu") monitor.emplace();

  // Cannot be empty here, since level_no above already accepted the same name.
  const Level minimum = *parse_level(min_level);
  const internal::IdleProbe idle = internal::writer_idle_probe();
  std::vector<spdlog::sink_ptr> sinks;
  if (has_dir(log_dir)) {
    for (const Level level : kAllLevels) {
      // With a minimum of WARNING, only the WARNING and ERROR files are created.
      if (level < minimum) continue;
      sinks.push_back(std::make_shared<internal::DailyFileSink>(
          internal::DailyFileSpec{*log_dir, options.prefix, level, retention}, name, idle));
    }
  }
  sinks.push_back(std::make_shared<internal::StreamSink>(stdout, name, minimum,
                                                         internal::is_terminal(stdout), idle));
  internal::install(std::move(sinks));
}

}  // namespace vesmer::utils::logger
