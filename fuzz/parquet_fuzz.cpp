// Feeds arbitrary bytes to the Parquet reader from memory. Any input must end in a table or a
// clean exception; crashes, sanitizer reports, leaks and hangs are bugs. Read again on several
// workers (which splits the column chunks of these small inputs into runs of pages), an input
// must give the same table or fail with the same message.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "vesmer/table/parquet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)vesmer::parquet::read_schema_buffer(bytes);
  } catch (const std::exception&) {
  }
  std::optional<vesmer::Table> one;
  std::string one_error;
  try {
    one = vesmer::parquet::read_buffer(bytes);
    // Touch every cell so a column whose buffers disagree with its length shows up.
    for (const vesmer::Column& c : one->columns()) {
      for (std::int64_t i = 0; i < c.size(); ++i) (void)c.value(i);
    }
  } catch (const std::exception& e) {
    one_error = e.what();
  }
  std::optional<vesmer::Table> three;
  std::string three_error;
  try {
    three = vesmer::parquet::read_buffer(bytes, {.columns = std::nullopt, .threads = 3});
  } catch (const std::exception& e) {
    three_error = e.what();
  }
  if (one.has_value() != three.has_value() || one_error != three_error ||
      (one && !one->equals(*three))) {
    __builtin_trap();
  }
  return 0;
}
