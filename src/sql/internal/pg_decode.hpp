// Cells of PostgreSQL text results into a ResultSink, by type OID. The connection pins the
// server's output settings (DateStyle ISO, IntervalStyle postgres, bytea_output hex,
// extra_float_digits 3), so each type has one text form and a cell reads the same whatever the
// session's defaults; bytea reads in its escape form too, as bytea_output may change unseen. What
// Date and DateTime cannot hold (years outside 1-9999, infinity) and a text this reader does not
// take comes as the server's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesmer/sql/result.hpp"

namespace vesmer::sql::internal::pg {

using TypeOid = std::uint32_t;  // libpq's Oid

// Type OIDs of pg_type that read as something other than text.
enum : TypeOid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kNumeric = 1700,
};

ColumnKind kind_of(TypeOid oid);

// One non-null cell in the text format.
void decode_text(TypeOid oid, std::string_view s, std::size_t col, ResultSink& sink);

}  // namespace vesmer::sql::internal::pg
