// Where the test services run. scripts/services.sh starts real servers on loopback and exports
// their addresses and per-run credentials; a test that needs one asks here.
//
// In CI (CI set) a missing service fails the test; on a developer machine without the services
// it is skipped with a message, so a quick unit-test run needs no servers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vesmer::testing {

inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

inline bool in_ci() { return env("CI").has_value(); }

// The path of a file under shared/testdata; VESMER_TESTDATA_DIR in the environment overrides the
// folder CMake found.
inline std::string testdata(const std::string& relative) {
  const auto dir = env("VESMER_TESTDATA_DIR").value_or(VESMER_TESTDATA_DIR);
  return dir + "/" + relative;
}

}  // namespace vesmer::testing

// Use at the top of a test or fixture SetUp: VESMER_REQUIRE_SERVICE("VESMER_PG_HOST");
// A macro because GTEST_SKIP/FAIL must return from the calling function.
#define VESMER_REQUIRE_SERVICE(var)                                                      \
  do {                                                                                   \
    if (!::vesmer::testing::env(var)) {                                                  \
      if (::vesmer::testing::in_ci()) FAIL() << "test service missing: " << (var);       \
      GTEST_SKIP() << "test service not running (scripts/services.sh start): " << (var); \
    }                                                                                    \
  } while (0)
