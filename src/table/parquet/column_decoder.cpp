#include "table/parquet/column_decoder.hpp"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "table/parquet/conversions.hpp"
#include "table/parquet/encoding/byte_stream_split.hpp"
#include "table/parquet/encoding/delta.hpp"
#include "table/parquet/encoding/plain.hpp"
#include "table/parquet/encoding/rle.hpp"
#include "table/parquet/page_reader.hpp"

namespace vesmer::parquet {
namespace {

using encoding::ByteView;
using encoding::Int96;
using format::Encoding;

[[noreturn]] void unsupported_encoding(Encoding e, format::Type t) {
  throw std::runtime_error("encoding " + std::to_string(static_cast<int>(e)) +
                           " is not supported for physical type " +
                           std::to_string(static_cast<int>(t)));
}

// The validity bitmap of a whole column, materialised at the first page with a null.
class Validity {
 public:
  explicit Validity(std::int64_t rows) : rows_(rows) {}

  void add(std::int64_t row, const std::uint8_t* present, std::size_t n) {
    if (present == nullptr) {
      if (!bits_.empty()) {
        grow(row + static_cast<std::int64_t>(n));
        set_range(row, static_cast<std::int64_t>(n));
      }
      return;
    }
    if (bits_.empty()) {
      bits_.assign(bits::bytes_for(row + static_cast<std::int64_t>(n)), 0);
      set_range(0, row);
    }
    grow(row + static_cast<std::int64_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t r = row + static_cast<std::int64_t>(i);
      bits_[r >> 3] |= static_cast<std::uint8_t>(present[i] << (r & 7));
      nulls_ += 1 - present[i];
    }
  }

  std::shared_ptr<const Buffer> finish() {
    if (nulls_ == 0) return nullptr;
    bits_.resize(bits::bytes_for(rows_), 0);
    return Buffer::wrap(std::move(bits_));
  }

 private:
  // The map grows with the rows decoded, not with the count the footer claims.
  void grow(std::int64_t rows) {
    const std::size_t need = bits::bytes_for(rows);
    if (bits_.size() < need)
      bits_.resize(std::max(need, std::min(2 * bits_.size(), bits::bytes_for(rows_))), 0);
  }

  void set_range(std::int64_t from, std::int64_t n) {
    std::int64_t r = from;
    const std::int64_t end = from + n;
    for (; r < end && (r & 7) != 0; ++r) bits::set(bits_.data(), r);
    for (; r + 8 <= end; r += 8) bits_[r >> 3] = 0xFF;
    for (; r < end; ++r) bits::set(bits_.data(), r);
  }

