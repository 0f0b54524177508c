// Our column values in the text forms DuckDB prints, so tables read by us can be compared cell
// by cell with what DuckDB reads from the same file. Test-only helpers.
#pragma once

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "vesmer/table/column.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer::testing {

template <class F>
std::string duckdb_float(F v) {
  if (v != v) return "nan";
  if (v == std::numeric_limits<F>::infinity()) return "inf";
  if (v == -std::numeric_limits<F>::infinity()) return "-inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

inline std::string duckdb_blob(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

inline std::string duckdb_type(const DataType& t) {
  switch (t.id) {
    case TypeId::kNull: return "NULL";
    case TypeId::kBool: return "BOOLEAN";
    case TypeId::kInt16: return "SMALLINT";
    case TypeId::kInt32: return "INTEGER";
    case TypeId::kInt64: return "BIGINT";
    case TypeId::kFloat32: return "FLOAT";
    case TypeId::kFloat64: return "DOUBLE";
    case TypeId::kDecimal:
      return "DECIMAL(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case TypeId::kText: return "VARCHAR";
    case TypeId::kBinary: return "BLOB";
    case TypeId::kDate: return "DATE";
    case TypeId::kDateTime: return t.zone.empty() ? "TIMESTAMP" : "TIMESTAMP WITH TIME ZONE";
  }
  return "?";
}

// Row `i` of `c` as DuckDB prints it; nullopt for null. Zoned date-times print as UTC wall time.
inline std::optional<std::string> duckdb_text(const Column& c, std::int64_t i) {
  if (c.is_null(i)) return std::nullopt;
  switch (c.type_id()) {
    case TypeId::kNull: return std::nullopt;
    case TypeId::kBool: return c.values<std::uint8_t>()[i] ? "true" : "false";
    case TypeId::kInt16: return std::to_string(c.values<std::int16_t>()[i]);
    case TypeId::kInt32: return std::to_string(c.values<std::int32_t>()[i]);
    case TypeId::kInt64: return std::to_string(c.values<std::int64_t>()[i]);
    case TypeId::kFloat32: return duckdb_float(c.values<float>()[i]);
    case TypeId::kFloat64: return duckdb_float(c.values<double>()[i]);
    case TypeId::kDecimal:
      return Decimal{c.values<int128_t>()[i], c.type().scale}.to_string();
    case TypeId::kText: return std::string(c.view(i));
    case TypeId::kBinary: return duckdb_blob(c.view(i));
    case TypeId::kDate: return format_date(Date(date::days(c.values<std::int32_t>()[i])));
    case TypeId::kDateTime: {
      // DuckDB drops trailing zeros of the fraction and the fraction when it is zero.
      const std::int64_t us = c.values<std::int64_t>()[i];
      std::string s = format_local(LocalTime(Micros(us)), us % 1'000'000 != 0);
      if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
      }
      return s;
    }
  }
  return std::nullopt;
}

}  // namespace vesmer::testing
