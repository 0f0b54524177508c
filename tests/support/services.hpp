// Where the test services run. scripts/services.sh starts real servers on loopback and exports
// their addresses and per-run credentials; a test that needs one asks here. The same for the
// reference files (support/testdata.hpp).
//
// In CI (CI set) a missing service fails the test; on a developer machine without the services
// it is skipped with a message, so a quick unit-test run needs no servers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/environment.hpp"
#include "support/testdata.hpp"

namespace vesmer::testing {

// The reference-file folder, by the rule of support/testdata.hpp.
inline TestdataFolder testdata_folder() { return find_testdata(VESMER_TESTDATA_DIR); }

// The path of a reference file; a test that reads one starts with VESMER_REQUIRE_TESTDATA().
inline std::string testdata(const std::string& relative) {
  return testdata_folder().path + "/" + relative;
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

// The same for the reference files: skips, or fails where they must be there.
#define VESMER_REQUIRE_TESTDATA()                                                  \
  do {                                                                             \
    const auto vesmer_testdata_ = ::vesmer::testing::testdata_folder();            \
    if (!vesmer_testdata_.present) {                                               \
      if (vesmer_testdata_.required) FAIL() << vesmer_testdata_.missing_message(); \
      GTEST_SKIP() << vesmer_testdata_.missing_message();                          \
    }                                                                              \
  } while (0)
