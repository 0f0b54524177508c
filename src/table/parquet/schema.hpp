// How a file's schema maps onto table columns: for each top-level field, its leaf column chunk,
// levels, the table type it reads as and the conversion from the stored physical values. Built
// once per read from the footer; immutable afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table/parquet/format.hpp"
#include "vesmer/table/types.hpp"

namespace vesmer::parquet {

// The conversion from stored values to the column's buffer.
enum class Conversion {
  kNone,           // stored values are the column's values (bool from bits, ints, floats, date)
  kNarrowInt16,    // INT32 holding 8 or 16 bits -> int16
  kUint32ToInt64,  // INT32 holding an unsigned 32-bit value -> int64
  kUint64ToInt64,  // INT64 holding an unsigned value -> int64, refusing values past int64
  kMillisToMicros,
  kNanosToMicros,
  kInt96ToMicros,
  kDecimalFromInt32,
  kDecimalFromInt64,
  kDecimalFromBytes,  // big-endian two's complement, BYTE_ARRAY or FIXED_LEN_BYTE_ARRAY
  kBytes,             // text or binary
};

struct LeafColumn {
  std::string name;       // the top-level field's name: the table column's name
  std::size_t chunk = 0;  // index of the column chunk in each row group
  format::Type physical = format::Type::kBoolean;
  std::int32_t type_length = 0;  // FIXED_LEN_BYTE_ARRAY width
  bool optional = false;         // has definition levels
  DataType type;                 // the table type
  Conversion conversion = Conversion::kNone;
  // Why the column cannot be read (nested, unsupported type); empty when it can.
  std::string unsupported;
};

// One entry per top-level field in file order. Throws std::runtime_error when the schema tree
// itself is malformed (child counts that run past the list).
std::vector<LeafColumn> map_schema(const format::FileMetaData& meta);

}  // namespace vesmer::parquet
