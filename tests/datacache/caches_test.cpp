// The five ready caches over a scripted matrix source: what each fetch asks the source, the
// shape of what it returns, where the risk-factor cache keeps its files, and the HFT caches.
#include "vesmer/datacache/caches.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "datacache/scripted_source.hpp"
#include "datacache/temp_dir.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using utils::logger::Level;
using utils::logger::testing::LogCapture;

const DateTime kBar(make_local(2025, 2, 27, 15, 0, 0));

class CachesTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  testing::ScriptedSource source;
};

TEST_F(CachesTest, FetchesReturnFactorsInAscendingNameOrderAsFloat32) {
  FactorDataCache factors(source, tmp / "f", "factors");
  RiskFactorDataCache risk(source, "v1", tmp / "r", "risk");
  ReturnDataCache returns(source, tmp / "ret", "ret");
  DataCache* caches[] = {&factors, &risk, &returns};
  for (DataCache* cache : caches) {
    const Table t = cache->get_data_matrix(kBar, {"f3", "f1"}, {"i2", "i1"}, {{"x", "y"}});
    EXPECT_EQ(t.column_names(), (Names{"instrument_id", "f1", "f3", "trade_time"}));
    EXPECT_EQ(t.column("f1").type(), DataType::float32());
    EXPECT_EQ(t.column("f3").values<float>()[0], 2003.0f);
    EXPECT_EQ(t.column("trade_time").value(1), Value(kBar));
  }
  ASSERT_EQ(source.calls.size(), 3u);
  EXPECT_EQ(source.calls[0].op, "factor");
  EXPECT_EQ(source.calls[1].op, "risk_factor");
  EXPECT_EQ(source.calls[1].version, "v1");
  EXPECT_EQ(source.calls[2].op, "return");
  EXPECT_EQ(source.calls[2].adj_method, std::nullopt);  // the source's default applies
  for (const auto& call : source.calls) {
    EXPECT_EQ(call.factors, (Names{"f3", "f1"}));
    EXPECT_EQ(call.instrument_ids, (Names{"i2", "i1"}));
  }
}

TEST_F(CachesTest, OnlyTheReturnCachePassesAdjMethodOn) {
  FactorDataCache factors(source, tmp / "f", "factors");
  factors.get_data_matrix(kBar, {"f0"}, {"i1"}, {{"adj_method", "forward"}});
  ReturnDataCache returns(source, tmp / "ret", "ret");
  returns.read_return_from_cache(kBar, {"f0"}, {"i1"});
  ASSERT_EQ(source.calls.size(), 2u);
  EXPECT_EQ(source.calls[0].adj_method, std::nullopt);
  EXPECT_EQ(source.calls[1].adj_method, "forward");
  // The files do not say how returns were adjusted, so no other adjustment is served from them.
  EXPECT_THROW(returns.read_return_from_cache(kBar, {"f0"}, {"i1"}, "backward"),
               std::invalid_argument);
  EXPECT_EQ(source.calls.size(), 2u);
}

// Nor does any other way into the return cache's fetch bring another adjustment into its files:
// neither a read that finds no file, nor one that finds a factor or an instrument missing.
TEST_F(CachesTest, TheReturnCacheFetchesNoOtherAdjustment) {
  ReturnDataCache returns(source, tmp.str(), "ret", /*update_cache=*/true);
  const FetchArgs backward{{"adj_method", "backward"}};
  const std::string file = returns.get_cache_filepath(kBar);
  EXPECT_THROW(returns.read_from_cache(kBar, {"f0"}, {"i1"}, backward), std::invalid_argument);
  EXPECT_FALSE(fs::exists(file));
  returns.read_from_cache(kBar, {"f0"}, {"i1"});
  const Table stored = parquet::read_file(file);
  for (const auto& [factors, ids] : {std::pair<Names, Names>{{"f1"}, {"i1"}}, {{"f0"}, {"i2"}}}) {
    EXPECT_THROW(returns.read_from_cache(kBar, factors, ids, backward), std::invalid_argument);
  }
  EXPECT_THROW(returns.get_data_matrix(kBar, {"f0"}, {"i1"}, backward), std::invalid_argument);
  EXPECT_TRUE(parquet::read_file(file).equals(stored));
  ASSERT_EQ(source.calls.size(), 1u);
  EXPECT_EQ(source.calls[0].adj_method, std::nullopt);
}

