// DuckDB as the independent reader and writer of the Parquet tests: our values in DuckDB's text
// forms, the comparison of a table with what DuckDB printed, and running duckdb_tool.mjs.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/services.hpp"
#include "support/tools_dir.hpp"
#include "vesmer/table/table.hpp"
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
    case TypeId::kNull:
      return "NULL";
    case TypeId::kBool:
      return "BOOLEAN";
    case TypeId::kInt16:
      return "SMALLINT";
    case TypeId::kInt32:
      return "INTEGER";
    case TypeId::kInt64:
      return "BIGINT";
    case TypeId::kFloat32:
      return "FLOAT";
    case TypeId::kFloat64:
      return "DOUBLE";
    case TypeId::kDecimal:
      return "DECIMAL(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case TypeId::kText:
      return "VARCHAR";
    case TypeId::kBinary:
      return "BLOB";
    case TypeId::kDate:
      return "DATE";
    case TypeId::kDateTime:
      return t.zone.empty() ? "TIMESTAMP" : "TIMESTAMP WITH TIME ZONE";
  }
  return "?";
}

// Row `i` of `c` as DuckDB prints it; nullopt for null. Zoned date-times print as UTC wall time.
inline std::optional<std::string> duckdb_text(const Column& c, std::int64_t i) {
  if (c.is_null(i)) return std::nullopt;
  switch (c.type_id()) {
    case TypeId::kNull:
      return std::nullopt;
    case TypeId::kBool:
      return c.values<std::uint8_t>()[i] ? "true" : "false";
    case TypeId::kInt16:
      return std::to_string(c.values<std::int16_t>()[i]);
    case TypeId::kInt32:
      return std::to_string(c.values<std::int32_t>()[i]);
    case TypeId::kInt64:
      return std::to_string(c.values<std::int64_t>()[i]);
    case TypeId::kFloat32:
      return duckdb_float(c.values<float>()[i]);
    case TypeId::kFloat64:
      return duckdb_float(c.values<double>()[i]);
    case TypeId::kDecimal:
      return Decimal{c.values<int128_t>()[i], c.type().scale}.to_string();
    case TypeId::kText:
      return std::string(c.view(i));
    case TypeId::kBinary:
      return duckdb_blob(c.view(i));
    case TypeId::kDate:
      return format_date(Date(date::days(c.values<std::int32_t>()[i])));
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

// DuckDB types that our narrower set of types stands for.
inline bool same_duckdb_type(const std::string& ours, const std::string& duckdb) {
  if (ours == duckdb) return true;
  return (ours == "BIGINT" && (duckdb == "UBIGINT" || duckdb == "UINTEGER")) ||
         (ours == "SMALLINT" && (duckdb == "TINYINT" || duckdb == "UTINYINT")) ||
         (ours == "INTEGER" && duckdb == "USMALLINT");
}

// Compares `table` with DuckDB's printed form of a file, column by column (only the columns of
// the table); reports at most a few cells per column.
inline void expect_matches(const Table& table, const nlohmann::json& expected) {
  const auto& cols = expected["columns"];
  const auto& rows = expected["rows"];
  ASSERT_EQ(table.num_rows(), static_cast<std::int64_t>(rows.size()));
  for (std::size_t c = 0; c < table.num_columns(); ++c) {
    const std::string& name = table.column_names()[c];
    std::size_t e = 0;
    while (e < cols.size() && cols[e]["name"] != name) ++e;
    ASSERT_LT(e, cols.size()) << "unexpected column " << name;
    const Column& column = table.column(c);
    EXPECT_TRUE(same_duckdb_type(duckdb_type(column.type()), cols[e]["duckdb_type"]))
        << name << ": " << duckdb_type(column.type()) << " vs " << cols[e]["duckdb_type"];
    int mismatches = 0;
    for (std::size_t r = 0; r < rows.size() && mismatches < 5; ++r) {
      const nlohmann::json& want = rows[r][e];
      const std::string got = duckdb_text(column, static_cast<std::int64_t>(r)).value_or("<null>");
      const std::string wanted = want.is_null() ? "<null>" : want.get<std::string>();
      if (got != wanted) {
        ++mismatches;
        ADD_FAILURE() << name << " row " << r << ": ours " << got << ", DuckDB " << wanted;
      }
    }
  }
}

// Runs `node duckdb_tool.mjs <args>` and parses what it prints; nullopt when node or DuckDB is
// not installed (the caller skips, or fails in CI). Throws std::runtime_error when the script
// fails.
inline std::optional<nlohmann::json> run_duckdb_tool(const std::string& args) {
  const std::string tools = tools_dir();
  if (std::system("command -v node >/dev/null 2>&1") != 0 ||
      !std::filesystem::exists(tools + "/node_modules/@duckdb/node-api")) {
    return std::nullopt;
  }
  const std::string script =
      std::string(VESMER_SOURCE_DIR) + "/tests/table/parquet/duckdb_tool.mjs";
  const std::string cmd = "VESMER_TOOLS_DIR='" + tools + "' node '" + script + "' " + args;
  struct Closer {
    void operator()(FILE* f) const { pclose(f); }
  };
  std::unique_ptr<FILE, Closer> pipe(popen(cmd.c_str(), "r"));
  if (!pipe) throw std::runtime_error("cannot run node");
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  if (pclose(pipe.release()) != 0 || out.empty()) {
    throw std::runtime_error("duckdb_tool.mjs failed: " + args);
  }
  return nlohmann::json::parse(out);
}

}  // namespace vesmer::testing
