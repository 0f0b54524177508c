#include "table/parquet/page_reader.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "table/parquet/codec.hpp"
#include "table/parquet/encoding/rle.hpp"

namespace vesmer::parquet {
namespace {

using format::Encoding;

// More rows in one page than any writer puts there: a corrupt header, refused before its
// levels are decoded.
constexpr std::int32_t kMaxPageRows = 1 << 26;

// Bytes a page header is read from when the bytes at hand cut it off; no writer's headers come
// near this.
constexpr std::size_t kHeaderWindow = 1 << 20;

[[noreturn]] void corrupt(const std::string& what) {
  throw std::runtime_error("corrupt column chunk: " + what);
}

// Per-chunk state: the decompressed page and the decoded levels, reused page after page.
class ChunkWalker {
 public:
  ChunkWalker(const LeafColumn& leaf, format::Codec codec, PageSink& sink)
      : leaf_(leaf), codec_(codec), sink_(sink) {}

  void dictionary_page(const format::PageHeader& h, const std::uint8_t* page) {
    if (!h.dictionary_page) corrupt("dictionary page without its header");
    if (seen_dictionary_) corrupt("a second dictionary page");
    const Encoding e = h.dictionary_page->encoding;
    if (e != Encoding::kPlain && e != Encoding::kPlainDictionary) {
      corrupt("dictionary page not PLAIN-encoded");
    }
    const std::int32_t n = h.dictionary_page->num_values;
    if (n < 0) corrupt("negative dictionary size");
    std::size_t size = 0;
    const std::uint8_t* data =
        uncompress(page, h.compressed_page_size, h.uncompressed_page_size, size);
    sink_.dictionary(data, size, static_cast<std::size_t>(n));
    seen_dictionary_ = true;
  }

  // Returns the rows of the page.
  std::size_t data_page_v1(const format::PageHeader& h, const std::uint8_t* page,
                           std::int64_t rows_left, std::int64_t row) {
    if (!h.data_page) corrupt("data page without its header");
    const format::DataPageHeader& d = *h.data_page;
    const std::size_t n = checked_rows(d.num_values, rows_left);
    std::size_t size = 0;
    const std::uint8_t* data =
        uncompress(page, h.compressed_page_size, h.uncompressed_page_size, size);
    DataPage p;
    p.encoding = d.encoding;
    p.num_rows = n;
    if (leaf_.optional) {
      if (d.definition_level_encoding != Encoding::kRle) {
        throw std::runtime_error("definition levels encoded as BIT_PACKED are not supported");
      }
      if (size < 4) corrupt("page too short for its definition levels");
      std::uint32_t len;
      std::memcpy(&len, data, 4);
      if (len > size - 4) corrupt("definition levels past the end of the page");
      decode_levels(data + 4, len, n, p);
      data += 4 + len;
      size -= 4 + len;
    } else {
      p.num_values = n;
    }
    check_dictionary(p.encoding);
    p.data = data;
    p.size = size;
    sink_.data(p, row);
    return n;
  }

  std::size_t data_page_v2(const format::PageHeader& h, const std::uint8_t* page,
                           std::int64_t rows_left, std::int64_t row) {
    if (!h.data_page_v2) corrupt("data page v2 without its header");
    const format::DataPageHeaderV2& d = *h.data_page_v2;
    const std::size_t n = checked_rows(d.num_values, rows_left);
    const std::int64_t rep = d.repetition_levels_byte_length;
    const std::int64_t def = d.definition_levels_byte_length;
    // Some writers store (all-zero) repetition levels for flat columns too; they are skipped.
    if (rep < 0 || def < 0 || rep + def > h.compressed_page_size ||
        rep + def > h.uncompressed_page_size) {
      corrupt("levels past the end of the page");
    }
    DataPage p;
    p.encoding = d.encoding;
    p.num_rows = n;
    if (leaf_.optional) {
      decode_levels(page + rep, static_cast<std::size_t>(def), n, p);
    } else {
      p.num_values = n;
    }
    const std::uint8_t* values = page + rep + def;
    const auto levels = static_cast<std::int32_t>(rep + def);
    const std::int32_t csize = h.compressed_page_size - levels;
    const std::int32_t usize = h.uncompressed_page_size - levels;
    std::size_t size = 0;
    // A page whose values are all null may have an empty value section: nothing to inflate.
    if (d.is_compressed && !(csize == 0 && usize == 0)) {
      p.data = uncompress(values, csize, usize, size);
    } else {
      if (csize != usize) corrupt("uncompressed page sizes differ");
      p.data = values;
      size = static_cast<std::size_t>(csize);
    }
    check_dictionary(p.encoding);
    p.size = size;
    sink_.data(p, row);
    return n;
  }

