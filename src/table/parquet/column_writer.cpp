/*
 * Writes one table column as a Parquet column chunk appended to a caller's byte string.
 * `write_column_chunk` picks a physical type from the column's type and gathers the non-null rows
 * into a dense run, borrowing the column's own buffer when no conversion or skipping is needed.
 * `write_dense` then computes min/max statistics and tries a dictionary. It emits an optional
 * dictionary page followed by v1 data pages, each holding definition levels plus PLAIN or
 * RLE_DICTIONARY values. `ChunkOutput` frames and optionally compresses every page and counts
 * sizes from where the chunk began. `schema_element_for` builds the schema element whose physical
 * type and `type_length` the writer reads back, so the two must agree for a column.
 */
#include "table/parquet/column_writer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "table/parquet/codec.hpp"
#include "table/parquet/encoding/dictionary_builder.hpp"
#include "table/parquet/encoding/rle.hpp"

namespace vesmer::parquet {
namespace {

using format::Encoding;
using format::LogicalType;
using format::SchemaElement;

// Pages never hold more rows than this, whatever the page size allows.
constexpr std::size_t kMaxPageRows = 1 << 20;

// Bytes of a FIXED_LEN_BYTE_ARRAY that hold every decimal of `precision` digits.
std::int32_t decimal_bytes(std::int32_t precision) {
  // Tries widths upward from one byte. For precision 19: 8 bytes give 63 × 0.30103 ≈ 18.97 digits,
  // which is too few; 9 bytes give 71 × 0.30103 ≈ 21.4, so the result is 9. Precision 38 gives 16.
  std::int32_t bytes = 1;
  // 10^precision - 1 must fit in 8 * bytes - 1 bits.
  while (static_cast<double>(precision) > (8.0 * bytes - 1) * std::log10(2.0)) ++bytes;
  return bytes;
}

void put_le32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// One physical value in PLAIN form (statistics use the same bytes without the length prefix of
// byte arrays).
template <class Phys>
void put_plain(std::string& out, const Phys& v, std::int32_t width) {
  // Byte arrays get a 4-byte length, then their bytes.
  if constexpr (std::is_same_v<Phys, std::string_view>) {
    put_le32(out, static_cast<std::uint32_t>(v.size()));
    out.append(v);
  } else if constexpr (std::is_same_v<Phys, int128_t>) {
    for (std::int32_t i = width - 1; i >= 0; --i) {
      out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
    }
  } else {
    // Other fixed-size values are emitted as their in-memory bytes.
    char b[sizeof(Phys)];
    std::memcpy(b, &v, sizeof(Phys));
    out.append(b, sizeof(Phys));
  }
}

template <class Phys>
std::string stat_bytes(const Phys& v, std::int32_t width) {
  // Byte-array statistics are the raw bytes without a length; every other type shares PLAIN's
  // bytes.
  if constexpr (std::is_same_v<Phys, std::string_view>) {
    return std::string(v);
  } else {
    std::string s;
    put_plain(s, v, width);
    return s;
  }
}

// PLAIN values of a run of dense values.
template <class Phys>
void put_plain_run(std::string& out, const Phys* v, std::size_t n, std::int32_t width) {
  // Booleans are bit-packed least significant bit first and padded to a whole byte. With n = 10
  // this gives 2 bytes, and value 9 lands in bit 1 of byte 1.
  if constexpr (std::is_same_v<Phys, bool>) {
    const std::size_t start = out.size();
    out.resize(start + (n + 7) / 8, '\0');
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + start);
    for (std::size_t i = 0; i < n; ++i) dst[i >> 3] |= static_cast<std::uint8_t>(v[i] << (i & 7));
  } else if constexpr (std::is_arithmetic_v<Phys>) {
    // Plain numeric arrays are copied in one append rather than value by value.
    out.append(reinterpret_cast<const char*>(v), n * sizeof(Phys));
  } else {
    // Fixed-length decimals and byte arrays go one value at a time through put_plain.
    for (std::size_t i = 0; i < n; ++i) put_plain(out, v[i], width);
  }
}

template <class Phys>
bool less(const Phys& a, const Phys& b) {
  // Plain `<`, which compares std::string_view byte by byte through char_traits<char>.
  return a < b;
}

// Chunk-wide state shared by the typed writers: page assembly, compression and sizes.
class ChunkOutput {
 public:
  // Any compression option other than Snappy or Zstd writes pages uncompressed. `start_` marks the
  // output size at construction, so positions and sizes count only this chunk's bytes even when
  // `out` already holds earlier chunks.
  ChunkOutput(const WriteOptions& options, std::string& out)
      : codec_(options.compression == Compression::kSnappy ? format::Codec::kSnappy
               : options.compression == Compression::kZstd ? format::Codec::kZstd
                                                           : format::Codec::kUncompressed),
        zstd_level_(options.zstd_level),
        out_(out),
        start_(out.size()) {}

