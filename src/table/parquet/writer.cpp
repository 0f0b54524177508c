// Writing: the file layout (magic, row groups of column chunks, footer), the schema and the
// zones of date-time columns in the footer's key-value metadata. A file is written to a
// temporary sibling and renamed over the target, so a failed write leaves any old file intact.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "table/parquet/column_writer.hpp"
#include "table/parquet/format.hpp"
#include "table/parquet/time_zones.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

constexpr char kMagic[] = "PAR1";
constexpr char kCreatedBy[] = "vesmer version 0.1.0";

// Writes the file into `buf`, calling `flush(buf)` after each row group and at the end; a
// caller writing to disk empties the buffer there, one building the file in memory keeps it.
template <class Flush>
void write_table(const Table& table, const WriteOptions& options, std::string& buf, Flush&& flush) {
  if (options.row_group_size <= 0) {
    throw std::invalid_argument("row_group_size must be positive");
  }
  std::int64_t flushed = 0;
  buf.append(kMagic, 4);

  format::FileMetaData meta;
  meta.version = 1;
  meta.created_by = kCreatedBy;
  meta.type_defined_column_order = true;
  meta.num_rows = table.num_rows();
  format::SchemaElement root;
  root.name = "schema";
  root.num_children = static_cast<std::int32_t>(table.num_columns());
  meta.schema.push_back(root);
  for (std::size_t c = 0; c < table.num_columns(); ++c) {
    meta.schema.push_back(schema_element_for(table.column_names()[c], table.column(c).type()));
  }
  if (auto zones = encode_time_zones(table.schema())) {
    meta.key_value_metadata.push_back({std::string(kTimeZonesKey), std::move(*zones)});
  }

  const std::int64_t rows = table.num_rows();
  for (std::int64_t start = 0; start < rows; start += options.row_group_size) {
    const std::int64_t n = std::min(options.row_group_size, rows - start);
    format::RowGroup group;
    group.num_rows = n;
    for (std::size_t c = 0; c < table.num_columns(); ++c) {
      const Column column = table.column(c).slice(start, n);
      const std::int64_t offset = flushed + static_cast<std::int64_t>(buf.size());
      format::ColumnChunk chunk;
      chunk.file_offset = offset;
      chunk.meta_data = write_column_chunk(column, meta.schema[c + 1], options, offset, buf);
      group.total_byte_size += chunk.meta_data->total_uncompressed_size;
      group.columns.push_back(std::move(chunk));
    }
    meta.row_groups.push_back(std::move(group));
    const std::size_t before = buf.size();
    flush(buf);
    flushed += static_cast<std::int64_t>(before - buf.size());
  }

  std::string footer;
  format::write_file_metadata(meta, footer);
  buf += footer;
  const auto length = static_cast<std::uint32_t>(footer.size());
  char len[4];
  std::memcpy(len, &length, 4);
  buf.append(len, 4);
  buf.append(kMagic, 4);
  flush(buf);
}

void check_columns(const Table& table) {
  for (std::size_t c = 0; c < table.num_columns(); ++c) {
    // Validates the type early, before any byte is written.
    (void)schema_element_for(table.column_names()[c], table.column(c).type());
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string write_buffer(const Table& table, const WriteOptions& options) {
  check_columns(table);
  std::string out;
  write_table(table, options, out, [](std::string&) {});
  return out;
}

void write_file(const Table& table, const std::string& path, const WriteOptions& options) {
  check_columns(table);
  const std::string tmp = path + ".tmp";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(tmp.c_str(), "wb"));
  if (!file)
    throw std::runtime_error("cannot write Parquet file '" + path + "': cannot create " + tmp);
  try {
    std::string buf;
    write_table(table, options, buf, [&](std::string& b) {
      if (!b.empty() && std::fwrite(b.data(), 1, b.size(), file.get()) != b.size()) {
        throw std::runtime_error("cannot write Parquet file '" + path + "': write failed");
      }
      b.clear();
    });
    if (std::fclose(file.release()) != 0) {
      throw std::runtime_error("cannot write Parquet file '" + path + "': close failed");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
      throw std::runtime_error("cannot write Parquet file '" + path + "': rename failed");
    }
  } catch (...) {
    file.reset();
    std::remove(tmp.c_str());
    throw;
  }
}

}  // namespace vesmer::parquet
