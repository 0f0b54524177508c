// Decodes one leaf column of a file straight into the buffers of the resulting `Column`. A
// reader is made per selected column; `read_group` decodes one row group's chunk (values are
// decoded, or gathered from the dictionary, in place and nulls spread afterwards), and
// `finish` completes the column once every group is read and assembled.
//
// Threads: when `split()` is true the values are sized for all rows up front and distinct row
// groups, or runs of one group's pages (`plan_runs`, `read_run`), may be read on different
// threads at once, each writing only its own rows (text keeps each one's bytes apart and joins
// them in `assemble`). Otherwise (a footer whose row count is implausible for the file's size)
// buffers grow with the pages actually decoded, and one thread reads the groups in order.
// `prepare_assembly` runs after every read has returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "table/parquet/format.hpp"
#include "table/parquet/page_reader.hpp"
#include "table/parquet/schema.hpp"
#include "table/parquet/source.hpp"
#include "vesmer/table/column.hpp"

namespace vesmer::parquet {

class ColumnReader {
 public:
  virtual ~ColumnReader() = default;
  virtual bool split() const = 0;
  // Splits row groups into runs of pages decoded apart (on different threads at once):
  // `starts[g]` holds the first row, within the group, of each of group g's runs (0 first), or
  // is empty for a group read whole. Called once, before any read, and only when split().
  virtual void plan_runs(const std::vector<std::vector<std::int64_t>>& starts) = 0;
  // Throws std::runtime_error on corrupt data. `scratch` holds the chunk's bytes read from disk.
  // A group split into runs is read run by run instead.
  virtual void read_group(std::size_t group, const Source& source,
                          std::vector<std::uint8_t>& scratch) = 0;
  // Reads run `run` of group `group`: data pages [begin, end) of the group's chunk `plan`.
  virtual void read_run(std::size_t group, std::size_t run, const ChunkPlan& plan,
                        std::size_t begin, std::size_t end, const Source& source,
                        std::vector<std::uint8_t>& scratch) = 0;
  // Assembling the column after every `read_group` has returned: `prepare_assembly` returns how
  // many pieces there are, then each `assemble(piece)` may run on its own thread, and `finish`
  // runs after all of them.
  virtual std::size_t prepare_assembly() { return 0; }
  virtual void assemble(std::size_t /*piece*/) {}
  virtual Column finish() = 0;
};

// A reader of `leaf` (REQUIRES: leaf.unsupported is empty), borrowing `meta` and `leaf` for its
// lifetime. Throws std::runtime_error when the footer's row counts are corrupt.
std::unique_ptr<ColumnReader> make_column_reader(const format::FileMetaData& meta,
                                                 const LeafColumn& leaf, std::uint64_t file_size);

}  // namespace vesmer::parquet