  std::int64_t rows_;
  std::int64_t nulls_ = 0;
  std::vector<std::uint8_t> bits_;
};

// Decodes `n` dense values of physical type Phys from a non-dictionary value section.
// `storage` keeps byte arrays that the delta encodings rebuild.
template <class Phys>
void decode_values(const LeafColumn& leaf, const DataPage& page, std::size_t n, Phys* out,
                   std::string& storage, std::vector<std::uint32_t>& lengths) {
  const Encoding e = page.encoding;
  const std::uint8_t* data = page.data;
  const std::size_t size = page.size;
  if (e == Encoding::kPlain) {
    if constexpr (std::is_same_v<Phys, std::uint8_t>) {
      encoding::decode_plain_bool(data, size, n, out);
    } else if constexpr (std::is_same_v<Phys, ByteView>) {
      if (leaf.physical == format::Type::kByteArray) {
        encoding::decode_plain_byte_array(data, size, n, out);
      } else {
        encoding::decode_plain_fixed_bytes(data, size, n, leaf.type_length, out);
      }
    } else {
      encoding::decode_plain_fixed(data, size, n, out);
    }
    return;
  }
  if constexpr (std::is_same_v<Phys, std::uint8_t>) {
    if (e == Encoding::kRle) {
      if (size < 4) throw std::runtime_error("corrupt RLE booleans: no length");
      std::uint32_t len;
      std::memcpy(&len, data, 4);
      if (len > size - 4) throw std::runtime_error("corrupt RLE booleans: length past the page");
      encoding::RleDecoder dec(data + 4, len, 1);
      dec.get_exact(out, n);
      return;
    }
  }
  if constexpr (std::is_same_v<Phys, std::int32_t> || std::is_same_v<Phys, std::int64_t>) {
    if (e == Encoding::kDeltaBinaryPacked) {
      encoding::DeltaBinaryPackedDecoder dec(data, size);
      if (dec.total() < n) throw std::runtime_error("corrupt DELTA_BINARY_PACKED: too few values");
      dec.decode(out, n);
      return;
    }
  }
  if constexpr (std::is_arithmetic_v<Phys> && !std::is_same_v<Phys, std::uint8_t>) {
    if (e == Encoding::kByteStreamSplit) {
      encoding::decode_byte_stream_split(data, size, sizeof(Phys), n,
                                         reinterpret_cast<std::uint8_t*>(out));
      return;
    }
  }
  if constexpr (std::is_same_v<Phys, ByteView>) {
    if (e == Encoding::kDeltaLengthByteArray || e == Encoding::kDeltaByteArray) {
      storage.clear();
      lengths.clear();
      if (e == Encoding::kDeltaLengthByteArray) {
        encoding::decode_delta_length_byte_array(data, size, n, lengths, storage);
      } else {
        encoding::decode_delta_byte_array(data, size, n, lengths, storage);
      }
      std::size_t pos = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (leaf.physical == format::Type::kFixedLenByteArray &&
            lengths[i] != static_cast<std::uint32_t>(leaf.type_length)) {
          throw std::runtime_error("corrupt FIXED_LEN_BYTE_ARRAY value of the wrong length");
        }
        out[i] = {storage.data() + pos, lengths[i]};
        pos += lengths[i];
      }
      return;
    }
  }
  unsupported_encoding(e, leaf.physical);
}

bool is_dictionary(Encoding e) {
  return e == Encoding::kPlainDictionary || e == Encoding::kRleDictionary;
}

// Dictionary indices: a bit-width byte, then the RLE/bit-packed hybrid.
template <class T>
void gather(const DataPage& page, const std::vector<T>& dict, std::size_t n, T* out) {
  if (n == 0) return;
  if (page.size < 1) throw std::runtime_error("corrupt dictionary indices: empty page");
  if (dict.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("dictionary too large");
  }
  encoding::RleDecoder dec(page.data + 1, page.size - 1, page.data[0]);
  dec.gather(dict.data(), static_cast<std::uint32_t>(dict.size()), out, n);
}

// Fixed-width output: values of type Out converted from stored Phys by Conv.
template <class Phys, class Out, class Conv>
class FixedDecoder final : public PageSink {
 public:
  static constexpr bool kDirect = std::is_same_v<Phys, Out> && std::is_same_v<Conv, Identity>;

  // `initial_rows` (at most `rows`) are allocated up front; more as pages arrive.
  FixedDecoder(const LeafColumn& leaf, std::int64_t rows, std::int64_t initial_rows)
      : leaf_(leaf),
        rows_(rows),
        capacity_(initial_rows),
        values_(std::make_unique_for_overwrite<Out[]>(static_cast<std::size_t>(initial_rows))),
        validity_(rows) {}

  void dictionary(const std::uint8_t* data, std::size_t size, std::size_t count) override {
    if (count > size * 8 + 8) throw std::runtime_error("corrupt dictionary: count past its bytes");
    std::vector<Phys> raw(count);
    DataPage page;
    page.data = data;
    page.size = size;
    decode_values(leaf_, page, count, raw.data(), storage_, lengths_);
    dict_.resize(count);
    for (std::size_t i = 0; i < count; ++i) dict_[i] = conv_(raw[i]);
  }

  void data(const DataPage& page, std::int64_t row) override {
    reserve(row + static_cast<std::int64_t>(page.num_rows));
    Out* dst = values_.get() + row;
    const std::size_t m = page.num_values;
    if (is_dictionary(page.encoding)) {
      gather(page, dict_, m, dst);
    } else if constexpr (kDirect) {
      decode_values(leaf_, page, m, dst, storage_, lengths_);
    } else {
      scratch_.resize(m);
      decode_values(leaf_, page, m, scratch_.data(), storage_, lengths_);
      for (std::size_t i = 0; i < m; ++i) dst[i] = conv_(scratch_[i]);
    }
    if (page.validity != nullptr) {
      // Spread the dense values to their rows, back to front so none is overwritten early.
      std::size_t j = m;
      for (std::size_t i = page.num_rows; i-- > 0;) {
        dst[i] = page.validity[i] ? dst[--j] : Out{};
      }
    }
    validity_.add(row, page.validity, page.num_rows);
  }

  Column finish() {
    reserve(rows_);
    const auto bytes = static_cast<std::size_t>(rows_) * sizeof(Out);
    std::shared_ptr<Out[]> owner(std::move(values_));
    auto buffer = std::make_shared<const Buffer>(owner.get(), bytes, owner);
    return Column::make(leaf_.type, rows_, std::move(buffer), validity_.finish());
  }