  format::Codec codec() const { return codec_; }
  std::size_t position() const { return out_.size() - start_; }

  // Fills both page sizes into the header before writing it, then appends the body: the compressed
  // copy when a codec is set, else `raw` itself.
  void page(format::PageHeader header, const std::string& raw) {
    header.uncompressed_page_size = static_cast<std::int32_t>(raw.size());
    const std::string* body = &raw;
    if (codec_ != format::Codec::kUncompressed) {
      // `compressed_` is reused across pages; clearing it keeps one page's bytes from trailing
      // into the next.
      compressed_.clear();
      compress(codec_, zstd_level_, raw.data(), raw.size(), compressed_);
      body = &compressed_;
    }
    header.compressed_page_size = static_cast<std::int32_t>(body->size());
    const std::size_t before = out_.size();
    format::write_page_header(header, out_);
    const std::size_t header_size = out_.size() - before;
    out_ += *body;
    // The uncompressed total counts each header plus the raw body, while `compressed()` counts
    // what was actually appended, headers included.
    uncompressed_ += header_size + raw.size();
  }

  std::int64_t uncompressed() const { return static_cast<std::int64_t>(uncompressed_); }
  std::int64_t compressed() const { return static_cast<std::int64_t>(out_.size() - start_); }

 private:
  format::Codec codec_;
  int zstd_level_;
  std::string& out_;
  std::size_t start_;
  std::string compressed_;
  std::size_t uncompressed_ = 0;
};

// Definition levels (RLE, width 1) of rows [from, to), with the 4-byte length prefix of v1 pages.
void put_levels(std::string& out, const std::uint8_t* validity, std::int64_t offset,
                std::int64_t from, std::int64_t to, std::vector<std::uint32_t>& scratch) {
  // With no validity bitmap every row is defined, so one RLE run covers the page. For 300 rows the
  // header is 600, written as varint bytes 0xD8 0x04, followed by the value byte 1.
  std::string levels;
  if (validity == nullptr) {
    // One RLE run of 1s: (count << 1) as a varint, then the value byte.
    std::uint64_t header = static_cast<std::uint64_t>(to - from) << 1;
    while (header >= 0x80) {
      levels.push_back(static_cast<char>((header & 0x7F) | 0x80));
      header >>= 7;
    }
    levels.push_back(static_cast<char>(header));
    levels.push_back(1);
  } else {
    // `scratch` is reused across pages, so only its first `to - from` entries belong to this page.
    scratch.resize(static_cast<std::size_t>(to - from));
    for (std::int64_t r = from; r < to; ++r) {
      scratch[r - from] = bits::get(validity, offset + r) ? 1 : 0;
    }
    levels = encoding::rle_encode(scratch.data(), scratch.size(), 1);
  }
  // v1 pages carry a little-endian length of the level bytes ahead of them.
  put_le32(out, static_cast<std::uint32_t>(levels.size()));
  out += levels;
}

// Writes a chunk from its dense non-null values `dense` (Phys per valid row, in row order).
// `validity` overrides the column's bitmap (null-type columns have none but are all null).
template <class Phys>
format::ColumnMetaData write_dense(const Column& column, const SchemaElement& element,
                                   std::span<const Phys> dense, const WriteOptions& options,
                                   std::int64_t file_offset, std::string& out,
                                   const std::uint8_t* all_null = nullptr) {
  // `all_null` wins over the column's bitmap; without either, every row counts as present.
  const std::int32_t width = element.type_length;
  const std::int64_t rows = column.size();
  const std::uint8_t* validity = all_null                   ? all_null
                                 : column.validity_buffer() ? column.validity_buffer()->data()
                                                            : nullptr;
  // A supplied all-null bitmap is built from row 0, so it takes no column offset.
  const std::int64_t offset = all_null ? 0 : column.offset();

  format::ColumnMetaData md;
  md.type = *element.type;
  md.path_in_schema = {element.name};
  // The value count includes null rows; only `present` values are stored in pages.
  md.num_values = rows;

  // Statistics.
  if (options.statistics) {
    format::Statistics st;
    st.null_count = column.null_count();
    std::optional<Phys> lo, hi;
    // NaNs are skipped. When every value is NaN, or there are no non-null values, the statistics
    // carry only the null count.
    for (const Phys& v : dense) {
      if constexpr (std::is_floating_point_v<Phys>) {
        if (std::isnan(v)) continue;
      }
      if (!lo || less(v, *lo)) lo = v;
      if (!hi || less(*hi, v)) hi = v;
    }
    if (lo) {
      Phys min = *lo;
      Phys max = *hi;
      if constexpr (std::is_floating_point_v<Phys>) {
        // Readers compare zeros by sign: the minimum says -0 and the maximum +0.
        if (min == 0) min = -Phys{0};
        if (max == 0) max = Phys{0};
      }
      st.min_value = stat_bytes(min, width);
      st.max_value = stat_bytes(max, width);
    }
    md.statistics = st;
  }

  // Dictionary attempt: abandoned as soon as it outgrows the limit.
  std::optional<encoding::DictionaryBuilder<Phys>> dict;
  std::vector<std::uint32_t> indices;
  if constexpr (!std::is_same_v<Phys, bool>) {
    if (options.dictionary && !dense.empty()) {
      dict.emplace();
      indices.resize(dense.size());
      for (std::size_t i = 0; i < dense.size(); ++i) {
        indices[i] = dict->index_of(dense[i]);
        if (dict->plain_bytes() > options.dictionary_size_limit) {
          dict.reset();
          indices = {};
          break;
        }
      }
      // A dictionary that saves nothing over PLAIN (values nearly all distinct) only costs
      // readers a gather.
      if (dict) {
        // `count` is at least 1 because `dense` is non-empty. Example: 1000 int32 values with 10
        // distinct give 1000 × 4 / 8 = 500 index bytes against an estimated 40 × 1000 / 10 = 4000
        // PLAIN bytes; 40 + 500 < 4000, so the dictionary is kept.
        const std::size_t count = dict->values().size();
        const double index_bytes = static_cast<double>(dense.size()) *
                                   std::max(1, static_cast<int>(std::bit_width(count - 1))) / 8.0;
        double plain_bytes = static_cast<double>(dict->plain_bytes()) *
                             static_cast<double>(dense.size()) / static_cast<double>(count);
        // Fixed-length decimals have no length prefix, so their PLAIN size is exactly width bytes
        // per value.
        if constexpr (std::is_same_v<Phys, int128_t>) plain_bytes = width * 1.0 * dense.size();
        if (static_cast<double>(dict->plain_bytes()) + index_bytes >= plain_bytes) {
          dict.reset();
          indices = {};
        }
      }
    }
  }

  // Created only after statistics and the dictionary decision, so its position 0 is `file_offset`;
  // the dictionary page, when written, starts there.
  ChunkOutput chunk(options, out);
  md.codec = chunk.codec();
  int bit_width = 0;
  std::string raw;
  if constexpr (std::is_same_v<Phys, bool>) {
    md.encodings = {Encoding::kPlain, Encoding::kRle};
  } else if (dict) {
    const auto& values = dict->values();
    // Index width is at least 1 bit: one distinct value gives bit_width(0) = 0, which is raised to
    // 1.
    bit_width = std::max(1, static_cast<int>(std::bit_width(values.size() - 1)));
    raw.clear();
    put_plain_run(raw, values.data(), values.size(), width);
    format::PageHeader h;
    h.type = format::PageType::kDictionaryPage;
    h.dictionary_page =
        format::DictionaryPageHeader{static_cast<std::int32_t>(values.size()), Encoding::kPlain};
    md.dictionary_page_offset = file_offset;
    chunk.page(h, raw);
    md.encodings = {Encoding::kPlain, Encoding::kRle, Encoding::kRleDictionary};
  } else {
    md.encodings = {Encoding::kPlain, Encoding::kRle};
  }
  // Data pages start right after the dictionary page, or at `file_offset` when there is none.
  md.data_page_offset = file_offset + static_cast<std::int64_t>(chunk.position());

  // Rows per page from the bytes a row takes in this encoding.
  double row_bytes = 0;
  if (dict) {
    row_bytes = bit_width / 8.0;
  } else if constexpr (std::is_same_v<Phys, std::string_view>) {
    std::size_t total = 0;
    for (const auto& v : dense) total += v.size() + 4;
    // String rows average length plus prefix over all rows, nulls included. An all-null string
    // column totals 0, which the 0.125 floor below keeps from dividing by zero.
    row_bytes = rows > 0 ? static_cast<double>(total) / static_cast<double>(rows) : 1;
  } else if constexpr (std::is_same_v<Phys, int128_t>) {
    row_bytes = width;
  } else {
    row_bytes = std::is_same_v<Phys, bool> ? 0.125 : sizeof(Phys);
  }
  const std::size_t page_rows =
      std::clamp<std::size_t>(static_cast<std::size_t>(static_cast<double>(options.data_page_size) /
                                                       std::max(row_bytes, 0.125)),
                              1, kMaxPageRows);

  std::vector<std::uint32_t> scratch;
  std::size_t d = 0;  // next dense value
  // The loop runs once even for zero rows, so an empty column still gets one data page with zero
  // values.
  for (std::int64_t from = 0; from < rows || (from == 0 && rows == 0);) {
    const std::int64_t to =
        std::min<std::int64_t>(rows, from + static_cast<std::int64_t>(page_rows));
    // `present` is the number of valid rows in this page; `d` advances by it so each page takes
    // the next dense values in row order.
    const std::size_t present =
        validity == nullptr
            ? static_cast<std::size_t>(to - from)
            : static_cast<std::size_t>(bits::count_set(validity, offset + from, to - from));
    raw.clear();
    put_levels(raw, validity, offset, from, to, scratch);
    format::PageHeader h;
    h.type = format::PageType::kDataPage;
    format::DataPageHeader dp;
    dp.num_values = static_cast<std::int32_t>(to - from);
    dp.definition_level_encoding = Encoding::kRle;
    dp.repetition_level_encoding = Encoding::kRle;
    if (dict) {
      dp.encoding = Encoding::kRleDictionary;
      // Dictionary-index data starts with one byte giving the index bit width.
      raw.push_back(static_cast<char>(bit_width));
      raw += encoding::rle_encode(indices.data() + d, present, bit_width);
    } else {
      dp.encoding = Encoding::kPlain;
      put_plain_run(raw, dense.data() + d, present, width);
    }
    h.data_page = dp;
    chunk.page(h, raw);
    d += present;
    // Checked before advancing, so with zero rows `to == rows == 0` ends the loop after the one
    // page.
    if (to == rows) break;
    from = to;
  }
  md.total_uncompressed_size = chunk.uncompressed();
  md.total_compressed_size = chunk.compressed();
  return md;
}

// The non-null rows of `column` as stored values, converted by `conv`.
template <class Phys, class Stored, class Conv>
std::vector<Phys> dense_values(const Column& column, Conv conv) {
  const std::span<const Stored> values = column.values<Stored>();
  std::vector<Phys> out;
  out.reserve(static_cast<std::size_t>(column.size() - column.null_count()));
  if (column.null_count() == 0) {
    for (const Stored& v : values) out.push_back(conv(v));
  } else {
    for (std::int64_t i = 0; i < column.size(); ++i) {
      if (column.is_valid(i)) out.push_back(conv(values[i]));
    }
  }
  return out;
}

template <class Phys, class Stored>
format::ColumnMetaData write_fixed(const Column& column, const SchemaElement& element,
                                   const WriteOptions& options, std::int64_t file_offset,
                                   std::string& out) {
  // Only when the stored type is already the physical type and there are no nulls does the
  // column's buffer serve as the dense run without a copy.
  if constexpr (std::is_same_v<Phys, Stored>) {
    // Stored as is: without nulls the column's own buffer is the dense run.
    if (column.null_count() == 0) {
      return write_dense<Phys>(column, element, column.values<Stored>(), options, file_offset, out);
    }
  }
  // Otherwise values are cast: int16 widens to int32, and decimals of precision ≤ 9 or ≤ 18 narrow
  // to int32 or int64. Precision 9 stays below 10^9, which fits int32.
  const std::vector<Phys> dense =
      dense_values<Phys, Stored>(column, [](const Stored& v) { return static_cast<Phys>(v); });
  return write_dense<Phys>(column, element, std::span<const Phys>(dense), options, file_offset,
                           out);
}

format::ColumnMetaData write_bytes(const Column& column, const SchemaElement& element,
                                   const WriteOptions& options, std::int64_t file_offset,
                                   std::string& out) {
  // Views into the column's storage, which outlives the write_dense call below.
  std::vector<std::string_view> dense;
  dense.reserve(static_cast<std::size_t>(column.size() - column.null_count()));
  for (std::int64_t i = 0; i < column.size(); ++i) {
    if (column.is_valid(i)) dense.push_back(column.view(i));
  }
  return write_dense<std::string_view>(column, element, std::span<const std::string_view>(dense),
                                       options, file_offset, out);
}

}  // namespace

