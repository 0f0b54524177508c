// Test helpers on files: a whole file's bytes as one string ("" when it cannot be opened), and the
// descriptors this process has open on a file (to check that one is closed, or close-on-exec).
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace vesmer::testing {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::set<int> descriptors_on(const std::filesystem::path& file) {
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == file) {
      out.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return out;
}

}  // namespace vesmer::testing
