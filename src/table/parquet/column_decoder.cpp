#include "table/parquet/column_decoder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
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

// The validity of one row group's rows, materialised at the first page with a null.
class Validity {
 public:
  explicit Validity(std::int64_t rows) : rows_(rows) {}

  void add(std::int64_t row, const std::uint8_t* present, std::size_t n) {
    if (present == nullptr) {
      if (!bits_.empty()) {
        grow(row + static_cast<std::int64_t>(n));
        set_range(bits_.data(), row, static_cast<std::int64_t>(n));
      }
      return;
    }
    if (bits_.empty()) {
      bits_.assign(bits::bytes_for(row + static_cast<std::int64_t>(n)), 0);
      set_range(bits_.data(), 0, row);
    }
    grow(row + static_cast<std::int64_t>(n));
    std::size_t i = 0;
    const auto one = [&](std::size_t k) {
      const std::int64_t r = row + static_cast<std::int64_t>(k);
      bits_[r >> 3] |= static_cast<std::uint8_t>(present[k] << (r & 7));
      nulls_ += 1 - present[k];
    };
    for (; i < n && ((row + static_cast<std::int64_t>(i)) & 7) != 0; ++i) one(i);
    // Whole bytes of the map at once (levels are 0 or 1, checked when decoded).
    for (; i + 8 <= n; i += 8) {
      std::uint64_t flags;
      std::memcpy(&flags, present + i, 8);
      // Bit 0 of byte k moves to bit k.
      const auto byte = static_cast<std::uint8_t>((flags * 0x0102040810204080ULL) >> 56);
      bits_[(row + static_cast<std::int64_t>(i)) >> 3] |= byte;
      // The flags summed byte-wise land in the top byte (at most 8, so no carry spills).
      nulls_ += 8 - static_cast<std::int64_t>((flags * 0x0101010101010101ULL) >> 56);
    }
    for (; i < n; ++i) one(i);
  }

  std::int64_t nulls() const { return nulls_; }
  // Bits of the rows decoded so far (none when no row was null); bits past them are zero.
  const std::vector<std::uint8_t>& bits() const { return bits_; }

  std::vector<std::uint8_t> take() {
    bits_.resize(bits::bytes_for(rows_), 0);
    return std::move(bits_);
  }

  static void set_range(std::uint8_t* map, std::int64_t from, std::int64_t n) {
    std::int64_t r = from;
    const std::int64_t end = from + n;
    for (; r < end && (r & 7) != 0; ++r) bits::set(map, r);
    if (r + 8 <= end) {
      std::memset(map + (r >> 3), 0xFF, static_cast<std::size_t>((end - r) >> 3));
      r += (end - r) & ~std::int64_t{7};
    }
    for (; r < end; ++r) bits::set(map, r);
  }

 private:
  // The map grows with the rows decoded, not with the count the footer claims.
  void grow(std::int64_t rows) {
    const std::size_t need = bits::bytes_for(rows);
    if (bits_.size() < need)
      bits_.resize(std::max(need, std::min(2 * bits_.size(), bits::bytes_for(rows_))), 0);
  }

  std::int64_t rows_;
  std::int64_t nulls_ = 0;
  std::vector<std::uint8_t> bits_;
};

