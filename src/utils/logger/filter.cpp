/*
 * Admits a record only when its level's name equals `level` exactly; for example, "WARNING" admits
 * warn records and no others.
 */
#include "vesmer/utils/logger/filter.hpp"

#include <spdlog/details/log_msg.h>

#include "utils/logger/spdlog_levels.hpp"

namespace vesmer::utils::logger {

bool filter_log_level(const spdlog::details::log_msg& record, std::string_view level) {
  return level_name(internal::from_spdlog(record.level)) == level;
}

}  // namespace vesmer::utils::logger
