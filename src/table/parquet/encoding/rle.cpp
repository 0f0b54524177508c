/*
 * Decodes and encodes the RLE/bit-packed hybrid. next_run reads one run header and sets up either
 * a repeated value or a window over bit-packed bytes. get_batch and gather drain these counters
 * and call next_run again once both are empty. rle_encode finds runs of equal values and passes
 * them to a local writer, which emits varint headers, RLE values and zero-padded bit-packed
 * groups.
 */
#include "table/parquet/encoding/rle.hpp"

#include <stdexcept>

namespace vesmer::parquet::encoding {

RleDecoder::RleDecoder(const std::uint8_t* data, std::size_t size, int bit_width)
    : pos_(data), end_(data + size), bit_width_(bit_width) {
  if (bit_width < 0 || bit_width > 32) {
    throw std::runtime_error("corrupt RLE data: bit width " + std::to_string(bit_width));
  }
}

void RleDecoder::throw_truncated() { throw std::runtime_error("corrupt RLE data: too few values"); }

void RleDecoder::throw_bad_index() {
  throw std::runtime_error("corrupt dictionary index: past the end of the dictionary");
}

bool RleDecoder::next_run() {
  if (pos_ >= end_) return false;
  std::uint64_t header = 0;
  for (int shift = 0;; shift += 7) {
    // The header is an unsigned LEB128 of at most six bytes. A low bit of 1 marks (header >> 1)
    // bit-packed groups of eight values; a low bit of 0 marks an RLE run of header >> 1 copies.
    if (pos_ == end_ || shift > 35) throw std::runtime_error("corrupt RLE data: bad run header");
    const std::uint8_t b = *pos_++;
    header |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  if (header & 1) {
    const std::uint64_t values = (header >> 1) * 8;
    if (values == 0) return next_run();
    const std::size_t avail = static_cast<std::size_t>(end_ - pos_);
    const std::size_t need = bytes_for_bits(values * bit_width_);
    literal_pos_ = pos_;
    literal_bit_ = 0;
    if (need <= avail) {
      literal_bytes_ = need;
      literal_left_ = static_cast<std::uint32_t>(values);
    } else {
      // Some writers cut the final group short: keep the values whose bits are all there.
      literal_bytes_ = avail;
      // Example: width 3 and two groups need 6 bytes; with only 4 bytes left, 32 / 3 = 10 whole
      // values are kept.
      literal_left_ = bit_width_ == 0 ? static_cast<std::uint32_t>(values)
                                      : static_cast<std::uint32_t>(avail * 8 / bit_width_);
    }
    pos_ += literal_bytes_;
    if (values > 0xFFFFFFFFull) throw std::runtime_error("corrupt RLE data: run too long");
    // A run cut down to no values falls through to the next header; at the end of the data, that
    // call returns false.
    return literal_left_ > 0 || next_run();
  }
  const std::uint64_t count = header >> 1;
  if (count == 0 || count > 0xFFFFFFFFull) {
    throw std::runtime_error("corrupt RLE data: bad run length");
  }
  // The repeated value is little-endian in ceil(width / 8) bytes, so width 0 reads no bytes and
  // yields 0.
  const std::size_t width = bytes_for_bits(bit_width_);
  if (static_cast<std::size_t>(end_ - pos_) < width) {
    throw std::runtime_error("corrupt RLE data: truncated run value");
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(pos_[i]) << (8 * i);
  pos_ += width;
  repeat_value_ = v;
  repeat_left_ = static_cast<std::uint32_t>(count);
  return true;
}

namespace {

class RleWriter {
 public:
  RleWriter(int bit_width, std::string& out) : bit_width_(bit_width), out_(out) {}

  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }

  void repeat(std::uint32_t value, std::size_t count) {
    varint(static_cast<std::uint64_t>(count) << 1);
    for (std::size_t i = 0; i < bytes_for_bits(bit_width_); ++i) {
      out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
  }

  // `count` is a multiple of eight, or the final run padded with zeros.
  void literal(const std::uint32_t* values, std::size_t count) {
    const std::size_t groups = (count + 7) / 8;
    varint((static_cast<std::uint64_t>(groups) << 1) | 1);
    const std::size_t start = out_.size();
    // Eight values fill exactly bit_width bytes. Zero-filling lets the loop OR bits in and makes
    // padding values read back as 0.
    out_.resize(start + groups * bit_width_, '\0');
    auto* dst = reinterpret_cast<std::uint8_t*>(out_.data() + start);
    std::size_t bit = 0;
    for (std::size_t i = 0; i < count; ++i, bit += bit_width_) {
      std::uint64_t v = values[i];
      // Each step stores the bits of v that fit in the current byte, then jumps to the next byte
      // boundary: width 5 at bit 5 puts v's low 3 bits in byte 0 and the rest in byte 1.
      for (std::size_t b = bit; v != 0; b = (b | 7) + 1) {
        dst[b >> 3] |= static_cast<std::uint8_t>(v << (b & 7));
        v >>= 8 - (b & 7);
      }
    }
  }

 private:
  int bit_width_;
  std::string& out_;
};

}  // namespace

std::string rle_encode(const std::uint32_t* values, std::size_t n, int bit_width) {
  std::string out;
  RleWriter w(bit_width, out);
  std::size_t lit_start = 0;  // first value not yet written
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i + 1;
    while (j < n && values[j] == values[i]) ++j;
    std::size_t run_start = i;
    // A run only pays off from eight values; literal groups must stay whole, so the pending
    // literals borrow from the run's head to fill their last group.
    const std::size_t pending = run_start - lit_start;
    // Example: with lit_start 0 and a run of x over [5, 20), pending 5 moves run_start to 8, so
    // values 0..7 go out as one group followed by 12 repeats of x.
    if (pending % 8 != 0) run_start += 8 - pending % 8;
    if (j >= run_start + 8) {
      if (run_start > lit_start) w.literal(values + lit_start, run_start - lit_start);
      w.repeat(values[i], j - run_start);
      lit_start = j;
    }
    i = j;
  }
  // The tail goes out as one literal run with its last group padded with zeros; n == 0 gives an
  // empty string.
  if (lit_start < n) w.literal(values + lit_start, n - lit_start);
  return out;
}

}  // namespace vesmer::parquet::encoding
