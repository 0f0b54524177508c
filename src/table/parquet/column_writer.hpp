// Writes one table column as one column chunk: how each table type is stored (its schema
// element), the dictionary attempt with PLAIN fallback, data pages v1 with RLE definition
// levels, compression and the chunk's statistics. One call per chunk, on the writer's thread.
#pragma once

#include <cstdint>
#include <string>

#include "table/parquet/format.hpp"
#include "vesmer/table/column.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {

// The schema element a column of `type` is written as. Throws std::invalid_argument for a type
// we cannot write.
format::SchemaElement schema_element_for(const std::string& name, const DataType& type);

// Appends the chunk of `column` (stored as `element`) to `out`; `file_offset` is the file
// position of out's current end. Returns the chunk's metadata.
format::ColumnMetaData write_column_chunk(const Column& column,
                                          const format::SchemaElement& element,
                                          const WriteOptions& options, std::int64_t file_offset,
                                          std::string& out);

}  // namespace vesmer::parquet