// The column's validity bitmap from its row groups' (`first[g]` is group g's first row), or
// nullptr when no row is null.
std::shared_ptr<const Buffer> stitch_validity(std::vector<Validity>& groups,
                                              const std::vector<std::int64_t>& first,
                                              std::int64_t rows) {
  std::int64_t nulls = 0;
  for (const Validity& v : groups) nulls += v.nulls();
  if (nulls == 0) return nullptr;
  if (groups.size() == 1) return Buffer::wrap(groups[0].take());
  std::vector<std::uint8_t> out(bits::bytes_for(rows), 0);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::int64_t end = g + 1 < groups.size() ? first[g + 1] : rows;
    if (groups[g].nulls() == 0) {
      Validity::set_range(out.data(), first[g], end - first[g]);
      continue;
    }
    // Bits past the group's rows are zero, so OR-ing whole bytes shifted into place is exact.
    const std::vector<std::uint8_t>& in = groups[g].bits();
    const std::size_t at = static_cast<std::size_t>(first[g] >> 3);
    const int shift = static_cast<int>(first[g] & 7);
    const std::size_t n = std::min(in.size(), bits::bytes_for(end - first[g]));
    for (std::size_t i = 0; i < n; ++i) {
      out[at + i] |= static_cast<std::uint8_t>(in[i] << shift);
      if (shift != 0 && at + i + 1 < out.size()) {
        out[at + i + 1] |= static_cast<std::uint8_t>(in[i] >> (8 - shift));
      }
    }
  }
  return Buffer::wrap(std::move(out));
}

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

// Where each row group's rows go in the column, and how much may be allocated before pages
// back the footer's claims.
struct Layout {
  std::int64_t rows = 0;
  std::vector<std::int64_t> first;  // first row of each row group
  // Rows allocated up front: all of them when the footer's count is plausible for the file's
  // size (then row groups decode in parallel), else a bound, and buffers grow with the pages
  // actually decoded by one thread.
  std::int64_t initial_rows = 0;
  // Bytes of text reserved per row group, in total no more than is plausible for the file.
  std::vector<std::size_t> group_bytes;

  // Runs of rows decoded apart, each with its own validity (and for text its own bytes and
  // offsets): one per row group, unless groups were split into runs of pages.
  std::vector<std::int64_t> unit_first;  // first row of each unit within the column
  std::vector<std::size_t> group_unit;   // first unit of each row group

  bool split() const { return initial_rows == rows; }
  std::int64_t group_rows(std::size_t g) const {
    return (g + 1 < first.size() ? first[g + 1] : rows) - first[g];
  }
  std::int64_t unit_rows(std::size_t u) const {
    return (u + 1 < unit_first.size() ? unit_first[u + 1] : rows) - unit_first[u];
  }
  std::size_t runs_of(std::size_t g) const {
    return (g + 1 < group_unit.size() ? group_unit[g + 1] : unit_first.size()) - group_unit[g];
  }
  // `starts[g]`: the first row (within the group) of each of group g's runs, from 0 up; empty
  // for one unit per group.
  void set_units(const std::vector<std::vector<std::int64_t>>& starts) {
    unit_first.clear();
    group_unit.clear();
    for (std::size_t g = 0; g < first.size(); ++g) {
      group_unit.push_back(unit_first.size());
      if (starts.empty() || starts[g].empty()) {
        unit_first.push_back(first[g]);
        continue;
      }
      for (const std::int64_t r : starts[g]) unit_first.push_back(first[g] + r);
    }
  }
};

// Fixed-width output: values of type Out converted from stored Phys by Conv.
template <class Phys, class Out, class Conv>
class FixedReader final : public ColumnReader {
 public:
  static constexpr bool kDirect = std::is_same_v<Phys, Out> && std::is_same_v<Conv, Identity>;

  FixedReader(const format::FileMetaData& meta, const LeafColumn& leaf, Layout layout)
      : meta_(meta),
        leaf_(leaf),
        layout_(std::move(layout)),
        capacity_(layout_.initial_rows),
        values_(static_cast<std::size_t>(capacity_) * sizeof(Out)) {
    make_units({});
  }

  bool split() const override { return layout_.split(); }

  void plan_runs(const std::vector<std::vector<std::int64_t>>& starts) override {
    make_units(starts);
  }

 private:
  void make_units(const std::vector<std::vector<std::int64_t>>& starts) {
    layout_.set_units(starts);
    validity_.clear();
    validity_.reserve(layout_.unit_first.size());
    for (std::size_t u = 0; u < layout_.unit_first.size(); ++u) {
      validity_.emplace_back(layout_.unit_rows(u));
    }
  }

