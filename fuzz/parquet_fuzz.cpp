// Feeds arbitrary bytes to the Parquet reader from memory. Any input must end in a table or a
// clean exception; crashes, sanitizer reports, leaks and hangs are bugs.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "vesmer/table/parquet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)vesmer::parquet::read_schema_buffer(bytes);
  } catch (const std::exception&) {
  }
  try {
    const vesmer::Table table = vesmer::parquet::read_buffer(bytes);
    // Touch every cell so a column whose buffers disagree with its length shows up.
    for (const vesmer::Column& c : table.columns()) {
      for (std::int64_t i = 0; i < c.size(); ++i) (void)c.value(i);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
