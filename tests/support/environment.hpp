// The test environment's variables, for tests and for the programs beside them (the fuzz replay):
// no GoogleTest here.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vesmer::testing {

// The variable's value; an empty value counts as unset.
inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

inline bool in_ci() { return env("CI").has_value(); }

}  // namespace vesmer::testing
