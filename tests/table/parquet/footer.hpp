// Test helper: the whole decoded footer (statistics, encodings and paths included) of a Parquet
// file held in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "table/parquet/format.hpp"

namespace vesmer::testing {

inline parquet::format::FileMetaData footer_of(const std::string& file) {
  std::uint32_t len;
  std::memcpy(&len, file.data() + file.size() - 8, 4);
  return parquet::format::read_file_metadata(
      reinterpret_cast<const std::uint8_t*>(file.data() + file.size() - 8 - len), len,
      parquet::format::Detail::kEverything);
}

}  // namespace vesmer::testing
