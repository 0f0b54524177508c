// Writing: the file layout (magic, row groups of column chunks, footer), the schema and the
// zones of date-time columns in the footer's key-value metadata. A file is written through
// util::AtomicFile (an exclusive temporary sibling, flushed and renamed over the target), so a
// failed write leaves any old file intact and concurrent writers never mix their bytes.
// Column chunks are encoded on worker threads and written in file order.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "table/parquet/column_writer.hpp"
#include "table/parquet/format.hpp"
#include "table/parquet/parallel.hpp"
#include "table/parquet/time_zones.hpp"
#include "util/atomic_file.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

constexpr char kMagic[] = "PAR1";
constexpr char kCreatedBy[] = "vesmer version 0.1.0";

// One encoded column chunk, its offsets still relative to its own first byte.
struct EncodedChunk {
  std::string bytes;
  format::ColumnMetaData meta;
};

// Bytes of `column` in memory, plus room for page headers and levels.
std::size_t chunk_estimate(const Column& column) {
  const auto rows = static_cast<std::size_t>(column.size());
  std::size_t bytes = rows / 4 + 4096;
  if (column.offsets_buffer()) {
    if (rows > 0) {
      const std::string_view last = column.view(column.size() - 1);
      bytes += static_cast<std::size_t>(last.data() + last.size() - column.view(0).data());
    }
  } else {
    bytes += rows * column.type().byte_width();
  }
  return bytes;
}

// Writes the file through `flush(bytes)`, called in file order: the magic, each column chunk
// and finally the footer. Column chunks (row group after row group, column after column) are
// encoded on `options.threads` workers and written in order as they complete; each chunk's
// bytes depend only on its rows, so the file is the same whatever the thread count.
template <class Flush>
void write_table(const Table& table, const WriteOptions& options, Flush&& flush) {
  if (options.row_group_size <= 0) {
    throw std::invalid_argument("row_group_size must be positive");
  }
  std::int64_t position = 0;
  const auto emit = [&](std::string_view bytes) {
    flush(bytes);
    position += static_cast<std::int64_t>(bytes.size());
  };
  emit(std::string_view(kMagic, 4));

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
  const std::size_t columns = table.num_columns();
  const std::size_t groups =
      static_cast<std::size_t>((rows + options.row_group_size - 1) / options.row_group_size);
  const std::size_t chunks = groups * columns;
  std::uint64_t bytes = 0;  // the table's size, for the worker count only
  for (const Column& c : table.columns()) {
    for (const auto* b : {&c.values_buffer(), &c.offsets_buffer()}) {
      if (*b) bytes += (*b)->size();
    }
  }
  const unsigned workers = worker_count(options.threads, chunks, bytes);
  run_ordered<EncodedChunk>(
      workers, chunks, 2 * static_cast<std::size_t>(workers),
      [&](std::size_t i) {
        const std::int64_t start = static_cast<std::int64_t>(i / columns) * options.row_group_size;
        const std::int64_t n = std::min(options.row_group_size, rows - start);
        const std::size_t c = i % columns;
        const Column column = table.column(c).slice(start, n);
        EncodedChunk chunk;
        // Room for the chunk at its size in memory (encoded chunks rarely exceed it), so it is
        // not copied again and again while it grows.
        chunk.bytes.reserve(chunk_estimate(column));
        chunk.meta = write_column_chunk(column, meta.schema[c + 1], options, 0, chunk.bytes);
        return chunk;
      },
      [&](std::size_t i, EncodedChunk&& encoded) {
        if (i % columns == 0) {
          format::RowGroup group;
          group.num_rows =
              std::min(options.row_group_size,
                       rows - static_cast<std::int64_t>(i / columns) * options.row_group_size);
          meta.row_groups.push_back(std::move(group));
        }
        format::ColumnChunk chunk;
        chunk.file_offset = position;
        chunk.meta_data = std::move(encoded.meta);
        chunk.meta_data->data_page_offset += position;
        if (chunk.meta_data->dictionary_page_offset) {
          *chunk.meta_data->dictionary_page_offset += position;
        }
        format::RowGroup& group = meta.row_groups.back();
        group.total_byte_size += chunk.meta_data->total_uncompressed_size;
        group.columns.push_back(std::move(chunk));
        emit(encoded.bytes);
      });

  std::string footer;
  format::write_file_metadata(meta, footer);
  const auto length = static_cast<std::uint32_t>(footer.size());
  char len[4];
  std::memcpy(len, &length, 4);
  footer.append(len, 4);
  footer.append(kMagic, 4);
  emit(footer);
}

void check_columns(const Table& table) {
  for (std::size_t c = 0; c < table.num_columns(); ++c) {
    // Validates the type early, before any byte is written.
    (void)schema_element_for(table.column_names()[c], table.column(c).type());
  }
}

}  // namespace

std::string write_buffer(const Table& table, const WriteOptions& options) {
  check_columns(table);
  std::string out;
  write_table(table, options, [&](std::string_view bytes) { out += bytes; });
  return out;
}

void write_file(const Table& table, const std::string& path, const WriteOptions& options) {
  check_columns(table);
  try {
    util::AtomicFile file(path);
    write_table(table, options, [&](std::string_view bytes) { file.write(bytes); });
    file.commit();
  } catch (const std::filesystem::filesystem_error& e) {
    throw std::runtime_error("cannot write Parquet file '" + path + "': " + e.code().message());
  }
}

}  // namespace vesmer::parquet
