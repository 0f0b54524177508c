// A SQLite file of its own for each test, removed afterwards, and the log lines a test wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "utils/logger_test_capture.hpp"

namespace vesmer::quex::node_sdk::testing {

class TempFile {
 public:
  TempFile() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("node_sdk_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
             (info != nullptr ? std::string(info->name()) : std::string("x")) + ".db");
    std::filesystem::remove(path_);
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::string path() const { return path_.string(); }
  std::string url() const { return "sqlite:///" + path_.string(); }

 private:
  std::filesystem::path path_;
};

// Messages of the INFO records captured so far.
inline std::vector<std::string> info_lines(utils::logger::testing::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.level == utils::logger::Level::kInfo) out.push_back(r.message);
  }
  return out;
}

// Lines that start with `prefix`.
inline std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                               const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

}  // namespace vesmer::quex::node_sdk::testing