 public:
  void read_group(std::size_t g, const Source& source,
                  std::vector<std::uint8_t>& scratch) override {
    Sink sink(*this, g, layout_.group_unit[g]);
    read_chunk_pages(leaf_, meta_.row_groups[g].columns[leaf_.chunk], layout_.group_rows(g), source,
                     scratch, sink);
  }

  void read_run(std::size_t g, std::size_t run, const ChunkPlan& plan, std::size_t begin,
                std::size_t end, const Source& source,
                std::vector<std::uint8_t>& scratch) override {
    Sink sink(*this, g, layout_.group_unit[g] + run);
    read_planned_pages(leaf_, meta_.row_groups[g].columns[leaf_.chunk], plan, begin, end,
                       layout_.group_rows(g), source, scratch, sink);
  }

  Column finish() override {
    reserve(layout_.rows);
    const auto bytes = static_cast<std::size_t>(layout_.rows) * sizeof(Out);
    return Column::make(leaf_.type, layout_.rows, Buffer::adopt(std::move(values_), bytes),
                        stitch_validity(validity_, layout_.unit_first, layout_.rows));
  }

 private:
  // The pages of one row group: its dictionary and decoding scratch.
  class Sink final : public PageSink {
   public:
    Sink(FixedReader& r, std::size_t g, std::size_t unit)
        : r_(r), g_(g), unit_(unit), unit_row_(r.layout_.unit_first[unit] - r.layout_.first[g]) {}

    void dictionary(const std::uint8_t* data, std::size_t size, std::size_t count) override {
      if (count > size * 8 + 8) {
        throw std::runtime_error("corrupt dictionary: count past its bytes");
      }
      std::vector<Phys> raw(count);
      DataPage page;
      page.data = data;
      page.size = size;
      decode_values(r_.leaf_, page, count, raw.data(), storage_, lengths_);
      dict_.resize(count);
      for (std::size_t i = 0; i < count; ++i) dict_[i] = conv_(raw[i]);
    }

    void data(const DataPage& page, std::int64_t row) override {
      const std::int64_t at = r_.layout_.first[g_] + row;
      r_.reserve(at + static_cast<std::int64_t>(page.num_rows));
      Out* dst = r_.values_.template as<Out>() + at;
      const std::size_t m = page.num_values;
      if (is_dictionary(page.encoding)) {
        gather(page, dict_, m, dst);
      } else if constexpr (kDirect) {
        decode_values(r_.leaf_, page, m, dst, storage_, lengths_);
      } else {
        scratch_.resize(m);
        decode_values(r_.leaf_, page, m, scratch_.data(), storage_, lengths_);
        for (std::size_t i = 0; i < m; ++i) dst[i] = conv_(scratch_[i]);
      }
      if (page.validity != nullptr) {
        // Spread the dense values to their rows, back to front so none is overwritten early.
        std::size_t j = m;
        for (std::size_t i = page.num_rows; i-- > 0;) {
          dst[i] = page.validity[i] ? dst[--j] : Out{};
        }
      }
      r_.validity_[unit_].add(row - unit_row_, page.validity, page.num_rows);
    }

   private:
    FixedReader& r_;
    std::size_t g_;
    std::size_t unit_;
    std::int64_t unit_row_;  // the unit's first row within the group
    Conv conv_;
    std::vector<Out> dict_;
    std::vector<Phys> scratch_;
    std::string storage_;
    std::vector<std::uint32_t> lengths_;
  };

  // Grows the buffer (doubling, never past the column's rows) to hold rows [0, end). Only
  // ever grows when the groups are read by one thread; split layouts start at full size.
  void reserve(std::int64_t end) {
    if (end <= capacity_) return;
    const std::int64_t grown = std::min(layout_.rows, std::max(end, 2 * capacity_));
    values_.grow(static_cast<std::size_t>(grown) * sizeof(Out),
                 static_cast<std::size_t>(capacity_) * sizeof(Out));
    capacity_ = grown;
  }

  const format::FileMetaData& meta_;
  const LeafColumn& leaf_;
  Layout layout_;
  std::int64_t capacity_;
  Block values_;
  std::vector<Validity> validity_;
};