SchemaElement schema_element_for(const std::string& name, const DataType& type) {
  SchemaElement e;
  e.name = name;
  // Every column is written as optional, including those without nulls.
  e.repetition = format::Repetition::kOptional;
  using format::ConvertedType;
  using format::Type;
  using Kind = LogicalType::Kind;
  switch (type.id) {
    case TypeId::kNull:
      e.type = Type::kInt32;
      e.logical_type.kind = Kind::kNull;
      break;
    case TypeId::kBool:
      e.type = Type::kBoolean;
      break;
    case TypeId::kInt16:
      e.type = Type::kInt32;
      e.converted_type = ConvertedType::kInt16;
      e.logical_type.kind = Kind::kInteger;
      e.logical_type.bit_width = 16;
      e.logical_type.is_signed = true;
      break;
    case TypeId::kInt32:
      e.type = Type::kInt32;
      break;
    case TypeId::kInt64:
      e.type = Type::kInt64;
      break;
    case TypeId::kFloat32:
      e.type = Type::kFloat;
      break;
    case TypeId::kFloat64:
      e.type = Type::kDouble;
      break;
    case TypeId::kDecimal:
      // Decimal storage follows digits: up to 9 use INT32, up to 18 INT64, beyond that a fixed
      // array of decimal_bytes(precision), 16 bytes at 38 digits.
      e.type = type.precision <= 9    ? Type::kInt32
               : type.precision <= 18 ? Type::kInt64
                                      : Type::kFixedLenByteArray;
      if (e.type == Type::kFixedLenByteArray) e.type_length = decimal_bytes(type.precision);
      e.converted_type = ConvertedType::kDecimal;
      e.precision = type.precision;
      e.scale = type.scale;
      e.logical_type.kind = Kind::kDecimal;
      e.logical_type.precision = type.precision;
      e.logical_type.scale = type.scale;
      break;
    case TypeId::kText:
      e.type = Type::kByteArray;
      e.converted_type = ConvertedType::kUtf8;
      e.logical_type.kind = Kind::kString;
      break;
    case TypeId::kBinary:
      e.type = Type::kByteArray;
      break;
    case TypeId::kDate:
      e.type = Type::kInt32;
      e.converted_type = ConvertedType::kDate;
      e.logical_type.kind = Kind::kDate;
      break;
    case TypeId::kDateTime:
      e.type = Type::kInt64;
      e.logical_type.kind = Kind::kTimestamp;
      e.logical_type.unit = format::TimeUnit::kMicros;
      // Timestamps are flagged UTC-adjusted exactly when the type carries a zone.
      e.logical_type.adjusted_to_utc = !type.zone.empty();
      // The legacy annotation means UTC-adjusted: only zoned columns may carry it.
      if (!type.zone.empty()) e.converted_type = ConvertedType::kTimestampMicros;
      break;
  }
  return e;
}

