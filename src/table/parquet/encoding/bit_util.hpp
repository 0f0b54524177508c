// Little-endian loads and LSB-first bit unpacking shared by the RLE/bit-packed hybrid and the
// delta encodings. Pure functions; callers pass the bytes they may read and every load stays
// inside them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vesmer::parquet::encoding {

// Loads up to 8 bytes at `p` (fewer when `avail` is smaller, the rest read as zero).
inline std::uint64_t load_le64(const std::uint8_t* p, std::size_t avail) {
  std::uint64_t v = 0;
  if (avail >= 8) {
    std::memcpy(&v, p, 8);
  } else {
    std::memcpy(&v, p, avail);
  }
  return v;
}

template <int kWidth, class T>
void unpack_fixed(const std::uint8_t* in, std::size_t in_bytes, T* out, std::size_t count) {
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kWidth) - 1;
  std::size_t i = 0;
  // Eight values span exactly kWidth bytes: whole groups load without bounds checks while
  // eight more bytes remain.
  for (; i + 8 <= count && (i / 8 + 1) * kWidth + 8 <= in_bytes; i += 8) {
    const std::uint8_t* group = in + (i / 8) * kWidth;
    for (int j = 0; j < 8; ++j) {
      std::uint64_t word;
      std::memcpy(&word, group + (j * kWidth) / 8, 8);
      out[i + j] = static_cast<T>((word >> ((j * kWidth) % 8)) & kMask);
    }
  }
  for (std::size_t bit = i * kWidth; i < count; ++i, bit += kWidth) {
    const std::size_t byte = bit >> 3;
    const std::uint64_t word = load_le64(in + byte, in_bytes - byte);
    out[i] = static_cast<T>((word >> (bit & 7)) & kMask);
  }
}

template <class T, int... kWidths>
void unpack_dispatch(const std::uint8_t* in, std::size_t in_bytes, int bit_width, T* out,
                     std::size_t count, std::integer_sequence<int, kWidths...>) {
  using Fn = void (*)(const std::uint8_t*, std::size_t, T*, std::size_t);
  static constexpr Fn kTable[] = {&unpack_fixed<kWidths + 1, T>...};
  kTable[bit_width - 1](in, in_bytes, out, count);
}

// Unpacks `count` values of `bit_width` bits (0..32), packed LSB first from `in`, into `out`.
// REQUIRES: count * bit_width bits fit in `in_bytes`.
template <class T>
void unpack32(const std::uint8_t* in, std::size_t in_bytes, int bit_width, T* out,
              std::size_t count) {
  if (bit_width == 0) {
    std::fill(out, out + count, T{0});
    return;
  }
  unpack_dispatch(in, in_bytes, bit_width, out, count, std::make_integer_sequence<int, 32>{});
}

// As unpack32 for widths 0..64.
inline void unpack64(const std::uint8_t* in, std::size_t in_bytes, int bit_width,
                     std::uint64_t* out, std::size_t count) {
  if (bit_width <= 32) {
    unpack32(in, in_bytes, bit_width, out, count);
    return;
  }
  const std::uint64_t mask =
      bit_width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit_width) - 1;
  std::size_t bit = 0;
  for (std::size_t i = 0; i < count; ++i, bit += bit_width) {
    const std::size_t byte = bit >> 3;
    const unsigned shift = bit & 7;
    const std::uint64_t lo = load_le64(in + byte, in_bytes - byte);
    std::uint64_t v = lo >> shift;
    if (shift != 0 && in_bytes - byte > 8) {
      v |= static_cast<std::uint64_t>(in[byte + 8]) << (64 - shift);
    }
    out[i] = v & mask;
  }
}

inline std::size_t bytes_for_bits(std::size_t bits) { return (bits + 7) / 8; }

}  // namespace vesmer::parquet::encoding