// Copies one text or binary value. Most are short, and a call into memcpy per value costs
// more than the copy: values of up to 16 bytes move as two overlapping fixed-size pieces,
// reading and writing nothing outside the value.
inline void copy_value(char* dst, const char* src, std::size_t n) {
  if (n > 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    std::uint32_t a;
    std::uint32_t b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// Text and binary output: each row group decodes into its own bytes and offsets (32-bit until
// its bytes outgrow them), page by page: a page's lengths are summed first, so its bytes need
// one size check and are then copied in without further growth. A column of one row group
// takes its buffers as they are; several are joined after the reads, one piece per group, each
// of which may run on its own thread.
class BytesReader final : public ColumnReader {
 public:
  BytesReader(const format::FileMetaData& meta, const LeafColumn& leaf, Layout layout)
      : meta_(meta), leaf_(leaf), layout_(std::move(layout)) {
    make_units({});
  }

  bool split() const override { return layout_.split(); }

  void plan_runs(const std::vector<std::vector<std::int64_t>>& starts) override {
    make_units(starts);
  }

 private:
  void make_units(const std::vector<std::vector<std::int64_t>>& starts) {
    layout_.set_units(starts);
    groups_.clear();
    groups_.reserve(layout_.unit_first.size());
    for (std::size_t u = 0; u < layout_.unit_first.size(); ++u) {
      groups_.emplace_back(layout_.unit_rows(u));
    }
  }

 public:
  void read_group(std::size_t g, const Source& source,
                  std::vector<std::uint8_t>& scratch) override {
    const std::size_t u = layout_.group_unit[g];
    Sink sink(*this, start_unit(g, u), layout_.unit_first[u] - layout_.first[g]);
    read_chunk_pages(leaf_, meta_.row_groups[g].columns[leaf_.chunk], layout_.group_rows(g), source,
                     scratch, sink);
    end_unit(u);
  }

  void read_run(std::size_t g, std::size_t run, const ChunkPlan& plan, std::size_t begin,
                std::size_t end, const Source& source,
                std::vector<std::uint8_t>& scratch) override {
    const std::size_t u = layout_.group_unit[g] + run;
    Sink sink(*this, start_unit(g, u), layout_.unit_first[u] - layout_.first[g]);
    read_planned_pages(leaf_, meta_.row_groups[g].columns[leaf_.chunk], plan, begin, end,
                       layout_.group_rows(g), source, scratch, sink);
    end_unit(u);
  }

  std::size_t prepare_assembly() override {
    // Chains: units whose bytes ended up in one buffer, the last unit of each holding it.
    chains_.clear();
    std::size_t head = 0;
    for (std::size_t u = 0; u < groups_.size(); ++u) {
      if (groups_[u].continued) continue;
      chains_.push_back({head, u});
      head = u + 1;
    }
    if (chains_.size() <= 1) return 0;
    starts_.clear();
    std::size_t total = 0;
    for (const Chain& c : chains_) {
      starts_.push_back(total);
      total += groups_[c.holder].used;
    }
    total_ = total;
    large_ = total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    const std::size_t offsets_size =
        (static_cast<std::size_t>(layout_.rows) + 1) * offset_width(large_);
    // The first chain's buffers grow into the column's (their pages move, no copy), so only
    // the later chains are copied and held twice while they are.
    Group& first = groups_[chains_[0].holder];
    if (first.large == large_) {
      first.bytes.grow(std::max<std::size_t>(total, 1), first.used);
      first.offsets.grow(offsets_size, (first.rows + 1) * offset_width(large_));
      bytes_ = std::move(first.bytes);
      offsets_ = std::move(first.offsets);
      first_in_place_ = true;
    } else {
      bytes_ = Block(total);
      offsets_ = Block(offsets_size);
      first_in_place_ = false;
    }
    return chains_.size();
  }

  void assemble(std::size_t chain) override {
    if (large_) {
      assemble_chain<std::int64_t>(chain);
    } else {
      assemble_chain<std::int32_t>(chain);
    }
  }

  Column finish() override {
    std::vector<Validity> validity;
    validity.reserve(groups_.size());
    for (Group& g : groups_) validity.push_back(std::move(g.validity));
    auto nulls = stitch_validity(validity, layout_.unit_first, layout_.rows);
    const auto rows = static_cast<std::size_t>(layout_.rows);
    if (chains_.size() == 1) {
      Group& g = groups_[chains_[0].holder];
      auto values = Buffer::adopt(std::move(g.bytes), g.used);
      auto offsets = Buffer::adopt(std::move(g.offsets), (rows + 1) * offset_width(g.large));
      return Column::make(leaf_.type, layout_.rows, std::move(values), std::move(nulls),
                          std::move(offsets), g.large);
    }
    if (groups_.empty()) {
      // No row group: no bytes, and one offset, zero.
      bytes_ = Block(0);
      offsets_ = Block(sizeof(std::int32_t));
      *offsets_.as<std::int32_t>() = 0;
    } else if (large_) {
      offsets_.as<std::int64_t>()[rows] = static_cast<std::int64_t>(total_);
    } else {
      offsets_.as<std::int32_t>()[rows] = static_cast<std::int32_t>(total_);
    }
    auto values = Buffer::adopt(std::move(bytes_), total_);
    auto offsets = Buffer::adopt(std::move(offsets_), (rows + 1) * offset_width(large_));
    return Column::make(leaf_.type, layout_.rows, std::move(values), std::move(nulls),
                        std::move(offsets), large_);
  }

 private:
  static std::size_t offset_width(bool large) {
    return large ? sizeof(std::int64_t) : sizeof(std::int32_t);
  }

  // The output of one unit (a row group, or a run of its pages).
  struct Group {
    explicit Group(std::int64_t rows) : validity(rows) {}

    void reserve_offsets(std::size_t n) {
      if (n > offset_capacity) {
        offsets.grow(n * offset_width(large), (rows + 1) * offset_width(large));
        offset_capacity = offsets.capacity() / offset_width(large);
      }
    }
    void offset_at(std::size_t i, std::size_t end) {
      if (large) {
        offsets.as<std::int64_t>()[i] = static_cast<std::int64_t>(end);
      } else {
        offsets.as<std::int32_t>()[i] = static_cast<std::int32_t>(end);
      }
    }
    // Rows decoded into the buffers so far (this unit's, after those of the units it
    // continues): offsets [0, rows] are written.
    std::size_t rows = 0;
    Block offsets;
    std::size_t offset_capacity = 0;
    bool large = false;
    Block bytes;
    std::size_t used = 0;
    Validity validity;
    // Set under chain_mutex_: the unit's pages are all decoded; its buffers were taken over by
    // the next unit, which appended its own rows after them.
    bool done = false;
    bool continued = false;
  };

  // Units [head, holder], whose bytes and offsets are the holder's buffers.
  struct Chain {
    std::size_t head;
    std::size_t holder;
  };

  // Unit u of group g before its first page: offsets for its rows, and bytes for its share of
  // the group's stated size.
  // When the unit before it is already decoded (on one thread, always), the unit takes over
  // its buffers and appends to them: the units then need no joining.
  Group& start_unit(std::size_t g, std::size_t u) {
    Group& out = groups_[u];
    if (u > 0) {
      const std::lock_guard lock(chain_mutex_);
      Group& before = groups_[u - 1];
      if (before.done && !before.continued) {
        out.rows = before.rows;
        out.offsets = std::move(before.offsets);
        out.offset_capacity = std::exchange(before.offset_capacity, 0);
        out.large = before.large;
        out.bytes = std::move(before.bytes);
        out.used = before.used;
        before.continued = true;
      }
    }
    out.reserve_offsets(
        out.rows + static_cast<std::size_t>(std::min(layout_.unit_rows(u), layout_.initial_rows)) +
        1);
    if (out.rows == 0) out.offset_at(0, 0);
    // Never empty, so the column's bytes are never a null pointer.
    out.bytes.grow(std::max<std::size_t>(out.used + layout_.group_bytes[g] / layout_.runs_of(g), 1),
                   out.used);
    return out;
  }

  void end_unit(std::size_t u) {
    const std::lock_guard lock(chain_mutex_);
    groups_[u].done = true;
  }

  class Sink final : public PageSink {
   public:
    // `unit_row`: the unit's first row within its row group.
    Sink(BytesReader& r, Group& out, std::int64_t unit_row)
        : r_(r), out_(out), unit_row_(unit_row) {}

    void dictionary(const std::uint8_t* data, std::size_t size, std::size_t count) override {
      if (count > size + 1) throw std::runtime_error("corrupt dictionary: count past its bytes");
      // The page buffer is reused for the next page: the dictionary keeps its own copy.
      dict_storage_.assign(reinterpret_cast<const char*>(data), size);
      dict_.resize(count);
      DataPage page;
      page.data = reinterpret_cast<const std::uint8_t*>(dict_storage_.data());
      page.size = size;
      decode_values(r_.leaf_, page, count, dict_.data(), storage_, lengths_);
    }

    // Rows are copied a segment at a time: the segment's values decoded (or gathered from the
    // dictionary) as views, their lengths summed, the buffers grown once, the bytes copied.
    // Dictionary views are gathered per segment, so their scratch stays small however many
    // values a page holds.
    void data(const DataPage& page, std::int64_t row) override {
      constexpr std::size_t kSegment = 8192;
      const std::size_t m = page.num_values;
      std::optional<encoding::RleDecoder> indices;
      if (!is_dictionary(page.encoding)) {
        views_.resize(m);
        decode_values(r_.leaf_, page, m, views_.data(), storage_, lengths_);
      } else if (m > 0) {
        if (page.size < 1) throw std::runtime_error("corrupt dictionary indices: empty page");
        if (dict_.size() > std::numeric_limits<std::uint32_t>::max()) {
          throw std::runtime_error("dictionary too large");
        }
        indices.emplace(page.data + 1, page.size - 1, page.data[0]);
      }
      std::size_t next = 0;  // the segment's first value among the page's
      for (std::size_t at = 0; at < page.num_rows; at += kSegment) {
        const std::size_t rows = std::min(kSegment, page.num_rows - at);
        const std::uint8_t* valid = page.validity != nullptr ? page.validity + at : nullptr;
        std::size_t values = rows;
        if (valid != nullptr) {
          values = 0;
          for (std::size_t i = 0; i < rows; ++i) values += valid[i];
        }
        const ByteView* v = views_.data();
        if (!indices) {
          v += next;
        } else if (values > 0) {
          views_.resize(values);
          indices->gather(dict_.data(), static_cast<std::uint32_t>(dict_.size()), views_.data(),
                          values);
          v = views_.data();
        }
        next += values;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < values; ++i) bytes += v[i].size;
        reserve(rows, bytes);
        if (out_.large) {
          copy_rows<std::int64_t>(valid, rows, v);
        } else {
          copy_rows<std::int32_t>(valid, rows, v);
        }
      }
      out_.validity.add(row - unit_row_, page.validity, page.num_rows);
    }

   private:
    // Room for `rows` more offsets and `bytes` more bytes; offsets turn 64-bit once the
    // group's bytes outgrow 32 bits.
    void reserve(std::size_t rows, std::size_t bytes) {
      Group& g = out_;
      const std::size_t end = g.used + bytes;
      if (!g.large && end > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        Block wide((g.rows + 1 + rows) * sizeof(std::int64_t));
        for (std::size_t i = 0; i <= g.rows; ++i) {
          wide.as<std::int64_t>()[i] = g.offsets.as<std::int32_t>()[i];
        }
        g.offsets = std::move(wide);
        g.large = true;
        g.offset_capacity = g.offsets.capacity() / sizeof(std::int64_t);
      }
      const std::size_t need = g.rows + 1 + rows;
      if (need > g.offset_capacity) {
        g.reserve_offsets(
            std::max(need, std::min<std::size_t>(2 * g.offset_capacity,
                                                 static_cast<std::size_t>(r_.layout_.rows) + 1)));
      }
      if (end > g.bytes.capacity()) g.bytes.grow(std::max(end, 2 * g.bytes.capacity()), g.used);
    }

    template <class Offset>
    // Appends `rows` rows (`valid`: one byte per row, or nullptr when none is null) whose
    // values are `views`, in order.
    void copy_rows(const std::uint8_t* valid, std::size_t rows, const ByteView* views) {
      Group& g = out_;
      char* bytes = reinterpret_cast<char*>(g.bytes.data());
      Offset* offsets = g.offsets.as<Offset>() + g.rows + 1;
      std::size_t end = g.used;
      std::size_t j = 0;
      for (std::size_t i = 0; i < rows; ++i) {
        if (valid == nullptr || valid[i]) {
          const ByteView& v = views[j++];
          copy_value(bytes + end, v.data, v.size);
          end += v.size;
        }
        offsets[i] = static_cast<Offset>(end);
      }
      g.used = end;
      g.rows += rows;
    }

    BytesReader& r_;
    Group& out_;
    std::int64_t unit_row_;
    std::vector<ByteView> dict_;
    std::string dict_storage_;
    std::vector<ByteView> views_;
    std::string storage_;
    std::vector<std::uint32_t> lengths_;
  };

  // Copies a chain's bytes to their place in the column and its offsets, moved by where its
  // bytes start, then releases the chain's buffers.
  template <class Offset>
  void assemble_chain(std::size_t k) {
    if (k == 0 && first_in_place_) return;
    const Chain& c = chains_[k];
    Group& group = groups_[c.holder];
    const std::size_t at = starts_[k];
    std::memcpy(bytes_.data() + at, group.bytes.data(), group.used);
    const std::int64_t first = layout_.unit_first[c.head];
    Offset* out = offsets_.as<Offset>() + first;
    const auto n = static_cast<std::size_t>(layout_.unit_first[c.holder] +
                                            layout_.unit_rows(c.holder) - first);
    if (group.large) {
      const std::int64_t* in = group.offsets.as<std::int64_t>();
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Offset>(at + in[i]);
    } else {
      const std::int32_t* in = group.offsets.as<std::int32_t>();
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Offset>(at + in[i]);
    }
    group.bytes = Block();
    group.offsets = Block();
  }

  const format::FileMetaData& meta_;
  const LeafColumn& leaf_;
  Layout layout_;
  std::vector<Group> groups_;
  std::mutex chain_mutex_;
  // The joined column of several chains.
  std::vector<Chain> chains_;
  bool first_in_place_ = false;
  std::vector<std::size_t> starts_;
  std::size_t total_ = 0;
  bool large_ = false;
  Block bytes_;
  Block offsets_;
};

// Every row of a column of the null type is null: there is nothing to decode.
class NullReader final : public ColumnReader {
 public:
  NullReader(const LeafColumn& leaf, std::int64_t rows) : leaf_(leaf), rows_(rows) {}
  bool split() const override { return true; }
  void plan_runs(const std::vector<std::vector<std::int64_t>>&) override {}
  void read_group(std::size_t, const Source&, std::vector<std::uint8_t>&) override {}
  void read_run(std::size_t, std::size_t, const ChunkPlan&, std::size_t, std::size_t, const Source&,
                std::vector<std::uint8_t>&) override {}
  Column finish() override { return Column::nulls(leaf_.type, rows_); }

 private:
  const LeafColumn& leaf_;
  std::int64_t rows_;
};

template <class Phys, class Out, class Conv = Identity>
std::unique_ptr<ColumnReader> fixed(const format::FileMetaData& meta, const LeafColumn& leaf,
                                    Layout layout) {
  return std::make_unique<FixedReader<Phys, Out, Conv>>(meta, leaf, std::move(layout));
}

// Decoded data rarely exceeds this many times its file's size.
constexpr std::int64_t kPlausibleExpansion = 64;

}  // namespace

