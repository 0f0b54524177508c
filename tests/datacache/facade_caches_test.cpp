// The ready caches fetching through the real facade (its warehouse connector scripted): what
// reaches the warehouse, what the cache stores, and the facade's errors reaching the reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "datacache/temp_dir.hpp"
#include "vesmer/datacache.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/fake_store.hpp"
#include "vesmer/table/parquet.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Its text form 2025-02-27 15:00:00 is what the warehouse call gets as both start and end.
const DateTime kBar(make_local(2025, 2, 27, 15, 0, 0));

// Warehouse rows in long form: (instrument_id, <id_column>, value).
Table long_rows(const std::string& id_column,
                const std::vector<std::tuple<std::string, std::string, double>>& rows) {
  // Each tuple becomes a row of instrument_id, the given id column and a double value; from_rows
  // builds the table from them.
  Rows out;
  for (const auto& [instrument, id, value] : rows) {
    Row row;
    row.set("instrument_id", Value(instrument));
    row.set(id_column, Value(id));
    row.set("value", Value(value));
    out.push_back(std::move(row));
  }
  return Table::from_rows(out);
}

TEST(FacadeCaches, AFactorCacheFillsItsFileFromTheWarehouse) {
  testing::TempDir tmp;
  testing::FakeStore* store = nullptr;
  // facade_with sets store to the FakeStore behind the facade; results are scripted per operation
  // name.
  auto facade = testing::facade_with(store);
  store->tables["get_factor_data"] =
      long_rows("factor_id", {{"600519.XSHG", "b", 2.5}, {"600519.XSHG", "a", 1.5}});
  FacadeMatrixSource<Vesmer> source(*facade);
  FactorDataCache cache(source, tmp.str(), "factors", /*update_cache=*/true);

  // Factors are asked as b, a; the result orders them a, b, and 300059.XSHE, absent from the
  // warehouse rows, still gets a row.
  const Table t = cache.read_factor_from_cache(kBar, {"b", "a"}, {"600519.XSHG", "300059.XSHE"});
  EXPECT_EQ(t.column_names(), (Names{"instrument_id", "a", "b", "trade_time"}));
  EXPECT_EQ(t.column("a").type(), DataType::float32());
  EXPECT_EQ(t.column("a").values<float>()[0], 1.5f);
  EXPECT_TRUE(std::isnan(t.column("b").values<float>()[1]));  // no value stored: NaN, not null
  // Only one warehouse call is made.
  ASSERT_EQ(store->calls.size(), 1u);
  // Its arguments are start, end, bracketed factor list, bracketed instrument list, and an empty
  // list last.
  EXPECT_EQ(store->calls[0].args, (Names{"2025-02-27 15:00:00", "2025-02-27 15:00:00", "[b,a]",
                                         "[600519.XSHG,300059.XSHE]", "[]"}));
  // The stored file equals the table returned.
  EXPECT_TRUE(parquet::read_file(cache.get_cache_filepath(kBar)).equals(t));
  // Both the factor and the instrument are in the stored file, so no second call is made.
  cache.read_factor_from_cache(kBar, {"a"}, {"300059.XSHE"});
  EXPECT_EQ(store->calls.size(), 1u);  // a hit
}

TEST(FacadeCaches, RiskAndReturnCachesPassTheirVersionAndAdjustment) {
  testing::TempDir tmp;
  testing::FakeStore* store = nullptr;
  auto facade = testing::facade_with(store);
  FacadeMatrixSource<Vesmer> source(*facade);
  RiskFactorDataCache risk(source, "v2", tmp.str(), "risk");
  risk.read_risk_factors_from_cache(kBar, {"size"}, {"A"});
  EXPECT_EQ(store->calls.back().op, "get_risk_factor_data");
  // The risk cache passes its version as the first argument.
  EXPECT_EQ(store->calls.back().args.front(), "v2");
  ReturnDataCache returns(source, tmp.str(), "ret");
  returns.read_return_from_cache(kBar, {"r1"}, {"A"});
  EXPECT_EQ(store->calls.back().op, "get_return_data");
  // The return cache passes forward as the last argument.
  EXPECT_EQ(store->calls.back().args.back(), "forward");
}

TEST(FacadeCaches, FacadeErrorsReachTheReaderAndNothingIsWritten) {
  testing::TempDir tmp;
  // A Setting with no warehouse section: any fetch through this facade throws VesmerError.
  Vesmer facade(std::make_shared<Setting>());  // no warehouse section
  FacadeMatrixSource<Vesmer> source(facade);
  FactorDataCache cache(source, tmp.str(), "factors", /*update_cache=*/true);
  try {
    cache.read_factor_from_cache(kBar, {"a"}, {"A"});
    FAIL();
  } catch (const VesmerError& e) {
    EXPECT_STREQ(e.what(), "StarRocks is not set");
  }
  // The error came before any write: no file and no record.
  EXPECT_FALSE(fs::exists(cache.get_cache_filepath(kBar)));
  EXPECT_TRUE(cache.meta_db().all_keys().empty());
}

}  // namespace
}  // namespace vesmer
