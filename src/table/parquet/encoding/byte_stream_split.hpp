// BYTE_STREAM_SPLIT: the k-th bytes of all values stored together, stream after stream. Decoding
// interleaves the streams back into values of `width` bytes; a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vesmer::parquet::encoding {

// Decodes `n` values of `width` bytes from `size` bytes into `out` (n * width bytes).
// Throws std::runtime_error unless the data holds exactly n values.
inline void decode_byte_stream_split(const std::uint8_t* data, std::size_t size, std::size_t width,
                                     std::size_t n, std::uint8_t* out) {
  if (width == 0 || size != n * width) {
    throw std::runtime_error("corrupt BYTE_STREAM_SPLIT data: size does not match the values");
  }
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint8_t* stream = data + k * n;
    for (std::size_t i = 0; i < n; ++i) out[i * width + k] = stream[i];
  }
}

}  // namespace vesmer::parquet::encoding
