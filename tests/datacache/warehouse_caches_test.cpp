// A ready cache fetching through the facade whose warehouse store runs on the MariaDB stand-in:
// the file and meta record the first read writes, and later reads served without the warehouse.
#include <gtest/gtest.h>

#include <filesystem>

#include "datacache/temp_dir.hpp"
#include "vesmer/datacache.hpp"
#include "vesmer/table/parquet.hpp"
#include "vesmer/vesmer.hpp"
#include "vesmer/warehouse_fixture.hpp"

namespace vesmer::testing {
namespace {

using Names = std::vector<std::string>;

class CacheOverWarehouse : public FacadeOverWarehouseTest {
 protected:
  void SetUp() override {
    FacadeOverWarehouseTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    seed_factor_catalogue();
    exec(
        "INSERT INTO factor_table VALUES (1, 'A', '2024-01-02 09:30:00', 0.5), (2, 'A', "
        "'2024-01-02 09:30:00', 1.5), (2, 'B', '2024-01-02 09:30:00', 2.5), (1, 'B', "
        "'2024-01-02 09:31:00', 9.0)");
    facade_ = facade();
  }

  std::unique_ptr<Vesmer> facade_;
};

TEST_F(CacheOverWarehouse, FirstReadStoresFileAndRecordLaterReadsStayLocal) {
  TempDir tmp;
  FacadeMatrixSource<Vesmer> source(*facade_);
  FactorDataCache cache(source, tmp.str(), "factors", /*update_cache=*/true);
  const DateTime bar(make_local(2024, 1, 2, 9, 30));
  const std::string path = cache.get_cache_filepath(bar);

  const Table t = cache.read_factor_from_cache(bar, {"mom"}, {"A", "B"});
  ASSERT_EQ(t.num_rows(), 2);
  EXPECT_EQ(t.column("mom").type(), DataType::float32());
  EXPECT_EQ(t.column("mom").values<float>()[0], 0.5f);
  EXPECT_TRUE(std::isnan(t.column("mom").values<float>()[1]));  // B's value is a minute later
  EXPECT_TRUE(parquet::read_file(path).equals(t));
  EXPECT_EQ(cache.meta_db().get(path), KVJsonDB::Json::parse(R"({"instruments": 2,
      "instrument_list": ["A", "B"], "factors": 1, "factor_list": ["mom"]})"));

  // What is stored: read from the file, nothing sent to the warehouse.
  const auto sent = wh().statements().size();
  ASSERT_GT(sent, 0u);
  const Table again = cache.read_factor_from_cache(bar, {"mom"}, {"A"});
  EXPECT_EQ(wh().statements().size(), sent);
  ASSERT_EQ(again.num_rows(), 1);
  EXPECT_EQ(again.column("mom").values<float>()[0], 0.5f);

  // A missing factor: fetched for every stored instrument, joined, written back and recorded.
  cache.read_factor_from_cache(bar, {"rev"}, {"A"});
  EXPECT_GT(wh().statements().size(), sent);
  const Table stored = parquet::read_file(path);
  EXPECT_EQ(stored.num_columns(), 4u);
  ASSERT_EQ(stored.num_rows(), 2);
  EXPECT_EQ(stored.column("rev").values<float>()[0], 1.5f);
  EXPECT_EQ(stored.column("rev").values<float>()[1], 2.5f);
  EXPECT_EQ(cache.meta_db().get(path).at("factor_list"), (KVJsonDB::Json{"mom", "rev"}));
}

}  // namespace
}  // namespace vesmer::testing