 private:
  static std::size_t checked_rows(std::int32_t num_values, std::int64_t rows_left) {
    if (num_values < 0 || num_values > rows_left) {
      corrupt("page holds more values than the row group has rows");
    }
    if (num_values > kMaxPageRows) corrupt("page of more than 2^26 rows");
    return static_cast<std::size_t>(num_values);
  }

  void check_dictionary(Encoding e) const {
    if ((e == Encoding::kPlainDictionary || e == Encoding::kRleDictionary) && !seen_dictionary_) {
      corrupt("dictionary-encoded page without a dictionary page");
    }
  }

  const std::uint8_t* uncompress(const std::uint8_t* page, std::int32_t csize, std::int32_t usize,
                                 std::size_t& size) {
    if (usize < 0) corrupt("negative page size");
    if (codec_ == format::Codec::kUncompressed) {
      if (csize != usize) corrupt("uncompressed page sizes differ");
      size = static_cast<std::size_t>(csize);
      return page;
    }
    decompress(codec_, page, static_cast<std::size_t>(csize), static_cast<std::size_t>(usize),
               page_);
    size = page_.size();
    return page_.data();
  }

  // Levels of a flat optional column: 1 (present) or 0 (null), RLE/bit-packed at width 1.
  void decode_levels(const std::uint8_t* data, std::size_t size, std::size_t n, DataPage& p) {
    levels_.resize(n);
    encoding::RleDecoder dec(data, size, 1);
    dec.get_exact(levels_.data(), n);
    std::size_t present = 0;
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < n; ++i) {
      present += levels_[i];
      any |= levels_[i];
    }
    if (any > 1) corrupt("definition level above the column's maximum");
    p.num_values = present;
    p.validity = present == n ? nullptr : levels_.data();
  }

  const LeafColumn& leaf_;
  format::Codec codec_;
  PageSink& sink_;
  bool seen_dictionary_ = false;
  std::vector<std::uint8_t> page_;
  std::vector<std::uint8_t> levels_;
};

// Bytes read from disk at a time while decoding; reading only the headers takes far less.
constexpr std::uint64_t kReadSize = 1 << 20;
constexpr std::uint64_t kHeaderReadSize = 4 << 10;

// The bytes of a column chunk, from its first page to the end of the file at most. A source
// in memory hands them out in place; from disk they are read a window of about kReadSize at a
// time into the caller's scratch buffer, so a chunk never needs to be in memory whole.
class ChunkBytes {
 public:
  ChunkBytes(const Source& source, std::uint64_t start, std::uint64_t stated,
             std::vector<std::uint8_t>& scratch, std::uint64_t read_size = kReadSize)
      : read_size_(read_size),
        source_(source),
        start_(start),
        available_(source.size() > start ? source.size() - start : 0),
        stated_(std::min(stated, available_)),
        scratch_(scratch) {}

  std::uint64_t available() const { return available_; }

  // Bytes from `pos` on, at least `n` of them (REQUIRES: pos + n <= available()); `window` is
  // set to how many follow `pos` in the returned memory.
  const std::uint8_t* at(std::uint64_t pos, std::size_t n, std::size_t& window) {
    if (pos < from_ || pos + n > from_ + length_) {
      // Stay within the stated size while the request does, so no neighbour's bytes are read.
      const std::uint64_t limit = pos + n <= stated_ ? stated_ : available_;
      const std::uint64_t want =
          source_.in_memory()
              ? limit - pos
              : std::min<std::uint64_t>(limit - pos, std::max<std::uint64_t>(n, read_size_));
      data_ = source_.read(start_ + pos, static_cast<std::size_t>(want), scratch_);
      from_ = pos;
      length_ = want;
    }
    window = static_cast<std::size_t>(from_ + length_ - pos);
    return data_ + (pos - from_);
  }