 private:
  // Grows the buffer (doubling, never past the column's rows) to hold rows [0, end).
  void reserve(std::int64_t end) {
    if (end <= capacity_) return;
    const std::int64_t grown = std::min(rows_, std::max(end, 2 * capacity_));
    auto bigger = std::make_unique_for_overwrite<Out[]>(static_cast<std::size_t>(grown));
    std::copy_n(values_.get(), capacity_, bigger.get());
    values_ = std::move(bigger);
    capacity_ = grown;
  }

  const LeafColumn& leaf_;
  std::int64_t rows_;
  std::int64_t capacity_;
  std::unique_ptr<Out[]> values_;
  Validity validity_;
  Conv conv_;
  std::vector<Out> dict_;
  std::vector<Phys> scratch_;
  std::string storage_;
  std::vector<std::uint32_t> lengths_;
};

// Text and binary output: offsets (32-bit until the bytes outgrow them) and one byte buffer.
class BytesDecoder final : public PageSink {
 public:
  BytesDecoder(const LeafColumn& leaf, std::int64_t rows, std::int64_t initial_rows,
               std::size_t expected_bytes)
      : leaf_(leaf), rows_(rows), validity_(rows) {
    offsets32_.reserve(static_cast<std::size_t>(initial_rows) + 1);
    offsets32_.push_back(0);
    bytes_.reserve(expected_bytes);
  }

  void dictionary(const std::uint8_t* data, std::size_t size, std::size_t count) override {
    if (count > size + 1) throw std::runtime_error("corrupt dictionary: count past its bytes");
    // The page buffer is reused for the next page: the dictionary keeps its own copy.
    dict_storage_.assign(reinterpret_cast<const char*>(data), size);
    dict_.resize(count);
    DataPage page;
    page.data = reinterpret_cast<const std::uint8_t*>(dict_storage_.data());
    page.size = size;
    decode_values(leaf_, page, count, dict_.data(), storage_, lengths_);
  }

  void data(const DataPage& page, std::int64_t row) override {
    const std::size_t m = page.num_values;
    views_.resize(m);
    if (is_dictionary(page.encoding)) {
      gather(page, dict_, m, views_.data());
    } else {
      decode_values(leaf_, page, m, views_.data(), storage_, lengths_);
    }
    std::size_t j = 0;
    for (std::size_t i = 0; i < page.num_rows; ++i) {
      if (page.validity == nullptr || page.validity[i]) {
        const ByteView& v = views_[j++];
        bytes_.append(v.data, v.size);
      }
      push_offset();
    }
    validity_.add(row, page.validity, page.num_rows);
  }

  Column finish() {
    if (bytes_.capacity() > bytes_.size() + bytes_.size() / 4 + 4096) bytes_.shrink_to_fit();
    auto holder = std::make_shared<const std::string>(std::move(bytes_));
    auto values = std::make_shared<const Buffer>(holder->data(), holder->size(), holder);
    std::shared_ptr<const Buffer> offsets =
        large_ ? Buffer::wrap(std::move(offsets64_)) : Buffer::wrap(std::move(offsets32_));
    return Column::make(leaf_.type, rows_, std::move(values), validity_.finish(),
                        std::move(offsets), large_);
  }

 private:
  void push_offset() {
    const std::size_t end = bytes_.size();
    if (!large_ && end > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      offsets64_.reserve(static_cast<std::size_t>(rows_) + 1);
      offsets64_.assign(offsets32_.begin(), offsets32_.end());
      offsets32_ = {};
      large_ = true;
    }
    if (large_) {
      offsets64_.push_back(static_cast<std::int64_t>(end));
    } else {
      offsets32_.push_back(static_cast<std::int32_t>(end));
    }
  }

