// DataCache: the directory, file naming, writes and meta records, and the table helpers.
#include "vesmer/datacache/data_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "datacache/scripted_source.hpp"
#include "datacache/temp_dir.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;
using utils::logger::Level;
using utils::logger::testing::LogCapture;
using Json = KVJsonDB::Json;
using Names = std::vector<std::string>;

// One fixed bar time used throughout; its clock reading gives the file name suffix 20250227150000
// checked below.
const DateTime kBar(make_local(2025, 2, 27, 15, 0, 0));

// Each test gets a fresh temporary directory and a scripted source; a ScriptedCache built on them
// records its fetches and can be made to fail its file writes.
class DataCacheTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  testing::ScriptedSource source;

  Table bar(const std::vector<std::string>& ids, const std::vector<std::string>& factors) {
    // The source's matrix for kBar is turned into a table and narrowed to float32, so it compares
    // equal to what the cache writes and reads back.
    return DataCache::f64_to_f32(source.matrix(kBar, factors, ids).to_df());
  }
};

TEST_F(DataCacheTest, ConstructionMakesTheDirectoriesAndListsThisPrefixesFiles) {
  const std::string dir = tmp / "cache";
  fs::create_directories(dir);
  // Six files: two of this prefix, one whose prefix merely starts with it, one of another prefix,
  // a leftover temporary and a non-parquet file; only the first three are expected in the listing.
  for (const char* name : {"factors_20250227150000.parquet", "factors_20250226150000.parquet",
                           "factorsx_20250101000000.parquet", "other_20250101000000.parquet",
                           "factors_20250227150000.parquet.1-0.tmp", "factors.txt"}) {
    // Only the names matter here; the listing never parses these one-byte files.
    std::ofstream(dir + "/" + name) << "x";
  }
  // Capture starts before both constructions, so the listing's debug line and the empty cache's
  // warning are both recorded.
  LogCapture capture;
  // With tmp as the working directory, the relative path below resolves under it.
  const testing::ScopedChdir here(tmp.str());
  // The empty segment, the sub/.. pair and the trailing slash all collapse, so data_path() must
  // come out as tmp/cache.
  testing::ScriptedCache cache(source, "./cache//sub/../", "factors");
  EXPECT_EQ(cache.data_path(), dir);
  // Construction creates the meta store as a meta_info.db directory inside the data path.
  EXPECT_TRUE(fs::is_directory(dir + "/meta_info.db"));
  EXPECT_EQ(cache.meta_db().db_path(), dir + "/meta_info.db");
  // A longer prefix that begins with this one is gathered too.
  EXPECT_EQ(cache.data_files(),
            (std::vector<std::string>{dir + "/factors_20250226150000.parquet",
                                      dir + "/factors_20250227150000.parquet",
                                      dir + "/factorsx_20250101000000.parquet"}));
  // The file for a bar is the prefix, an underscore, the time as YYYYMMDDHHMMSS and .parquet,
  // inside the data path.
  EXPECT_EQ(cache.get_cache_filepath(kBar), dir + "/factors_20250227150000.parquet");

  // The nested directory does not exist yet; construction creates it, and with nothing in it the
  // listing is empty.
  testing::ScriptedCache none(source, tmp / "empty/nested", "factors");
  EXPECT_TRUE(none.data_files().empty());
  none.sync_all_meta_info();  // nothing to do
  // Exactly two lines across both caches: the first one's file count with its first and last
  // sorted names, and the second one's warning naming the glob it searched; the empty sync adds
  // none.
  EXPECT_EQ(capture.lines(), (std::vector<std::pair<Level, std::string>>{
                                 {Level::kDebug,
                                  "File nums: 3, from factors_20250226150000.parquet to "
                                  "factorsx_20250101000000.parquet"},
                                 {Level::kWarning, "Not found data files: factors*.parquet"}}));
}