 private:
  std::uint64_t read_size_;
  const Source& source_;
  std::uint64_t start_;
  std::uint64_t available_;
  std::uint64_t stated_;
  std::vector<std::uint8_t>& scratch_;
  const std::uint8_t* data_ = nullptr;
  std::uint64_t from_ = 0;
  std::uint64_t length_ = 0;
};

// Where the chunk's first page starts in the file, after the checks every read of it makes.
std::uint64_t chunk_start(const LeafColumn& leaf, const format::ColumnChunk& chunk) {
  if (chunk.encrypted) throw std::runtime_error("the column chunk is encrypted");
  if (!chunk.file_path.empty()) {
    throw std::runtime_error("the column chunk is stored in another file ('" + chunk.file_path +
                             "'), which is not supported");
  }
  if (!chunk.meta_data) corrupt("no column metadata");
  const format::ColumnMetaData& md = *chunk.meta_data;
  if (md.type != leaf.physical) corrupt("physical type differs from the schema");
  // Some writers store a dictionary offset of 0 when there is none.
  std::int64_t start = md.data_page_offset;
  if (md.dictionary_page_offset && *md.dictionary_page_offset > 0 &&
      *md.dictionary_page_offset < start) {
    start = *md.dictionary_page_offset;
  }
  if (start < 0 || md.total_compressed_size < 0) corrupt("negative offset or size");
  return static_cast<std::uint64_t>(start);
}

}  // namespace

std::optional<ChunkPlan> plan_chunk(const LeafColumn& leaf, const format::ColumnChunk& chunk,
                                    std::int64_t rows, const Source& source,
                                    std::vector<std::uint8_t>& scratch) {
  try {
    const std::uint64_t start = chunk_start(leaf, chunk);
    ChunkBytes bytes(source, start,
                     static_cast<std::uint64_t>(chunk.meta_data->total_compressed_size), scratch,
                     kHeaderReadSize);
    ChunkPlan plan;
    std::uint64_t pos = 0;
    std::int64_t done = 0;
    while (done < rows) {
      if (pos >= bytes.available()) return std::nullopt;
      std::size_t window = 0;
      const std::uint64_t more = std::min<std::uint64_t>(kHeaderWindow, bytes.available() - pos);
      const std::uint8_t* at = bytes.at(pos, 1, window);
      std::size_t header_size = 0;
      format::PageHeader h;
      try {
        h = format::read_page_header(at, window, header_size);
      } catch (const std::runtime_error&) {
        if (window >= more) return std::nullopt;
        at = bytes.at(pos, static_cast<std::size_t>(more), window);
        h = format::read_page_header(at, window, header_size);
      }
      pos += header_size;
      if (h.compressed_page_size < 0 || h.uncompressed_page_size < 0 ||
          static_cast<std::uint64_t>(h.compressed_page_size) > bytes.available() - pos) {
        return std::nullopt;
      }
      PagePlan page{h, pos, done};
      pos += static_cast<std::uint64_t>(h.compressed_page_size);
      std::int32_t values = -1;
      switch (h.type) {
        case format::PageType::kDictionaryPage:
          if (plan.dictionary || !plan.pages.empty()) return std::nullopt;
          plan.dictionary = std::move(page);
          continue;
        case format::PageType::kDataPage:
          if (h.data_page) values = h.data_page->num_values;
          break;
        case format::PageType::kDataPageV2:
          if (h.data_page_v2) values = h.data_page_v2->num_values;
          break;
        default:
          continue;
      }
      if (values < 0 || values > rows - done || values > kMaxPageRows) return std::nullopt;
      done += values;
      plan.pages.push_back(std::move(page));
    }
    return plan;
  } catch (const std::exception&) {
    // Whatever is wrong, the page-by-page read meets it again and reports it in its place.
    return std::nullopt;
  }
}