  const LeafColumn& leaf_;
  std::int64_t rows_;
  Validity validity_;
  std::vector<ByteView> dict_;
  std::string dict_storage_;
  std::vector<ByteView> views_;
  std::string storage_;
  std::vector<std::uint32_t> lengths_;
  std::vector<std::int32_t> offsets32_;
  std::vector<std::int64_t> offsets64_;
  bool large_ = false;
  std::string bytes_;
};

template <class Decoder>
Column run(Decoder& decoder, const format::FileMetaData& meta, const LeafColumn& leaf,
           Source& source) {
  std::int64_t row = 0;
  for (const format::RowGroup& group : meta.row_groups) {
    read_chunk_pages(leaf, group.columns[leaf.chunk], group.num_rows, row, source, decoder);
    row += group.num_rows;
  }
  return decoder.finish();
}

// Rows and bytes allocated before the first page: the footer's counts when they are plausible
// for the file's size, else a bound that keeps a lying footer from reserving memory before any
// page backs its claim (buffers then grow with the pages actually decoded).
struct Sizing {
  std::int64_t rows;
  std::int64_t initial_rows;
  std::size_t expected_bytes;
};

template <class Phys, class Out, class Conv = Identity>
Column fixed(const format::FileMetaData& meta, const LeafColumn& leaf, Source& source,
             const Sizing& sizing) {
  FixedDecoder<Phys, Out, Conv> decoder(leaf, sizing.rows, sizing.initial_rows);
  return run(decoder, meta, leaf, source);
}

// Decoded data rarely exceeds this many times its file's size.
constexpr std::int64_t kPlausibleExpansion = 64;

}  // namespace

Column read_column(const format::FileMetaData& meta, const LeafColumn& leaf, Source& source) {
  std::int64_t rows = 0;
  std::int64_t chunk_bytes = 0;
  for (const format::RowGroup& group : meta.row_groups) {
    if (group.num_rows < 0 || group.num_rows > std::numeric_limits<std::int64_t>::max() - rows) {
      throw std::runtime_error("corrupt footer: bad row count");
    }
    if (leaf.chunk >= group.columns.size()) {
      throw std::runtime_error("corrupt footer: row group lacks the column");
    }
    rows += group.num_rows;
    if (const auto& md = group.columns[leaf.chunk].meta_data) {
      chunk_bytes +=
          std::clamp<std::int64_t>(md->total_uncompressed_size, 0, std::int64_t{1} << 40);
    }
  }
  const auto plausible = static_cast<std::int64_t>(
      std::min<std::uint64_t>(source.size(), std::uint64_t{1} << 40) * kPlausibleExpansion);
  const Sizing sizing{rows, std::min(rows, std::max<std::int64_t>(plausible, 1 << 16)),
                      static_cast<std::size_t>(std::min(chunk_bytes, plausible))};
  // Every row of a column of the null type is null: there is nothing to decode.
  if (leaf.type.id == TypeId::kNull) return Column::nulls(leaf.type, rows);
  using format::Type;
  switch (leaf.physical) {
    case Type::kBoolean:
      return fixed<std::uint8_t, std::uint8_t>(meta, leaf, source, sizing);
    case Type::kInt32:
      switch (leaf.conversion) {
        case Conversion::kNarrowInt16:
          return fixed<std::int32_t, std::int16_t, NarrowInt16>(meta, leaf, source, sizing);
        case Conversion::kUint32ToInt64:
          return fixed<std::int32_t, std::int64_t, Uint32ToInt64>(meta, leaf, source, sizing);
        case Conversion::kDecimalFromInt32:
          return fixed<std::int32_t, int128_t, ToInt128>(meta, leaf, source, sizing);
        default:
          return fixed<std::int32_t, std::int32_t>(meta, leaf, source, sizing);
      }
    case Type::kInt64:
      switch (leaf.conversion) {
        case Conversion::kUint64ToInt64:
          return fixed<std::int64_t, std::int64_t, Uint64ToInt64>(meta, leaf, source, sizing);
        case Conversion::kMillisToMicros:
          return fixed<std::int64_t, std::int64_t, MillisToMicros>(meta, leaf, source, sizing);
        case Conversion::kNanosToMicros:
          return fixed<std::int64_t, std::int64_t, NanosToMicros>(meta, leaf, source, sizing);
        case Conversion::kDecimalFromInt64:
          return fixed<std::int64_t, int128_t, ToInt128>(meta, leaf, source, sizing);
        default:
          return fixed<std::int64_t, std::int64_t>(meta, leaf, source, sizing);
      }
    case Type::kInt96:
      return fixed<Int96, std::int64_t, Int96ToMicros>(meta, leaf, source, sizing);
    case Type::kFloat:
      return fixed<float, float>(meta, leaf, source, sizing);
    case Type::kDouble:
      return fixed<double, double>(meta, leaf, source, sizing);
    case Type::kByteArray:
    case Type::kFixedLenByteArray:
      if (leaf.conversion == Conversion::kDecimalFromBytes) {
        return fixed<ByteView, int128_t, DecimalFromBytes>(meta, leaf, source, sizing);
      } else {
        BytesDecoder decoder(leaf, rows, sizing.initial_rows, sizing.expected_bytes);
        return run(decoder, meta, leaf, source);
      }
  }
  throw std::runtime_error("unknown physical type");
}

}  // namespace vesmer::parquet
