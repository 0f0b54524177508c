// `Logger`: what an application builds once, at start, to decide where the records of the whole
// process go. Its constructor replaces every output of `logger` with a console output on standard
// output (records at or above the minimum level) and, given a directory, one daily file per level
// at or above the minimum (each holding exactly its level), all written by one background writer
// through a queue that blocks, never drops. It also carries the alert monitor: a `Feishu` built
// from the process default configuration (Feishu::set_default_config) when `monitor_type` is
// "Feishu". Build it on one thread; the outputs then serve every thread.
//
// Example:
//   vesmer::utils::monitor::Feishu::set_default_config(config);   // optional
//   vesmer::utils::logger::Logger log("pricer", {.log_dir = "logs", .prefix = "pricer"});
//   log.info("ready");                      // same as logger.info
//   if (log.monitor) log.monitor->to("ops").error("feed lost");
#pragma once

#include <optional>
#include <string>

#include "vesmer/utils/logger/log.hpp"
#include "vesmer/utils/monitor/feishu.hpp"

namespace vesmer::utils::logger {

struct LoggerOptions {
  std::optional<std::string> log_dir = std::nullopt;   // none or empty: no files
  int retention = 5;                                   // days a log file is kept
  std::optional<std::string> monitor_type = "Feishu";  // only "Feishu" builds a monitor
  std::string prefix = {};  // file names begin with "<prefix>." when not empty
};

class Logger : public ProcessLogger {
 public:
  // Creates `log_dir` when nothing is there (one level; a missing parent throws the file
  // system's error), then installs the outputs. A minimum level that names no level throws
  // std::invalid_argument "Level '<name>' does not exist" and changes no output; a log file that
  // cannot be opened throws std::runtime_error and changes no output.
  explicit Logger(std::string name, LoggerOptions options = {});

  std::optional<std::string> log_dir;
  int retention;
  std::string name;
  std::string log_format;  // the line layout in markup form, `name` built in
  std::string min_level;
  int min_level_no;
  std::optional<std::string> monitor_type;
  std::optional<monitor::Feishu> monitor;
};

}  // namespace vesmer::utils::logger
