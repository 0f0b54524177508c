/*
 * Formats one timed call as a single info line on the shared logger: the name, the argument texts,
 * both stamps and their difference.
 */
#include "vesmer/utils/logger/timer.hpp"

#include <cstdio>

namespace vesmer::utils::logger::detail {

void log_timed_call(std::string_view name, std::string_view args, std::string_view kwargs,
                    std::int64_t start, std::int64_t end) {
  char elapsed[32];
  // The difference is converted to double and then formatted, so start 100 and end 103 print as
  // "3.000".
  std::snprintf(elapsed, sizeof elapsed, "%.3f", static_cast<double>(end - start));
  std::string line = "调用函数 ";
  line.append(name).append(" | 参数: args=(").append(args).append("), kwargs={ ");
  line.append(kwargs).append(" },").append(name).append(",开始时间:");
  line.append(std::to_string(start)).append(",结束时间").append(std::to_string(end));
  line.append(", 操作耗时 ").append(elapsed).append(" 秒");
  logger.info(line);
}

}  // namespace vesmer::utils::logger::detail
