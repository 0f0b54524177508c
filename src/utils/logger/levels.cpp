/*
 * Converts between the five levels and their upper-case names by a linear scan of one table.
 * level_no turns a name into the enum's underlying number.
 */
#include <array>
#include <stdexcept>
#include <string>

#include "vesmer/utils/logger/log.hpp"

namespace vesmer::utils::logger {

namespace {

struct LevelName {
  Level level;
  std::string_view name;
};
constexpr std::array<LevelName, 5> kLevels{{{Level::kTrace, "TRACE"},
                                            {Level::kDebug, "DEBUG"},
                                            {Level::kInfo, "INFO"},
                                            {Level::kWarning, "WARNING"},
                                            {Level::kError, "ERROR"}}};

}  // namespace

std::string_view level_name(Level level) noexcept {
  for (const auto& l : kLevels) {
    if (l.level == level) return l.name;
  }
  // Reached only for a value outside the table.
  return "UNKNOWN";
}

// The match is case-sensitive, so "info" gives nullopt.
std::optional<Level> parse_level(std::string_view name) noexcept {
  for (const auto& l : kLevels) {
    if (l.name == name) return l.level;
  }
  return std::nullopt;
}

// Unlike parse_level, an unknown name throws rather than returning empty.
int level_no(std::string_view name) {
  const auto level = parse_level(name);
  if (!level) throw std::invalid_argument("Level '" + std::string(name) + "' does not exist");
  return static_cast<int>(*level);
}

}  // namespace vesmer::utils::logger