void read_planned_pages(const LeafColumn& leaf, const format::ColumnChunk& chunk,
                        const ChunkPlan& plan, std::size_t begin, std::size_t end,
                        std::int64_t rows, const Source& source, std::vector<std::uint8_t>& scratch,
                        PageSink& sink) {
  const std::uint64_t start = chunk_start(leaf, chunk);
  const format::ColumnMetaData& md = *chunk.meta_data;
  ChunkBytes bytes(source, start, static_cast<std::uint64_t>(md.total_compressed_size), scratch);
  ChunkWalker walker(leaf, md.codec, sink);
  std::size_t window = 0;
  if (plan.dictionary) {
    const PagePlan& d = *plan.dictionary;
    walker.dictionary_page(
        d.header,
        bytes.at(d.offset, static_cast<std::size_t>(d.header.compressed_page_size), window));
  }
  for (std::size_t i = begin; i < end; ++i) {
    const PagePlan& p = plan.pages[i];
    const std::uint8_t* page =
        bytes.at(p.offset, static_cast<std::size_t>(p.header.compressed_page_size), window);
    if (p.header.type == format::PageType::kDataPage) {
      walker.data_page_v1(p.header, page, rows - p.row, p.row);
    } else {
      walker.data_page_v2(p.header, page, rows - p.row, p.row);
    }
  }
}

void read_chunk_pages(const LeafColumn& leaf, const format::ColumnChunk& chunk, std::int64_t rows,
                      const Source& source, std::vector<std::uint8_t>& scratch, PageSink& sink) {
  const std::uint64_t start = chunk_start(leaf, chunk);
  const format::ColumnMetaData& md = *chunk.meta_data;
  // Some writers leave the dictionary page's header out of total_compressed_size, so the pages
  // may run past it: they are read until the chunk's rows are reached, never past the file.
  ChunkBytes bytes(source, start, static_cast<std::uint64_t>(md.total_compressed_size), scratch);
  ChunkWalker walker(leaf, md.codec, sink);
  std::uint64_t pos = 0;
  std::int64_t done = 0;
  while (done < rows) {
    if (pos >= bytes.available()) {
      corrupt("chunk ends after " + std::to_string(done) + " of " + std::to_string(rows) + " rows");
    }
    std::size_t header_size = 0;
    format::PageHeader h;
    std::size_t window = 0;
    const std::uint8_t* at = bytes.at(pos, 1, window);
    try {
      h = format::read_page_header(at, window, header_size);
    } catch (const std::runtime_error&) {
      // A header cut off by the end of the bytes at hand reads again over more of them; one
      // that fails with plenty of bytes after it is corrupt.
      const std::uint64_t more = std::min<std::uint64_t>(kHeaderWindow, bytes.available() - pos);
      if (window >= more) throw;
      at = bytes.at(pos, static_cast<std::size_t>(more), window);
      h = format::read_page_header(at, window, header_size);
    }
    pos += header_size;
    if (h.compressed_page_size < 0 ||
        static_cast<std::uint64_t>(h.compressed_page_size) > bytes.available() - pos) {
      corrupt("page past the end of the chunk");
    }
    const auto page_size = static_cast<std::size_t>(h.compressed_page_size);
    const std::uint8_t* page = bytes.at(pos, page_size, window);
    pos += page_size;
    switch (h.type) {
      case format::PageType::kDictionaryPage:
        walker.dictionary_page(h, page);
        break;
      case format::PageType::kDataPage:
        done += static_cast<std::int64_t>(walker.data_page_v1(h, page, rows - done, done));
        break;
      case format::PageType::kDataPageV2:
        done += static_cast<std::int64_t>(walker.data_page_v2(h, page, rows - done, done));
        break;
      default:
        break;  // index pages and page types from newer writers carry no rows
    }
  }
}

}  // namespace vesmer::parquet
