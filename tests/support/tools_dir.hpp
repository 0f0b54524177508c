// Where the npm tools of the interop tests and benchmarks live (DuckDB as
// <dir>/node_modules/@duckdb/node-api): $VESMER_TOOLS_DIR, else vesmer/tools under the user's cache
// folder ($XDG_CACHE_HOME, else $HOME/.cache, else /var/tmp/.cache). scripts/install-deps.sh
// installs there by the same rule; it is outside the checkout so no build or clean touches it.
#pragma once

#include <cstdlib>
#include <string>

namespace vesmer::testing {

inline std::string tools_dir() {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
  };
  if (const char* dir = set("VESMER_TOOLS_DIR")) return dir;
  if (const char* cache = set("XDG_CACHE_HOME")) return std::string(cache) + "/vesmer/tools";
  const char* home = set("HOME");
  return std::string(home != nullptr ? home : "/var/tmp") + "/.cache/vesmer/tools";
}

}  // namespace vesmer::testing
