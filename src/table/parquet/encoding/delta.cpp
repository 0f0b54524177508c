/*
 * Decodes DELTA_BINARY_PACKED integers and the two byte-array encodings built on it. The decoder's
 * constructor checks the header against the bytes present. decode_raw then walks every block but
 * rebuilds running sums only for the values asked for, so end() lands past the whole encoding.
 * DELTA_LENGTH_BYTE_ARRAY reads its lengths with that decoder and takes the value bytes that
 * follow. DELTA_BYTE_ARRAY reads prefix lengths the same way, then decodes its suffixes as
 * DELTA_LENGTH_BYTE_ARRAY from where the prefixes end.
 */
#include "table/parquet/encoding/delta.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "table/parquet/encoding/bit_util.hpp"

namespace vesmer::parquet::encoding {
namespace {

// Larger blocks than this exist in no writer; the bound keeps a corrupt header from driving
// a huge allocation.
constexpr std::size_t kMaxBlockSize = 1 << 20;

[[noreturn]] void corrupt(const char* what) {
  throw std::runtime_error(std::string("corrupt DELTA_BINARY_PACKED data: ") + what);
}

// Unsigned LEB128, seven bits per byte with the low group first, and at most ten bytes before it
// throws. Example: bytes 0xAC 0x02 give 44 + 2 * 128 = 300.
std::uint64_t read_varint(const std::uint8_t*& pos, const std::uint8_t* end) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos == end) corrupt("truncated");
    const std::uint8_t b = *pos++;
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
  corrupt("varint too long");
}

std::uint64_t read_zigzag(const std::uint8_t*& pos, const std::uint8_t* end) {
  const std::uint64_t v = read_varint(pos, end);
  // ~(v & 1) + 1 is 0 or all ones, so odd codes become negatives: 4 gives 2, and 3 gives 1 ^ all
  // ones, which is -2 as a signed value.
  return (v >> 1) ^ (~(v & 1) + 1);
}

}  // namespace

DeltaBinaryPackedDecoder::DeltaBinaryPackedDecoder(const std::uint8_t* data, std::size_t size)
    : pos_(data), end_(data + size) {
  const std::uint64_t block = read_varint(pos_, end_);
  const std::uint64_t minis = read_varint(pos_, end_);
  const std::uint64_t total = read_varint(pos_, end_);
  first_ = read_zigzag(pos_, end_);
  // For example, 128 values in 4 miniblocks gives 32 per miniblock and passes, while 3 miniblocks
  // fails the divisibility check.
  if (block == 0 || block % 128 != 0 || block > kMaxBlockSize) corrupt("bad block size");
  if (minis == 0 || block % minis != 0 || (block / minis) % 32 != 0) {
    corrupt("bad miniblock count");
  }
  // Each block takes at least its minimum delta (a byte) and one width byte per miniblock,
  // whatever its widths: a count needing more blocks than the bytes left can hold is corrupt.
  const std::uint64_t blocks = static_cast<std::uint64_t>(end_ - pos_) / (1 + minis);
  // Example: 10 bytes left and 4 miniblocks allow 10 / 5 = 2 blocks, so 128-value blocks admit at
  // most 1 + 256 = 257 values; the 1 is the first value held in the header.
  if (total > 1 + blocks * block) corrupt("bad value count");
  block_size_ = block;
  miniblocks_ = minis;
  total_ = total;
}

template <class U>
void DeltaBinaryPackedDecoder::decode_raw(U* out, std::size_t count) {
  if (count > total_) corrupt("too few values");
  if (total_ == 0) return;
  if (count > 0) out[0] = static_cast<U>(first_);
  U last = static_cast<U>(first_);
  std::size_t seen = 1;
  const std::size_t per_mini = block_size_ / miniblocks_;
  // Holds one miniblock's deltas; with a count of 0 or 1 nothing past the first value is unpacked,
  // so it stays empty.
  std::vector<std::uint64_t> deltas(count > 1 ? per_mini : 0);
  std::vector<std::uint8_t> widths(miniblocks_);
  while (seen < total_) {
    const auto min_delta = static_cast<U>(read_zigzag(pos_, end_));
    if (static_cast<std::size_t>(end_ - pos_) < miniblocks_) corrupt("truncated bit widths");
    for (std::size_t m = 0; m < miniblocks_; ++m) widths[m] = pos_[m];
    pos_ += miniblocks_;
    for (std::size_t m = 0; m < miniblocks_ && seen < total_; ++m) {
      const int width = widths[m];
      if (width > 64) corrupt("bit width above 64");
      const std::size_t k = std::min(per_mini, total_ - seen);
      const std::size_t avail = static_cast<std::size_t>(end_ - pos_);
      // The padded miniblock size: 32 deltas of width 5 take 20 bytes.
      const std::size_t full = per_mini * width / 8;
      if (bytes_for_bits(k * width) > avail) corrupt("truncated miniblock");
      // Values past `count` are only walked over, to find where the encoding ends.
      if (seen < count) {
        const std::size_t keep = std::min(k, count - seen);
        unpack64(pos_, avail, width, deltas.data(), keep);
        for (std::size_t i = 0; i < keep; ++i) {
          // Each value is the previous one plus min_delta plus its delta, wrapping in U: first 7,
          // min_delta -2 and deltas 0 then 3 give 5, then 6.
          last += min_delta + static_cast<U>(deltas[i]);
          out[seen + i] = last;
        }
      }
      seen += k;
      // The last miniblock may be cut short by writers that do not pad it.
      pos_ += std::min(full, avail);
    }
  }
}

