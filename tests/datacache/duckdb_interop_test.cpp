// The files a cache writes read back identically in an independent Parquet reader (DuckDB).
#include <gtest/gtest.h>

#include "datacache/scripted_source.hpp"
#include "datacache/temp_dir.hpp"
#include "table/parquet/duckdb_support.hpp"
#include "vesmer/datacache/caches.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer {
namespace {

TEST(DataCacheInterop, DuckDbReadsTheCacheFilesAsWeDo) {
  testing::TempDir tmp;
  testing::ScriptedSource source;
  FactorDataCache cache(source, tmp.str(), "factors", /*update_cache=*/true);
  const DateTime bar(make_local(2025, 2, 27, 15, 0, 0));
  // A miss, then a write-back that adds an instrument and two factors (one the warehouse lacks,
  // under a non-ASCII name, so it holds NaN).
  cache.read_factor_from_cache(bar, {"f0", "f1"}, {"i1", "i2", "i3"});
  cache.read_factor_from_cache(bar, {"f2", "价格位置"}, {"i4", "i1"});
  const std::string path = cache.get_cache_filepath(bar);
  const Table ours = parquet::read_file(path);
  ASSERT_EQ(ours.num_rows(), 4);
  ASSERT_EQ(ours.num_columns(), 6u);

  const auto duck = testing::run_duckdb_tool("read '" + path + "'");
  if (!duck) {
    if (testing::in_ci()) FAIL() << "node with @duckdb/node-api is required";
    GTEST_SKIP() << "node with @duckdb/node-api not found (scripts/install-deps.sh)";
  }
  ASSERT_EQ((*duck)["columns"].size(), ours.num_columns());
  testing::expect_matches(ours, *duck);
}

}  // namespace
}  // namespace vesmer
