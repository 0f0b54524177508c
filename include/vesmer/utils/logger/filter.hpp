// The exact-level filter of the per-level log files: each file output admits only the records of
// its own level. Pure; any thread.
#pragma once

#include <string_view>

namespace spdlog::details {
struct log_msg;
}  // namespace spdlog::details

namespace vesmer::utils::logger {

// True when the name of `record`'s level equals `level` exactly ("INFO" admits INFO records only;
// "info" admits nothing).
bool filter_log_level(const spdlog::details::log_msg& record, std::string_view level);

}  // namespace vesmer::utils::logger