TEST_F(DataCacheTest, PrefixesThatWouldLeaveTheDirectoryOrWidenThePatternAreRefused) {
  // Each refused prefix would add a path separator, a parent step or a glob metacharacter to the
  // prefix*.parquet pattern.
  for (const char* prefix : {"a/b", "..", "x..y", "f*", "f?", "f[1]", "a\\b"}) {
    SCOPED_TRACE(prefix);
    EXPECT_THROW(testing::ScriptedCache(source, tmp.str(), prefix), std::invalid_argument);
  }
  // An empty prefix and one holding a single dot both pass, so dots alone are not refused.
  EXPECT_NO_THROW(testing::ScriptedCache(source, tmp.str(), ""));
  EXPECT_NO_THROW(testing::ScriptedCache(source, tmp.str(), "factors.v2"));
}

TEST_F(DataCacheTest, FileNamesComeFromTheTradeTimesOwnClockReading) {
  testing::ScriptedCache cache(source, tmp.str(), "p");
  // Both times below must map to this one name.
  const std::string expected = tmp / "p_20250227150000.parquet";
  // Fractions of a second are dropped: two times within one second share a file.
  EXPECT_EQ(cache.get_cache_filepath(DateTime(make_local(2025, 2, 27, 15, 0, 0, 999'999))),
            expected);
  // A zoned time is named by its clock reading in its zone, not converted.
  const DateTime zoned(
      date::make_zoned("Asia/Shanghai", make_local(2025, 2, 27, 15, 0, 0)).get_sys_time(),
      "Asia/Shanghai");
  // The zoned time's clock in its own zone reads 15:00:00, so it names the same file as the local
  // 15:00:00.
  EXPECT_EQ(cache.get_cache_filepath(zoned), expected);
}

// Without update_cache, update_datacache does nothing at all: no file, no record and not even its
// debug line.
TEST_F(DataCacheTest, UpdateDatacacheWritesNothingWithoutUpdateCache) {
  testing::ScriptedCache cache(source, tmp.str(), "p");
  const std::string path = cache.get_cache_filepath(kBar);
  LogCapture capture;
  // Both levels are asked for, to show the update_cache flag overrides them.
  cache.update_datacache(path, bar({"i1"}, {"f1"}), {UpdateLevel::META, UpdateLevel::DF});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(cache.meta_db().all_keys().empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(DataCacheTest, UpdateDatacacheWritesTheLevelsAskedFor) {
  testing::ScriptedCache cache(source, tmp.str(), "p", /*update_cache=*/true);
  const std::string path = cache.get_cache_filepath(kBar);
  // Ids are given as i2, i1 and factors as f1, f0; the record keeps instruments in the table's row
  // order (i2 first) and lists factors as f0, f1.
  const Table t = bar({"i2", "i1"}, {"f1", "f0"});
  LogCapture capture;
  // META alone writes only the record, so the parquet file still does not exist.
  cache.update_datacache(path, t, {UpdateLevel::META});
  EXPECT_FALSE(fs::exists(path));
  const Json record = cache.meta_db().get(path);
  // The record holds the instrument count and list, then the factor count and list, in that key
  // order.
  EXPECT_EQ(record.dump(), R"({"instruments":2,"instrument_list":["i2","i1"],"factors":2,)"
                           R"("factor_list":["f0","f1"]})");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::pair<Level, std::string>>{{Level::kDebug, "Update cache " + path}}));

  // DF alone leaves the record as it was.
  cache.update_datacache(path, bar({"i3"}, {"f2"}), {UpdateLevel::DF});
  // DF alone rewrites the file, so file and record now disagree (i3/f2 against i2,i1/f0,f1).
  EXPECT_EQ(cache.meta_db().get(path), record);
  EXPECT_TRUE(parquet::read_file(path).equals(bar({"i3"}, {"f2"})));
  // No level: only the log line.
  cache.update_datacache(path, t);
  EXPECT_TRUE(parquet::read_file(path).equals(bar({"i3"}, {"f2"})));
}

TEST_F(DataCacheTest, MetaRecordsOfUnusualTables) {
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  const std::string path = cache.get_cache_filepath(kBar);
  // No rows: no instruments, the factor columns still listed.
  cache.update_datacache(path, bar({}, {"f0", "f1"}), {UpdateLevel::META});
  EXPECT_EQ(cache.meta_db().get(path).dump(),
            R"({"instruments":0,"instrument_list":[],"factors":2,"factor_list":["f0","f1"]})");
  // Without trade_time the count is one less than the list; a null id counts as one value.
  const Table no_time({{"instrument_id", make_column(Names{"a", "", "a"}, {1, 0, 1})},
                       {"f", make_column(std::vector<float>{1, 2, 3})}});
  // Two columns minus two gives factors 0, while factor_list drops only instrument_id (present)
  // and so keeps f.
  cache.update_datacache(path, no_time, {UpdateLevel::META});
  EXPECT_EQ(cache.meta_db().get(path).dump(),
            R"({"instruments":2,"instrument_list":["a",null],"factors":0,"factor_list":["f"]})");
  // Without instrument_id nothing is written.
  EXPECT_THROW(cache.update_datacache(path, no_time.drop({"instrument_id"}),
                                      {UpdateLevel::META, UpdateLevel::DF}),
               std::out_of_range);
  // DF was asked for, yet no file appears: the failure comes before the file write.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DataCacheTest, AFailedFileWriteLeavesTheRecordAndTheOldFile) {
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  const std::string path = cache.get_cache_filepath(kBar);
  const Table before = bar({"i1"}, {"f1"});
  cache.update_datacache(path, before, {UpdateLevel::META, UpdateLevel::DF});
  const Json record = cache.meta_db().get(path);

  // From here the scripted cache's file writes throw a runtime_error.
  cache.fail_file_writes = true;
  EXPECT_THROW(cache.update_datacache(path, bar({"i1", "i2"}, {"f1", "f2"}),
                                      {UpdateLevel::META, UpdateLevel::DF}),
               std::runtime_error);
  // The record stays as it was, so it never describes the file the failed write would have made.
  EXPECT_EQ(cache.meta_db().get(path), record);
  // The old file is intact as well.
  EXPECT_TRUE(parquet::read_file(path).equals(before));
  // No temporary sibling ending in .tmp is left behind by the aborted write.
  for (const auto& entry : fs::directory_iterator(tmp.str())) {
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(DataCacheTest, SyncAllMetaInfoRebuildsEveryRecordOfTheListing) {
  const std::string a = tmp / "p_20250101000000.parquet";
  const std::string b = tmp / "p_20250102000000.parquet";
  // Both files are written directly, bypassing the cache, so no records exist yet.
  parquet::write_file(bar({"i1"}, {"f1"}), a);
  parquet::write_file(bar({"i2", "i3"}, {"f2", "f3"}), b);
  {
    testing::ScriptedCache readonly(source, tmp.str(), "p");
    LogCapture capture;
    readonly.sync_all_meta_info();  // reads every file, writes nothing
    // One debug line per listed file, in listing order.
    EXPECT_EQ(capture.lines(), (std::vector<std::pair<Level, std::string>>{
                                   {Level::kDebug, "Sync meta info: " + a},
                                   {Level::kDebug, "Sync meta info: " + b}}));
    EXPECT_TRUE(readonly.meta_db().all_keys().empty());
  }
  // This cache lists its files now, before the third file exists.
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  parquet::write_file(bar({"i4"}, {"f1"}), tmp / "p_20250103000000.parquet");  // after listing
  // Only the two files listed at construction get records; the count of two keys shows the later
  // file was skipped.
  cache.sync_all_meta_info();
  EXPECT_EQ(cache.meta_db().get(a)["instrument_list"], Json::array({"i1"}));
  EXPECT_EQ(cache.meta_db().get(b)["factor_list"], Json::array({"f2", "f3"}));
  EXPECT_EQ(cache.meta_db().all_keys().size(), 2u);

  // The first unreadable file ends the run; records before it stay.
  cache.meta_db().clear();
  // b is no longer parquet, so reading it throws.
  std::ofstream(b, std::ios::trunc) << "not parquet";
  // a is synced before b fails; the error propagates rather than being logged and skipped.
  EXPECT_ANY_THROW(cache.sync_all_meta_info());
  EXPECT_FALSE(cache.meta_db().get(a).is_null());
  EXPECT_TRUE(cache.meta_db().get(b).is_null());
}

TEST(DataCacheHelpers, F64ToF32NarrowsOnlyFloat64Columns) {
  const Table t({{"instrument_id", make_column(Names{"a", "b"})},
                 {"f1", make_column(std::vector<double>{1.1, 1e300}, {1, 1})},
                 {"n", make_column(std::vector<std::int64_t>{1, 2})},
                 {"f2", make_column(std::vector<double>{NAN, 0}, {1, 0})},
                 {"trade_time", make_column(std::vector<DateTime>{kBar, kBar})}});
  const Table out = DataCache::f64_to_f32(t);
  EXPECT_EQ(out.column_names(), t.column_names());
  EXPECT_EQ(out.column("f1").type(), DataType::float32());
  // 1.1 narrows to the nearest float, equal to 1.1f.
  EXPECT_EQ(out.column("f1").values<float>()[0], 1.1f);
  // 1e300 is beyond float range and becomes infinity.
  EXPECT_TRUE(std::isinf(out.column("f1").values<float>()[1]));
  // NaN stays NaN, and the null in row 1 (validity 0) stays null.
  EXPECT_TRUE(std::isnan(out.column("f2").values<float>()[0]));
  EXPECT_TRUE(out.column("f2").is_null(1));
  // Integer and datetime columns keep their types.
  EXPECT_EQ(out.column("n").type(), DataType::int64());
  EXPECT_EQ(out.column("trade_time").type(), DataType::datetime());
  const Table narrow = out.select({"f1"});
  // A table with no float64 columns comes back equal.
  EXPECT_TRUE(DataCache::f64_to_f32(narrow).equals(narrow));
}

TEST(DataCacheHelpers, MissingTimesInstrumentsAndFactors) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const Table t({{"instrument_id", make_column(Names{"a", "b"})},
                 {"f", make_column(std::vector<float>{1, 2})},
                 {"trade_time",
                  make_column(std::vector<DateTime>{DateTime(make_local(2025, 1, 2, 9, 30)),
                                                    DateTime(make_local(2025, 1, 3, 10, 0))})}});
  const TimeOfDay t930 = hours(9) + minutes(30);
  const TimeOfDay t1000 = hours(10);
  const TimeOfDay t1100 = hours(11);
  // 9:30 and 10:00 occur (on different dates) and are dropped; each 11:00 of the request is kept,
  // duplicates included, in request order.
  EXPECT_EQ(DataCache::get_missing_times(t, {t1100, t930, t1000, t1100}),
            (std::vector<TimeOfDay>{t1100, t1100}));
  // Without trade_time the times cannot be read: invalid_argument.
  EXPECT_THROW(DataCache::get_missing_times(t.drop({"trade_time"}), {t930}), std::invalid_argument);
  // Duplicates are kept here too: c appears twice in the answer.
  EXPECT_EQ(DataCache::get_missing_instruments(t, {"c", "a", "c"}),
            (std::vector<std::string>{"c", "c"}));
  // An empty table lacks every requested id.
  EXPECT_EQ(DataCache::get_missing_instruments(t.head(0), {"a"}), std::vector<std::string>{"a"});
  // Without instrument_id the lookup throws out_of_range.
  EXPECT_THROW(DataCache::get_missing_instruments(t.drop({"instrument_id"}), {"a"}),
               std::out_of_range);
  // Only column names are compared, so rows do not matter; instrument_id and trade_time count as
  // present.
  EXPECT_EQ(DataCache::get_missing_factors(t.head(0), {"g", "f", "trade_time", "instrument_id"}),
            std::vector<std::string>{"g"});
}

TEST_F(DataCacheTest, TheBaseCacheHasNoFetch) {
  // The plain DataCache, unlike ScriptedCache, has no fetch.
  DataCache cache(source, tmp.str(), "p");
  try {
    cache.get_data_matrix(kBar, {}, {}, {});
    // Reached only if get_data_matrix returned instead of throwing.
    FAIL();
  } catch (const NotImplementedError& e) {
    // The NotImplementedError carries an empty message.
    EXPECT_STREQ(e.what(), "");
  }
}

}  // namespace
}  // namespace vesmer
