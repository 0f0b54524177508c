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

}  // namespace
}  // namespace vesmer::parquet
