// Decodes one leaf column over every row group of a file straight into the buffers of the
// resulting `Column`: the buffers are sized for all rows up front, values are decoded (or
// gathered from the dictionary) in place and nulls spread afterwards. One call per column, on
// the caller's thread.
#pragma once

#include "table/parquet/format.hpp"
#include "table/parquet/schema.hpp"
#include "table/parquet/source.hpp"
#include "vesmer/table/column.hpp"

namespace vesmer::parquet {

// REQUIRES: leaf.unsupported is empty. Throws std::runtime_error on corrupt data.
Column read_column(const format::FileMetaData& meta, const LeafColumn& leaf, Source& source);

}  // namespace vesmer::parquet
