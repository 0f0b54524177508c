// PLAIN decoding of each physical type into dense values, the way data and dictionary pages
// store them. Byte arrays come out as views into the page, valid while the page is. Pure
// functions; every length is checked against the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vesmer::parquet::encoding {

// One INT96 value: nanoseconds of the day (8 bytes) then the Julian day (4 bytes).
struct Int96 {
  std::uint8_t bytes[12];
};

// A byte-array value inside a page or a decoder's storage.
struct ByteView {
  const char* data;
  std::uint32_t size;
};

[[noreturn]] inline void plain_truncated() {
  throw std::runtime_error("corrupt PLAIN data: fewer bytes than values");
}

// Fixed-width values (int32, int64, float, double, Int96): `n` values from `size` bytes.
// Returns the bytes used.
template <class T>
std::size_t decode_plain_fixed(const std::uint8_t* data, std::size_t size, std::size_t n, T* out) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (size / sizeof(T) < n) plain_truncated();
  if (n == 0) return 0;
  std::memcpy(out, data, n * sizeof(T));
  return n * sizeof(T);
}

// Booleans, one bit each, LSB first, into one byte (0 or 1) each.
inline std::size_t decode_plain_bool(const std::uint8_t* data, std::size_t size, std::size_t n,
                                     std::uint8_t* out) {
  if ((size * 8) < n) plain_truncated();
  for (std::size_t i = 0; i < n; ++i) out[i] = (data[i >> 3] >> (i & 7)) & 1;
  return (n + 7) / 8;
}

// BYTE_ARRAY: a 4-byte little-endian length before each value.
inline std::size_t decode_plain_byte_array(const std::uint8_t* data, std::size_t size,
                                           std::size_t n, ByteView* out) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (size - pos < 4) plain_truncated();
    std::uint32_t len;
    std::memcpy(&len, data + pos, 4);
    pos += 4;
    if (size - pos < len) plain_truncated();
    out[i] = {reinterpret_cast<const char*>(data + pos), len};
    pos += len;
  }
  return pos;
}

// FIXED_LEN_BYTE_ARRAY of `width` bytes each.
inline std::size_t decode_plain_fixed_bytes(const std::uint8_t* data, std::size_t size,
                                            std::size_t n, std::size_t width, ByteView* out) {
  if (width == 0 || size / width < n) plain_truncated();
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = {reinterpret_cast<const char*>(data + i * width), static_cast<std::uint32_t>(width)};
  }
  return n * width;
}

}  // namespace vesmer::parquet::encoding
