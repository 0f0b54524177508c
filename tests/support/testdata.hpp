// The reference files: Parquet files written by other implementations, which the conformance
// tests, the SFTP test and the Parquet fuzz replay read. They are not in the repository; they ship
// in shared/testdata beside the checkout (the folder CMake is configured with, the cache variable
// VESMER_TESTDATA_DIR), and the environment variable VESMER_TESTDATA_DIR names another folder.
//
// Without the folder: when the environment variable names it, or in CI (CI set), where it must be
// there, the tests that read it fail; otherwise (a clone of the project alone) they are skipped,
// each with the message below naming the folder and the variable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/environment.hpp"

namespace vesmer::testing {

struct TestdataFolder {
  std::string path;
  bool present = false;
  bool required = false;  // its absence fails the tests instead of skipping them
  std::string reason;     // why it is required

  std::string missing_message() const {
    std::string message = "reference files not found: no folder " + path +
                          " (shared/testdata beside the checkout, or the folder the environment "
                          "variable VESMER_TESTDATA_DIR names)";
    if (required) message += "; required " + reason;
    return message;
  }
};

// The rule above, for the environment variable's value `named`, whether CI is set, and the folder
// CMake was configured with.
inline TestdataFolder locate_testdata(const std::optional<std::string>& named, bool ci,
                                      const std::string& configured) {
  TestdataFolder folder;
  folder.path = named.value_or(configured);
  folder.present = std::filesystem::is_directory(folder.path);
  if (named) {
    folder.required = true;
    folder.reason = "because VESMER_TESTDATA_DIR names it";
  } else if (ci) {
    folder.required = true;
    folder.reason = "in CI (CI is set)";
  }
  return folder;
}

inline TestdataFolder find_testdata(const std::string& configured) {
  return locate_testdata(env("VESMER_TESTDATA_DIR"), in_ci(), configured);
}

}  // namespace vesmer::testing