// `element` must match the column's type as schema_element_for builds it, since the decimal case
// picks its storage from `element.type` and its width from `type_length`.
format::ColumnMetaData write_column_chunk(const Column& column, const SchemaElement& element,
                                          const WriteOptions& options, std::int64_t file_offset,
                                          std::string& out) {
  switch (column.type_id()) {
    case TypeId::kNull: {
      // All rows null: levels only.
      const std::vector<std::uint8_t> none(bits::bytes_for(column.size()) + 1, 0);
      return write_dense<std::int32_t>(column, element, {}, options, file_offset, out, none.data());
    }
    case TypeId::kBool: {
      const std::vector<bool> dense =
          dense_values<bool, std::uint8_t>(column, [](std::uint8_t v) { return v != 0; });
      // std::vector<bool> has no contiguous storage: copy into a plain array.
      auto flat = std::make_unique<bool[]>(dense.size() + 1);
      std::copy(dense.begin(), dense.end(), flat.get());
      return write_dense<bool>(column, element, std::span<const bool>(flat.get(), dense.size()),
                               options, file_offset, out);
    }
    case TypeId::kInt16:
      return write_fixed<std::int32_t, std::int16_t>(column, element, options, file_offset, out);
    case TypeId::kInt32:
    case TypeId::kDate:
      return write_fixed<std::int32_t, std::int32_t>(column, element, options, file_offset, out);
    case TypeId::kInt64:
    case TypeId::kDateTime:
      return write_fixed<std::int64_t, std::int64_t>(column, element, options, file_offset, out);
    case TypeId::kFloat32:
      return write_fixed<float, float>(column, element, options, file_offset, out);
    case TypeId::kFloat64:
      return write_fixed<double, double>(column, element, options, file_offset, out);
    case TypeId::kDecimal:
      if (*element.type == format::Type::kInt32) {
        return write_fixed<std::int32_t, int128_t>(column, element, options, file_offset, out);
      }
      if (*element.type == format::Type::kInt64) {
        return write_fixed<std::int64_t, int128_t>(column, element, options, file_offset, out);
      }
      return write_fixed<int128_t, int128_t>(column, element, options, file_offset, out);
    case TypeId::kText:
    case TypeId::kBinary:
      return write_bytes(column, element, options, file_offset, out);
  }
  // Reached only when the type id matches no case above.
  throw std::invalid_argument("cannot write a column of type " + to_string(column.type()));
}

}  // namespace vesmer::parquet
