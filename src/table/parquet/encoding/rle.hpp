// The RLE/bit-packed hybrid encoding: definition levels, dictionary indices and RLE booleans.
// The decoder pulls runs lazily and hands out values in batches; the encoder buffers one group
// of eight values at a time. Both are single-threaded values; the decoder borrows its bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesmer::parquet::encoding {

class RleDecoder {
 public:
  // `bit_width` is 0..32. Throws std::runtime_error on a width outside it.
  RleDecoder(const std::uint8_t* data, std::size_t size, int bit_width);

  // Decodes up to `n` values into `out`; returns how many it wrote (fewer only at the end of
  // the data). Throws std::runtime_error on corrupt runs.
  template <class T>
  std::size_t get_batch(T* out, std::size_t n);

  // Decodes exactly `n` values or throws std::runtime_error.
  template <class T>
  void get_exact(T* out, std::size_t n) {
    if (get_batch(out, n) != n) throw_truncated();
  }

  // Dictionary indices: decodes `n` indices, checks each against `dict_size` and copies
  // dict[index] to out. Throws on a short or out-of-range index.
  template <class T>
  void gather(const T* dict, std::uint32_t dict_size, T* out, std::size_t n);

 private:
  bool next_run();
  [[noreturn]] static void throw_truncated();
  [[noreturn]] static void throw_bad_index();

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  int bit_width_;
  std::uint32_t repeat_left_ = 0;  // values left in the current RLE run
  std::uint64_t repeat_value_ = 0;
  std::uint32_t literal_left_ = 0;  // values left in the current bit-packed run
  const std::uint8_t* literal_pos_ = nullptr;
  std::size_t literal_bytes_ = 0;  // bytes of the run still readable
  std::size_t literal_bit_ = 0;    // bit offset of the next value in the run
};

// Encodes `n` values of `bit_width` bits (0..32) as the hybrid, without a length prefix: runs
// of eight or more equal values as RLE runs, the rest as bit-packed groups.
std::string rle_encode(const std::uint32_t* values, std::size_t n, int bit_width);

}  // namespace vesmer::parquet::encoding

#include "table/parquet/encoding/bit_util.hpp"

namespace vesmer::parquet::encoding {

template <class T>
std::size_t RleDecoder::get_batch(T* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (repeat_left_ == 0 && literal_left_ == 0 && !next_run()) break;
    if (repeat_left_ > 0) {
      const std::size_t k = std::min<std::size_t>(repeat_left_, n - done);
      std::fill(out + done, out + done + k, static_cast<T>(repeat_value_));
      repeat_left_ -= static_cast<std::uint32_t>(k);
      done += k;
    } else {
      const std::size_t k = std::min<std::size_t>(literal_left_, n - done);
      const std::size_t byte = literal_bit_ >> 3;
      // Runs start byte-aligned and every group of eight ends on a byte, so batches that
      // stop mid-group resume from a bit offset inside the run.
      const std::size_t skip_bits = literal_bit_ & 7;
      if (skip_bits == 0) {
        unpack32(literal_pos_ + byte, literal_bytes_ - byte, bit_width_, out + done, k);
      } else {
        for (std::size_t i = 0; i < k; ++i) {
          const std::size_t bit = literal_bit_ + i * bit_width_;
          const std::size_t b = bit >> 3;
          const std::uint64_t word = load_le64(literal_pos_ + b, literal_bytes_ - b);
          out[done + i] =
              static_cast<T>((word >> (bit & 7)) & ((std::uint64_t{1} << bit_width_) - 1));
        }
      }
      literal_bit_ += k * bit_width_;
      literal_left_ -= static_cast<std::uint32_t>(k);
      done += k;
    }
  }
  return done;
}

template <class T>
void RleDecoder::gather(const T* dict, std::uint32_t dict_size, T* out, std::size_t n) {
  constexpr std::size_t kBatch = 1024;
  std::uint32_t idx[kBatch];
  std::size_t done = 0;
  while (done < n) {
    if (repeat_left_ == 0 && literal_left_ == 0 && !next_run()) throw_truncated();
    if (repeat_left_ > 0) {
      if (repeat_value_ >= dict_size) throw_bad_index();
      const std::size_t k = std::min<std::size_t>(repeat_left_, n - done);
      std::fill(out + done, out + done + k, dict[repeat_value_]);
      repeat_left_ -= static_cast<std::uint32_t>(k);
      done += k;
      continue;
    }
    const std::size_t k =
        get_batch(idx, std::min(kBatch, std::min<std::size_t>(literal_left_, n - done)));
    std::uint32_t max_index = 0;
    for (std::size_t i = 0; i < k; ++i) max_index = std::max(max_index, idx[i]);
    if (max_index >= dict_size) throw_bad_index();
    for (std::size_t i = 0; i < k; ++i) out[done + i] = dict[idx[i]];
    done += k;
  }
}

}  // namespace vesmer::parquet::encoding