TEST_F(CachesTest, ReadWrappersFillAndServeTheirFiles) {
  FactorDataCache cache(source, tmp.str(), "factors", /*update_cache=*/true);
  cache.read_factor_from_cache(kBar, {"f0"}, {"i1"});
  const Table hit = cache.read_factor_from_cache(kBar, {"f0"}, {"i1"});
  EXPECT_EQ(source.calls.size(), 1u);
  EXPECT_EQ(hit.column_names(), (Names{"instrument_id", "trade_time", "f0"}));
  EXPECT_TRUE(fs::exists(tmp / "factors_20250227150000.parquet"));

  RiskFactorDataCache risk(source, "v1", tmp.str(), "risk", true);
  const Table r = risk.read_risk_factors_from_cache(kBar, {"f2"}, {"i3"});
  EXPECT_EQ(r.column("f2").values<float>()[0], 3002.0f);
}

// The caller's path is normalised before the version is added, so no ".." can take the version
// back out: a relative path below the working directory gets the version in front, and a path
// outside it (absolute, or climbing out with "..") gets it as its last component.
TEST_F(CachesTest, RiskFactorVersionsNeverShareADirectory) {
  fs::create_directories(tmp / "work");
  const testing::ScopedChdir here(tmp / "work");
  struct Case {
    std::string data_path;
    std::string dir;  // under tmp, with "@" for the version
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"risk", "work/@/risk"},
      {"a/../risk", "work/@/risk"},
      {"./risk/", "work/@/risk"},
      {"../risk", "risk/@"},
      {"a/../../risk", "risk/@"},
      {tmp / "abs", "abs/@"},
      {tmp / "abs/../abs2", "abs2/@"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_path);
    for (const std::string version : {"alpha", "beta"}) {
      RiskFactorDataCache cache(source, version, c.data_path, "rf");
      std::string dir = c.dir;
      dir.replace(dir.find('@'), 1, version);
      EXPECT_EQ(cache.data_path(), tmp / dir);
      EXPECT_EQ(cache.version(), version);
      EXPECT_FALSE(cache.cache_only());
    }
  }
  for (const char* version : {"", ".", "..", "a/b", "v*"}) {
    SCOPED_TRACE(version);
    EXPECT_THROW(RiskFactorDataCache(source, version, "risk", "rf"), std::invalid_argument);
  }
}

TEST_F(CachesTest, HftCachesServeTheirFilesAndNeverFetch) {
  HFTFactorDataCache writer(source, tmp.str(), "hft", true);
  const Table stored = DataCache::f64_to_f32(source.matrix(kBar, {"f0", "f1"}, {"i1"}).to_df());
  writer.update_datacache(writer.get_cache_filepath(kBar), stored,
                          {UpdateLevel::META, UpdateLevel::DF});

  HFTFactorDataCache cache(source, tmp.str(), "hft");
  const Table t = cache.read_factor_from_cache(kBar, {"f1"}, {"i1"});
  EXPECT_EQ(t.column("f1").values<float>()[0], 1001.0f);
  HFTReturnDataCache returns(source, tmp.str(), "hft", false, /*cache_only=*/true);
  EXPECT_EQ(returns.read_return_from_cache(kBar, {"f0"}, {"i1"}).num_rows(), 1);

  // A fetch is needed: the not-implemented error, after the line about the miss.
  LogCapture capture;
  EXPECT_THROW(cache.read_factor_from_cache(kBar, {"f3"}, {"i1"}), NotImplementedError);
  EXPECT_EQ(capture.records().back().message, "missing factor: ['f3']");
  const DateTime other(make_local(2025, 2, 28, 15, 0, 0));
  EXPECT_THROW(cache.read_factor_from_cache(other, {"f0"}, {"i1"}), NotImplementedError);
  EXPECT_EQ(capture.records().back().level, Level::kDebug);
  // Cache-only: the missing file itself is the error.
  EXPECT_THROW(returns.read_return_from_cache(other, {"f0"}, {"i1"}), FileNotFoundError);
  EXPECT_TRUE(source.calls.empty());
}

}  // namespace
}  // namespace vesmer
