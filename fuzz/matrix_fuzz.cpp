// Feeds arbitrary bytes to the matrix reads' decoding of a Redis stream entry's "data" (frame, then
// BarMatrix, then BarDataMatrix). Any input must end in a matrix, nothing (another message type)
// or a clean exception; crashes, sanitizer reports, leaks and hangs are bugs. A matrix that was
// read must also go back on the wire and read back with the same keys, sequence and cell bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "vesmer/protos/client_msg.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/vesmer/matrix_read.hpp"

namespace {

bool same_cells(const vesmer::BarDataMatrix& a, const vesmer::BarDataMatrix& b) {
  const auto& x = a.data_matrix.values;
  const auto& y = b.data_matrix.values;
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view entry(reinterpret_cast<const char*>(data), size);
  std::optional<vesmer::BarDataMatrix> matrix;
  try {
    matrix = vesmer::facade_internal::decode_matrix(entry);
  } catch (const std::exception&) {
    return 0;
  }
  if (!matrix) return 0;
  const auto& m = *matrix;
  if (m.data_matrix.rows != m.instrument_ids.size() || m.data_matrix.cols != m.cols.size() ||
      m.data_matrix.values.size() != m.instrument_ids.size() * m.cols.size()) {
    std::abort();
  }
  // Written again (as a writer would) and read back: the times may move to whole seconds, the
  // rest must come back bit for bit. Neither step may fail for a matrix that was read.
  const std::optional<vesmer::BarDataMatrix> back =
      vesmer::facade_internal::decode_matrix(vesmer::protos::client_msg::serialize(*m.to_proto()));
  if (!back || back->msg_sequence != m.msg_sequence || back->instrument_ids != m.instrument_ids ||
      back->cols != m.cols || !same_cells(*back, m)) {
    std::abort();
  }
  return 0;
}
