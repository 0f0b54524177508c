// Parquet files in and out of `vesmer::Table`: read a whole file, a subset of its columns or only
// its schema, from disk or from memory (or open a file once with `FileReader` and take its
// schema, then its columns); write a flat table with dictionary encoding, statistics
// and SNAPPY, ZSTD or no compression. Every function is self-contained and may be called from
// any thread at once; none keeps state between calls (a `FileReader` keeps its open file and
// decoded footer until it is destroyed). A read or a write spreads its column
// chunks over worker threads of its own (`threads` in the options), all joined before it
// returns. src/table/parquet/README.md lists the subset of the format that is read and written.
//
// Errors: a missing file throws FileNotFoundError; a file we cannot read (corrupt, encrypted,
// nested columns, an unsupported codec or type) throws std::runtime_error naming the file and,
// where there is one, the column; an unknown column name in `columns` throws std::out_of_range.
//
// Example:
//   Table t = parquet::read_file("bars.parquet", {.columns = {"instrument_id", "close"}});
//   parquet::write_file(t, "out.parquet", {.compression = parquet::Compression::kZstd});
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesmer/table/table.hpp"
#include "vesmer/table/types.hpp"

namespace vesmer::parquet {

struct ReadOptions {
  // The columns to read, in the order of the resulting table; all columns in file order when
  // absent. Columns left out are not decoded, so a nested column only fails when selected.
  std::optional<std::vector<std::string>> columns;
  // Threads decoding column chunks (row groups and columns) at once: 0 for up to one per
  // hardware core (fewer for little data: about one per 2 MiB decoded), 1 for the caller's
  // thread alone. The table is the same whatever the count.
  unsigned threads = 0;
};

// Reads a Parquet file from disk.
Table read_file(const std::string& path, const ReadOptions& options = {});
// Reads Parquet bytes held in memory; `name` stands for the file in error messages.
Table read_buffer(std::string_view data, const ReadOptions& options = {},
                  std::string_view name = "<memory>");

// The column names and types a read would give, from the footer alone (no page is read).
Schema read_schema(const std::string& path);
Schema read_schema_buffer(std::string_view data, std::string_view name = "<memory>");

// One Parquet file opened once, for a caller that looks at the schema before it chooses the
// columns to read: the footer is read and decoded when the reader is built, and `schema` and
// every `read` use that footer and that open file, so they agree with each other even if
// another file is renamed over the path meanwhile. Errors as `read_file` and `read_schema`
// (the constructor throws what a corrupt or missing file throws). Reads may run on several
// threads at once.
//
// Example:
//   const parquet::FileReader file("bars.parquet");
//   const bool has_close = file.schema().index_of("close").has_value();
//   Table t = has_close ? file.read({.columns = {"instrument_id", "close"}}) : file.read();
class FileReader {
 public:
  explicit FileReader(const std::string& path);
  ~FileReader();
  FileReader(FileReader&&) noexcept;
  FileReader& operator=(FileReader&&) noexcept;

  // As read_schema.
  Schema schema() const;
  // As read_file.
  Table read(const ReadOptions& options = {}) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

enum class Compression { kNone, kSnappy, kZstd };

struct WriteOptions {
  Compression compression = Compression::kSnappy;
  int zstd_level = 3;
  // Rows per row group; the last group takes the rest.
  std::int64_t row_group_size = 1'000'000;
  // Target size of one data page before compression.
  std::size_t data_page_size = 1 << 20;
  bool dictionary = true;
  // A column whose dictionary outgrows this many bytes in a row group is written PLAIN instead.
  std::size_t dictionary_size_limit = 1 << 20;
  // min, max and null count per column chunk.
  bool statistics = true;
  // Threads encoding column chunks (columns and row groups) at once: 0 for up to one per
  // hardware core (fewer for little data: about one per 2 MiB of the table), 1 for the
  // caller's thread alone. The file's bytes are the same whatever the count.
  unsigned threads = 0;
};

// Writes `table` as one Parquet file, replacing any file at `path` only once the new one is
// complete and flushed to the disk: it is written to a temporary sibling of its own
// ("<path>.<pid>-<n>.tmp", created exclusively), renamed over `path`, and the directory is
// flushed, so the file survives a crash once this returns. Writers of one path on several
// threads or processes never mix their bytes: the last rename wins. A column of the null type
// is written as an all-null column of Parquet's UNKNOWN type. Throws std::runtime_error when
// the file cannot be written; the temporary sibling is removed then.
void write_file(const Table& table, const std::string& path, const WriteOptions& options = {});
// The same file as bytes in memory.
std::string write_buffer(const Table& table, const WriteOptions& options = {});

}  // namespace vesmer::parquet
