// Cells of PostgreSQL results into a ResultSink, by type OID, from either result format. The two
// readers give the same value for every cell: a type the binary reader does not know is never
// asked for in binary (binary_decodable), and what Date and DateTime cannot hold (years outside
// 1-9999) or the server writes its own way (a time of day, a "char") comes as the server's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesmer/sql/result.hpp"

namespace vesmer::sql::internal::pg {

using TypeOid = std::uint32_t;  // libpq's Oid

// Type OIDs of pg_type.
enum : TypeOid {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kXml = 142,
  kFloat4 = 700,
  kFloat8 = 701,
  kUnknown = 705,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kNumeric = 1700,
  kUuid = 2950,
  kJsonb = 3802,
};

ColumnKind kind_of(TypeOid oid);
// Whether the binary reader knows the type.
bool binary_decodable(TypeOid oid);

// What the readers need of the session.
struct Session {
  // The session's TimeZone (libpq's parameter status), for a timestamptz outside the years
  // 1-9999, which comes as the server's text in that zone.
  std::string_view time_zone;
  // Servers from 15 on write a "char" byte past ASCII as a backslash and three octal digits,
  // older ones as the raw byte.
  bool octal_char = true;
};

// One non-null cell of `len` bytes at `p` in the binary format.
void decode_binary(TypeOid oid, const char* p, int len, std::size_t col, ResultSink& sink,
                   const Session& session);
// One non-null cell in the text format.
void decode_text(TypeOid oid, std::string_view s, std::size_t col, ResultSink& sink);

}  // namespace vesmer::sql::internal::pg