std::unique_ptr<ColumnReader> make_column_reader(const format::FileMetaData& meta,
                                                 const LeafColumn& leaf, std::uint64_t file_size) {
  const auto plausible = static_cast<std::int64_t>(
      std::min<std::uint64_t>(file_size, std::uint64_t{1} << 40) * kPlausibleExpansion);
  Layout layout;
  std::int64_t budget = plausible;
  for (const format::RowGroup& group : meta.row_groups) {
    if (group.num_rows < 0 ||
        group.num_rows > std::numeric_limits<std::int64_t>::max() - layout.rows) {
      throw std::runtime_error("corrupt footer: bad row count");
    }
    if (leaf.chunk >= group.columns.size()) {
      throw std::runtime_error("corrupt footer: row group lacks the column");
    }
    layout.first.push_back(layout.rows);
    layout.rows += group.num_rows;
    std::int64_t bytes = 0;
    if (const auto& md = group.columns[leaf.chunk].meta_data) {
      bytes = std::clamp<std::int64_t>(md->total_uncompressed_size, 0, budget);
    }
    budget -= bytes;
    layout.group_bytes.push_back(static_cast<std::size_t>(bytes));
  }
  layout.initial_rows = std::min(layout.rows, std::max<std::int64_t>(plausible, 1 << 16));
  if (leaf.type.id == TypeId::kNull) return std::make_unique<NullReader>(leaf, layout.rows);
  using format::Type;
  switch (leaf.physical) {
    case Type::kBoolean:
      return fixed<std::uint8_t, std::uint8_t>(meta, leaf, std::move(layout));
    case Type::kInt32:
      switch (leaf.conversion) {
        case Conversion::kNarrowInt16:
          return fixed<std::int32_t, std::int16_t, NarrowInt16>(meta, leaf, std::move(layout));
        case Conversion::kUint32ToInt64:
          return fixed<std::int32_t, std::int64_t, Uint32ToInt64>(meta, leaf, std::move(layout));
        case Conversion::kDecimalFromInt32:
          return fixed<std::int32_t, int128_t, ToInt128>(meta, leaf, std::move(layout));
        default:
          return fixed<std::int32_t, std::int32_t>(meta, leaf, std::move(layout));
      }
    case Type::kInt64:
      switch (leaf.conversion) {
        case Conversion::kUint64ToInt64:
          return fixed<std::int64_t, std::int64_t, Uint64ToInt64>(meta, leaf, std::move(layout));
        case Conversion::kMillisToMicros:
          return fixed<std::int64_t, std::int64_t, MillisToMicros>(meta, leaf, std::move(layout));
        case Conversion::kNanosToMicros:
          return fixed<std::int64_t, std::int64_t, NanosToMicros>(meta, leaf, std::move(layout));
        case Conversion::kDecimalFromInt64:
          return fixed<std::int64_t, int128_t, ToInt128>(meta, leaf, std::move(layout));
        default:
          return fixed<std::int64_t, std::int64_t>(meta, leaf, std::move(layout));
      }
    case Type::kInt96:
      return fixed<Int96, std::int64_t, Int96ToMicros>(meta, leaf, std::move(layout));
    case Type::kFloat:
      return fixed<float, float>(meta, leaf, std::move(layout));
    case Type::kDouble:
      return fixed<double, double>(meta, leaf, std::move(layout));
    case Type::kByteArray:
    case Type::kFixedLenByteArray:
      if (leaf.conversion == Conversion::kDecimalFromBytes) {
        return fixed<ByteView, int128_t, DecimalFromBytes>(meta, leaf, std::move(layout));
      }
      return std::make_unique<BytesReader>(meta, leaf, std::move(layout));
  }
  throw std::runtime_error("unknown physical type");
}

}  // namespace vesmer::parquet
