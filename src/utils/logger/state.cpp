// The process-wide state behind `logger`: the minimum level settled once at load, and the outputs
// records go to.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "vesmer/util/time.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::utils::logger {

namespace {

constexpr const char* kVariable = "VESMER_LOG_LEVEL";

struct Settled {
  std::string min_level;
  int threshold;  // severity number below which nothing is written
};

Settled settle() {
  const char* value = std::getenv(kVariable);
  std::string level = value != nullptr ? value : "INFO";
  ::setenv(kVariable, level.c_str(), 1);
  // A name that is no level leaves the load-time output at INFO; building a Logger then fails.
  const auto parsed = parse_level(level);
  return {level, static_cast<int>(parsed.value_or(Level::kInfo))};
}

const Settled& settled() {
  static const Settled s = settle();
  return s;
}

// The variable is read and written back when the library loads, whether or not anything logs.
[[maybe_unused]] const bool kSettledAtLoad = (settled(), true);

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

const std::string& min_level() { return settled().min_level; }

namespace detail {

bool enabled(Level level) noexcept { return static_cast<int>(level) >= settled().threshold; }

void write(Level level, std::string_view text, const std::source_location& where,
           bool /*with_trace*/) {
  static std::mutex mutex;
  const SysTime now = system_clock().now();
  std::string line = "[" + format_local(to_local(now)) + utc_offset(now) + "] [" +
                     std::to_string(::getpid()) + "] [" + std::string(level_name(level)) + "] [" +
                     std::string(base_name(where.file_name())) + "] [" +
                     std::to_string(where.line()) + "] " + std::string(text) + "\n";
  const std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace detail

}  // namespace vesmer::utils::logger
