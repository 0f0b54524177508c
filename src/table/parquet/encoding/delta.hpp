// The delta encodings: DELTA_BINARY_PACKED for integers and the two byte-array encodings built
// on it, DELTA_LENGTH_BYTE_ARRAY and DELTA_BYTE_ARRAY. Decoding is whole-page: the page holds
// few enough values that decoding them at once is simpler and faster than streaming. A decoder
// borrows its bytes and belongs to one thread; the functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace vesmer::parquet::encoding {

class DeltaBinaryPackedDecoder {
 public:
  // Reads the header; throws std::runtime_error when it is corrupt. The value count is checked
  // against the blocks the remaining bytes can hold (a block of zero-width miniblocks costs only
  // its header), so no count the bytes cannot describe gets past here.
  DeltaBinaryPackedDecoder(const std::uint8_t* data, std::size_t size);

  std::size_t total() const { return total_; }

  // Decodes the first `count` (<= total()) values into `out` (integer type of 32 or 64 bits),
  // with the wrap-around arithmetic of that width, and walks the remaining blocks without
  // storing them, so end() is known and memory follows `count`, not the header's claim.
  // Throws std::runtime_error on corrupt blocks.
  template <class T>
  void decode(T* out, std::size_t count);

  // The first byte after the encoded values; valid after decode().
  const std::uint8_t* end() const { return pos_; }

 private:
  template <class U>
  void decode_raw(U* out, std::size_t count);

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  std::size_t block_size_ = 0;
  std::size_t miniblocks_ = 0;
  std::size_t total_ = 0;
  std::uint64_t first_ = 0;
};

template <class T>
void DeltaBinaryPackedDecoder::decode(T* out, std::size_t count) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  decode_raw(reinterpret_cast<U*>(out), count);
}

// The byte-array decoders append each value's length to `lengths` and its bytes to `bytes`.
// DELTA_LENGTH_BYTE_ARRAY: `n` values. Throws std::runtime_error on corrupt data.
void decode_delta_length_byte_array(const std::uint8_t* data, std::size_t size, std::size_t n,
                                    std::vector<std::uint32_t>& lengths, std::string& bytes);
// DELTA_BYTE_ARRAY: `n` values.
void decode_delta_byte_array(const std::uint8_t* data, std::size_t size, std::size_t n,
                             std::vector<std::uint32_t>& lengths, std::string& bytes);

}  // namespace vesmer::parquet::encoding
