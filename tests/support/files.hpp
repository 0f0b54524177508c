// Test helper: a whole file's bytes as one string ("" when it cannot be opened).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesmer::testing {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vesmer::testing