// decode() in the header reaches the template only through these two instantiations.
template void DeltaBinaryPackedDecoder::decode_raw(std::uint32_t*, std::size_t);
template void DeltaBinaryPackedDecoder::decode_raw(std::uint64_t*, std::size_t);

void decode_delta_length_byte_array(const std::uint8_t* data, std::size_t size, std::size_t n,
                                    std::vector<std::uint32_t>& lengths, std::string& bytes) {
  DeltaBinaryPackedDecoder lens(data, size);
  if (lens.total() < n) {
    throw std::runtime_error("corrupt DELTA_LENGTH_BYTE_ARRAY data: too few lengths");
  }
  std::vector<std::int64_t> raw(n);
  lens.decode(raw.data(), n);
  // Value bytes start where the length encoding ends, and decode() has walked to that point even
  // when total() exceeds n.
  const std::uint8_t* pos = lens.end();
  const std::uint8_t* end = data + size;
  // Every check runs before anything is appended, so a throw leaves lengths and bytes unchanged.
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (raw[i] < 0)
      throw std::runtime_error("corrupt DELTA_LENGTH_BYTE_ARRAY data: negative length");
    sum += static_cast<std::uint64_t>(raw[i]);
  }
  if (sum > static_cast<std::uint64_t>(end - pos)) {
    throw std::runtime_error("corrupt DELTA_LENGTH_BYTE_ARRAY data: values past the end");
  }
  lengths.reserve(lengths.size() + n);
  for (std::size_t i = 0; i < n; ++i) lengths.push_back(static_cast<std::uint32_t>(raw[i]));
  bytes.append(reinterpret_cast<const char*>(pos), sum);
}

void decode_delta_byte_array(const std::uint8_t* data, std::size_t size, std::size_t n,
                             std::vector<std::uint32_t>& lengths, std::string& bytes) {
  DeltaBinaryPackedDecoder prefixes(data, size);
  if (prefixes.total() < n) {
    throw std::runtime_error("corrupt DELTA_BYTE_ARRAY data: too few prefix lengths");
  }
  std::vector<std::int64_t> prefix(n);
  prefixes.decode(prefix.data(), n);
  const std::size_t consumed = static_cast<std::size_t>(prefixes.end() - data);
  std::vector<std::uint32_t> suffix_lengths;
  std::string suffixes;
  decode_delta_length_byte_array(prefixes.end(), size - consumed, n, suffix_lengths, suffixes);
  lengths.reserve(lengths.size() + n);
  std::size_t suffix_pos = 0;
  std::size_t prev_start = bytes.size();
  std::size_t prev_len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The first value has a prev_len of 0, so its prefix must be 0; any later prefix may reuse at
    // most the whole previous value.
    if (prefix[i] < 0 || static_cast<std::uint64_t>(prefix[i]) > prev_len) {
      throw std::runtime_error(
          "corrupt DELTA_BYTE_ARRAY data: prefix longer than the previous value");
    }
    const auto p = static_cast<std::size_t>(prefix[i]);
    const std::size_t start = bytes.size();
    // The prefix is copied from the previous value, already in `bytes`: append via an index
    // because append may reallocate.
    bytes.append(p, '\0');
    // The source range ends before start because p <= prev_len, so the two ranges never overlap.
    // Example: previous "apple" with prefix 3 and suffix "ly" gives "apply".
    std::copy_n(bytes.data() + prev_start, p, bytes.data() + start);
    bytes.append(suffixes, suffix_pos, suffix_lengths[i]);
    suffix_pos += suffix_lengths[i];
    prev_start = start;
    prev_len = p + suffix_lengths[i];
    // A throw here or above leaves the earlier values from this call already appended.
    if (prev_len > 0xFFFFFFFFull)
      throw std::runtime_error("corrupt DELTA_BYTE_ARRAY data: value too long");
    lengths.push_back(static_cast<std::uint32_t>(prev_len));
  }
}

}  // namespace vesmer::parquet::encoding
