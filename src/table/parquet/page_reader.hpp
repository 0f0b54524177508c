// Walks the pages of one column chunk: reads each page header, decompresses the page, decodes
// its definition levels and hands the dictionary and the value sections to a `PageSink`. The
// sink is called once per page, never per value. One walker per chunk, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "table/parquet/format.hpp"
#include "table/parquet/schema.hpp"
#include "table/parquet/source.hpp"

namespace vesmer::parquet {

// The value section of one data page.
struct DataPage {
  format::Encoding encoding = format::Encoding::kPlain;
  const std::uint8_t* data = nullptr;  // valid for the duration of the sink call
  std::size_t size = 0;
  std::size_t num_rows = 0;    // rows the page covers
  std::size_t num_values = 0;  // non-null values stored
  // One byte per row, 1 = value present, 0 = null; nullptr when no row of the page is null.
  const std::uint8_t* validity = nullptr;
};

class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void dictionary(const std::uint8_t* data, std::size_t size, std::size_t count) = 0;
  // `row` is the page's first row within its row group.
  virtual void data(const DataPage& page, std::int64_t row) = 0;
};

// Feeds the pages of `chunk` (holding its row group's `rows` rows) to `sink`; the chunk's bytes
// are read into `scratch` unless the source holds them in memory.
// Throws std::runtime_error when the chunk is corrupt, encrypted or uses an encoding of levels
// we do not read.
void read_chunk_pages(const LeafColumn& leaf, const format::ColumnChunk& chunk, std::int64_t rows,
                      const Source& source, std::vector<std::uint8_t>& scratch, PageSink& sink);

// Where the pages of a column chunk lie, read from their headers alone, so that runs of its data
// pages can be decoded on different threads.
struct PagePlan {
  format::PageHeader header;
  std::uint64_t offset = 0;  // of the page's bytes (after its header), from the chunk's start
  std::int64_t row = 0;      // the page's first row within its row group
};
struct ChunkPlan {
  std::optional<PagePlan> dictionary;
  std::vector<PagePlan> pages;  // data pages, in order, covering the group's rows
};

// The plan of `chunk`'s pages, or nothing when the chunk is anything but plainly well formed
// (corrupt or unusual headers, a dictionary page after data pages, ...): such a chunk is read
// with read_chunk_pages, which meets and reports whatever is wrong in order.
std::optional<ChunkPlan> plan_chunk(const LeafColumn& leaf, const format::ColumnChunk& chunk,
                                    std::int64_t rows, const Source& source,
                                    std::vector<std::uint8_t>& scratch);

// Feeds data pages [begin, end) of a planned chunk of `rows` rows to `sink`, after the chunk's
// dictionary when it has one; rows are numbered within the row group. Throws as
// read_chunk_pages does for those pages.
void read_planned_pages(const LeafColumn& leaf, const format::ColumnChunk& chunk,
                        const ChunkPlan& plan, std::size_t begin, std::size_t end,
                        std::int64_t rows, const Source& source, std::vector<std::uint8_t>& scratch,
                        PageSink& sink);

}  // namespace vesmer::parquet
