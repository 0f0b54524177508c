// Interop with an independent implementation: files we write read identically in DuckDB, and
// files DuckDB writes with each of its codecs read identically in ours.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/services.hpp"
#include "table/parquet/duckdb_support.hpp"
#include "table/parquet/sample_table.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

// DuckDB is part of the test toolchain: missing in CI is a failure, elsewhere a skip.
#define VESMER_REQUIRE_DUCKDB(result)                                                 \
  if (!(result)) {                                                                    \
    if (testing::in_ci()) FAIL() << "node with @duckdb/node-api is required";         \
    GTEST_SKIP() << "node with @duckdb/node-api not found (scripts/install-deps.sh)"; \
  }

TEST(ParquetInterop, DuckDbReadsWhatWeWrite) {
  const Table table = testing::make_sample_table(3000);
  const std::pair<const char*, WriteOptions> cases[] = {
      {"uncompressed", {.compression = Compression::kNone}},
      {"snappy", {.compression = Compression::kSnappy, .row_group_size = 1000}},
      {"zstd", {.compression = Compression::kZstd, .data_page_size = 2000}},
      {"plain", {.dictionary = false}},
  };
  for (const auto& [name, options] : cases) {
    SCOPED_TRACE(name);
    const std::string path = ::testing::TempDir() + "/ours_" + name + ".parquet";
    write_file(table, path, options);
    const auto duck = testing::run_duckdb_tool("read '" + path + "'");
    VESMER_REQUIRE_DUCKDB(duck);
    testing::expect_matches(table, *duck);
    std::remove(path.c_str());
  }
}

TEST(ParquetInterop, WeReadWhatDuckDbWrites) {
  for (const char* codec : {"uncompressed", "snappy", "zstd", "gzip", "lz4", "brotli"}) {
    SCOPED_TRACE(codec);
    const std::string path = ::testing::TempDir() + "/duckdb_" + codec + ".parquet";
    const auto duck = testing::run_duckdb_tool("write '" + path + "' " + codec);
    VESMER_REQUIRE_DUCKDB(duck);
    const Table table = read_file(path);
    ASSERT_EQ(table.num_columns(), (*duck)["columns"].size());
    testing::expect_matches(table, *duck);
    std::remove(path.c_str());
  }
}

// Annotations our own writer never produces: other timestamp units and integer widths.
TEST(ParquetInterop, OtherUnitsAndIntegerWidthsFromDuckDb) {
  const std::string path = ::testing::TempDir() + "/duckdb_widths.parquet";
  const std::string select =
      "SELECT * FROM (VALUES "
      "(TIMESTAMP_MS '2024-01-31 09:30:00.123', TIMESTAMP_NS '2024-01-31 09:30:00.123456789', "
      "TIMESTAMP_S '1960-06-01 12:00:01', (-128)::TINYINT, 255::UTINYINT, 65535::USMALLINT, "
      "4294967295::UINTEGER, 9223372036854775807::UBIGINT), "
      "(NULL, TIMESTAMP_NS '1969-12-31 23:59:59.999999999', NULL, 127, 0, 0, 0, 0)) "
      "t(ms, ns, s, i8, u8, u16, u32, u64)";
  const auto duck = testing::run_duckdb_tool("query '" + path + "' \"" + select + "\"");
  VESMER_REQUIRE_DUCKDB(duck);
  const Table table = read_file(path);
  EXPECT_EQ(table.column("i8").type(), DataType::int16());
  EXPECT_EQ(table.column("u8").type(), DataType::int16());
  EXPECT_EQ(table.column("u16").type(), DataType::int32());
  EXPECT_EQ(table.column("u32").type(), DataType::int64());
  // Nanoseconds round toward the past: one nanosecond before the epoch stays in 1969, where
  // DuckDB rounds it up to the epoch. Everything else reads as DuckDB reads it.
  EXPECT_EQ(table.column("ns").values<std::int64_t>()[1], -1);
  testing::expect_matches(table.drop({"ns"}), *duck);
  testing::expect_matches(table.select({"ns"}).head(1),
                          {{"columns", (*duck)["columns"]}, {"rows", {(*duck)["rows"][0]}}});
  std::remove(path.c_str());
}

TEST(ParquetInterop, UnsignedValuesPastInt64FailNamingTheColumn) {
  const std::string path = ::testing::TempDir() + "/duckdb_ubigint.parquet";
  const auto duck = testing::run_duckdb_tool("query '" + path +
                                             "' \"SELECT 18446744073709551615::UBIGINT AS big\"");
  VESMER_REQUIRE_DUCKDB(duck);
  try {
    read_file(path);
    ADD_FAILURE() << "read succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("column 'big'"), std::string::npos) << e.what();
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vesmer::parquet
