// DataCache::read_from_cache: every path of the read (miss, hit, subset, missing instruments and
// factors, cache-only, meta rebuild, write-back) against a scripted fetch, with its log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "datacache/scripted_source.hpp"
#include "datacache/temp_dir.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/datacache/data_cache.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;
using utils::logger::Level;
using utils::logger::testing::LogCapture;
using Json = KVJsonDB::Json;
using Lines = std::vector<std::pair<Level, std::string>>;
using Names = std::vector<std::string>;

// Gives the cache file p_20250227150000.parquet inside tmp, which path() returns.
const DateTime kBar(make_local(2025, 2, 27, 15, 0, 0));

// Lists instrument_id in row order, so tests can check both which rows came back and their order.
Names ids_of(const Table& t) {
  Names out;
  const Column& c = t.column("instrument_id");
  for (std::int64_t i = 0; i < c.size(); ++i) out.emplace_back(c.view(i));
  return out;
}

// Value of `column` in the row of `id`; NaN for null.
double cell(const Table& t, const std::string& id, const std::string& column) {
  const Names ids = ids_of(t);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The first row with that id is used.
    if (ids[i] == id) {
      const Value v = t.column(column).value(static_cast<std::int64_t>(i));
      return v.is_null() ? std::nan("") : v.as<double>();
    }
  }
  // A missing row is recorded as a failure; the 0 returned only lets the caller continue.
  ADD_FAILURE() << "no row " << id;
  return 0;
}

// Sorted, so record lists compare without depending on the order they were stored in.
Names strings(const Json& list) {
  Names out;
  for (const auto& v : list) out.push_back(v.get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh directory and scripted source; store() prepares the file for kBar, and
// record() reads its entry from the meta store the cache under test shares.
class ReadTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  testing::ScriptedSource source;

  Table bar(const Names& ids, const Names& factors) {
    return DataCache::f64_to_f32(source.matrix(kBar, factors, ids).to_df());
  }
  // Stores a file of `ids` x `factors` and its record.
  void store(const Names& ids, const Names& factors, bool with_record = true) {
    // A separate writer with update_cache on, so the META record is written; it shares the
    // directory and meta store with the cache under test.
    testing::ScriptedCache writer(source, tmp.str(), "p", true);
    const Table t = bar(ids, factors);
    // The parquet file is written directly, then the record if asked.
    parquet::write_file(t, path());
    // Skipping the record leaves a file without one, which the rebuild cases need.
    if (with_record) writer.update_datacache(path(), t, {UpdateLevel::META});
  }
  std::string path() const { return tmp / "p_20250227150000.parquet"; }
  // Records are keyed by the file's full path.
  Json record(const DataCache& cache) const { return cache.meta_db().get(path()); }
};

TEST_F(ReadTest, MissWithoutUpdateCacheFetchesEachTimeAndWritesNothing) {
  testing::ScriptedCache cache(source, tmp.str(), "p");
  LogCapture capture;
  // The extra key/value arguments reach the fetch unchanged.
  const Table t = cache.read_from_cache(kBar, {"f2", "f0"}, {"i1", "i2"}, {{"k", "v"}});
  // The fetched result orders factors f0, f2 regardless of the request's order, with trade_time
  // last.
  EXPECT_EQ(t.column_names(), (Names{"instrument_id", "f0", "f2", "trade_time"}));
  EXPECT_EQ(ids_of(t), (Names{"i1", "i2"}));
  EXPECT_EQ(cell(t, "i2", "f2"), 2002);
  ASSERT_EQ(cache.fetches.size(), 1u);
  EXPECT_EQ(cache.fetches[0].factors, (Names{"f2", "f0"}));
  EXPECT_EQ(cache.fetches[0].instrument_ids, (Names{"i1", "i2"}));
  EXPECT_EQ(cache.fetches[0].kwargs, (FetchArgs{{"k", "v"}}));
  // A miss logs the path, then the download line; without update_cache nothing is stored.
  EXPECT_EQ(capture.lines(), (Lines{{Level::kDebug, "Data path: " + path()},
                                    {Level::kDebug, path() + " not exist，download from Vesmer"}}));
  EXPECT_FALSE(fs::exists(path()));
  // The same read fetches again, since nothing was stored.
  cache.read_from_cache(kBar, {"f2", "f0"}, {"i1", "i2"});
  EXPECT_EQ(cache.fetches.size(), 2u);
}

TEST_F(ReadTest, MissWithUpdateCacheStoresTheFetchAndTheNextReadIsAHit) {
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  cache.read_from_cache(kBar, {"f2", "f0"}, {"i1", "i2"});
  // The stored file equals the narrowed fetch.
  EXPECT_TRUE(parquet::read_file(path()).equals(bar({"i1", "i2"}, {"f0", "f2"})));
  // The record describes the stored file.
  EXPECT_EQ(record(cache).dump(), R"({"instruments":2,"instrument_list":["i1","i2"],)"
                                  R"("factors":2,"factor_list":["f0","f2"]})");

  LogCapture capture;
  // A hit reads only the requested columns: instrument_id, trade_time, then factors in request
  // order.
  const Table t = cache.read_from_cache(kBar, {"f2", "f0"}, {"i2"});
  // No new fetch was needed.
  EXPECT_EQ(cache.fetches.size(), 1u);
  EXPECT_EQ(t.column_names(), (Names{"instrument_id", "trade_time", "f2", "f0"}));
  EXPECT_EQ(t.column("f2").type(), DataType::float32());
  EXPECT_EQ(ids_of(t), Names{"i2"});
  EXPECT_EQ(capture.lines(), (Lines{{Level::kDebug, "Data path: " + path()},
                                    {Level::kDebug, path() + " hit cache"}}));
}

TEST_F(ReadTest, CacheOnlyWithoutFileIsAMissingFileError) {
  // cache_only never fetches, so a missing file is an error.
  testing::ScriptedCache cache(source, tmp.str(), "p", true, /*cache_only=*/true);
  try {
    cache.read_from_cache(kBar, {"f0"}, {"i1"});
    FAIL();
  } catch (const FileNotFoundError& e) {
    // The error message is the missing file's path.
    EXPECT_EQ(e.what(), path());
  }
  EXPECT_TRUE(cache.fetches.empty());
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(ReadTest, StoredFloat64ColumnsComeBackAs32Bit) {
  // Written without narrowing, so the stored column is float64.
  parquet::write_file(source.matrix(kBar, {"f0"}, {"i1"}).to_df(), path());
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  // Both a named factor and the empty list (which reads the whole file) come back float32.
  for (const Names& factors : {Names{"f0"}, Names{}}) {
    const Table t = cache.read_from_cache(kBar, factors, {"i1"});
    EXPECT_EQ(t.column("f0").type(), DataType::float32());
  }
}

TEST_F(ReadTest, AMissingFactorIsFetchedAndStoredForEveryInstrumentOfTheFile) {
  store({"i1", "i2", "i3"}, {"f0", "f1"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  LogCapture capture;
  // f1 is stored, f3 is not.
  const Table t = cache.read_from_cache(kBar, {"f1", "f3"}, {"i2"});
  // The whole file was read: every stored column in stored order, then the fetched factor.
  EXPECT_EQ(t.column_names(), (Names{"instrument_id", "f0", "f1", "trade_time", "f3"}));
  EXPECT_EQ(ids_of(t), Names{"i2"});
  EXPECT_EQ(cell(t, "i2", "f3"), 2003);
  // One fetch, for f3 only.
  ASSERT_EQ(cache.fetches.size(), 1u);
  EXPECT_EQ(cache.fetches[0].factors, Names{"f3"});
  // The requested id first, then the file's other instruments, so every stored row can get f3.
  EXPECT_EQ(cache.fetches[0].instrument_ids, (Names{"i2", "i1", "i3"}));
  // Path, hit, the warning naming the missing factor, then the write-back.
  EXPECT_EQ(capture.lines(), (Lines{{Level::kDebug, "Data path: " + path()},
                                    {Level::kDebug, path() + " hit cache"},
                                    {Level::kWarning, "missing factor: ['f3']"},
                                    {Level::kDebug, "Update cache " + path()}}));
  // The record lists the factor, and the file holds it for each of its instruments.
  EXPECT_EQ(strings(record(cache)["factor_list"]), (Names{"f0", "f1", "f3"}));
  const Table file = parquet::read_file(path());
  // Every stored row got f3, so the column has no nulls.
  EXPECT_EQ(file.column("f3").null_count(), 0);
  // A later read of f3 for another instrument is a hit.
  const Table later = cache.read_from_cache(kBar, {"f3"}, {"i3"});
  EXPECT_EQ(cache.fetches.size(), 1u);
  EXPECT_EQ(cell(later, "i3", "f3"), 3003);
}

TEST_F(ReadTest, WithoutUpdateCacheAMissingFactorIsFetchedForTheRequestOnly) {
  store({"i1", "i2", "i3"}, {"f0"});
  testing::ScriptedCache cache(source, tmp.str(), "p");
  const Table t = cache.read_from_cache(kBar, {"f2"}, {"i3", "i1"});
  // Without update_cache the fetch asks only the requested ids, in request order.
  EXPECT_EQ(cache.fetches.at(0).instrument_ids, (Names{"i3", "i1"}));
  EXPECT_EQ(ids_of(t), (Names{"i1", "i3"}));  // the file's row order
  // The value the scripted source gives for i1 and f2.
  EXPECT_EQ(cell(t, "i1", "f2"), 1002);
  // The file is left without f2.
  EXPECT_FALSE(parquet::read_file(path()).has_column("f2"));
}

TEST_F(ReadTest, MissingInstrumentsAreFetchedWithEveryRecordedFactor) {
  store({"i1", "i2"}, {"f0", "f1", "f2"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  LogCapture capture;
  // i3 is missing; the extra arguments must reach its fetch.
  const Table t = cache.read_from_cache(kBar, {"f1"}, {"i3", "i1"}, {{"adj_method", "x"}});
  // Only the requested columns were read; the new rows are appended below the stored ones.
  EXPECT_EQ(t.column_names(), (Names{"instrument_id", "trade_time", "f1"}));
  // The stored row first, then the fetched one.
  EXPECT_EQ(ids_of(t), (Names{"i1", "i3"}));
  EXPECT_EQ(cell(t, "i3", "f1"), 3001);
  ASSERT_EQ(cache.fetches.size(), 1u);
  // The fetch asks for every recorded factor, not just f1, so the new row can be stored complete.
  EXPECT_EQ(cache.fetches[0].factors, (Names{"f0", "f1", "f2"}));
  EXPECT_EQ(cache.fetches[0].instrument_ids, Names{"i3"});
  EXPECT_EQ(cache.fetches[0].kwargs, (FetchArgs{{"adj_method", "x"}}));
  // The third line, after the path and hit lines.
  EXPECT_EQ(capture.lines()[2],
            (std::pair<Level, std::string>{Level::kWarning, "missing instrument: ['i3']"}));
  // The file is rewritten with every stored column and the new row.
  const Table file = parquet::read_file(path());
  EXPECT_EQ(file.column_names(), (Names{"instrument_id", "f0", "f1", "f2", "trade_time"}));
  EXPECT_EQ(ids_of(file), (Names{"i1", "i2", "i3"}));
  // The new row was stored with all three factors.
  EXPECT_EQ(cell(file, "i3", "f2"), 3002);
  // The record now lists the new instrument.
  EXPECT_EQ(strings(record(cache)["instrument_list"]), (Names{"i1", "i2", "i3"}));
}

TEST_F(ReadTest, MissingInstrumentsAndFactorsTogether) {
  store({"i1", "i2"}, {"f0"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  // i4 is missing, and so is f1.
  const Table t = cache.read_from_cache(kBar, {"f0", "f1"}, {"i4", "i1"});
  EXPECT_EQ(ids_of(t), (Names{"i1", "i4"}));
  // i4 gets both factors, the stored one and the new one.
  EXPECT_EQ(cell(t, "i4", "f0"), 4000);
  EXPECT_EQ(cell(t, "i4", "f1"), 4001);
  const Table file = parquet::read_file(path());
  EXPECT_EQ(ids_of(file), (Names{"i1", "i2", "i4"}));
  // f1 was filled for every stored row, i4 included.
  EXPECT_EQ(file.column("f1").null_count(), 0);
  const Json rec = record(cache);
  EXPECT_EQ(strings(rec["instrument_list"]), (Names{"i1", "i2", "i4"}));
  EXPECT_EQ(strings(rec["factor_list"]), (Names{"f0", "f1"}));
}

TEST_F(ReadTest, CacheOnlyWarnsOfMissingInstrumentsAndRefusesMissingFactors) {
  store({"i1"}, {"f0"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true, /*cache_only=*/true);
  LogCapture capture;
  // i9 is missing, but cache_only only warns and returns the rows it has.
  const Table t = cache.read_from_cache(kBar, {"f0"}, {"i1", "i9"});
  EXPECT_EQ(ids_of(t), Names{"i1"});
  EXPECT_EQ(capture.lines().back(),
            (std::pair<Level, std::string>{Level::kWarning,
                                           "cache_only=True, missing instrument: ['i9']"}));
  try {
    // Missing factors are refused under cache_only.
    cache.read_from_cache(kBar, {"f0", "f1", "f2"}, {"i1", "i9"});
    FAIL();
  } catch (const std::runtime_error& e) {
    // The message lists the missing factors.
    EXPECT_STREQ(e.what(), "cache_only=True, missing factors: ['f1', 'f2']");
  }
  // The warning came first.
  EXPECT_EQ(capture.lines().back().first, Level::kWarning);
  // Neither read fetched anything.
  EXPECT_TRUE(cache.fetches.empty());
  // The record is unchanged.
  EXPECT_EQ(strings(record(cache)["factor_list"]), Names{"f0"});
}

TEST_F(ReadTest, AMissingRecordIsRebuiltFromTheWholeFileOnlyWithUpdateCache) {
  store({"i1", "i2"}, {"f0", "f1"}, /*with_record=*/false);
  {
    // Without update_cache a file with no record cannot be read.
    testing::ScriptedCache cache(source, tmp.str(), "p");
    try {
      cache.read_from_cache(kBar, {"f0"}, {"i1"});
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Not found meta info: " + path() +
                                           ", need sync_all_meta_info or set update_cache=True");
    }
  }
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  LogCapture capture;
  // With update_cache the record is rebuilt from the whole file while the answer keeps only the
  // requested columns.
  const Table t = cache.read_from_cache(kBar, {"f0"}, {"i1"});  // reads a subset of columns
  EXPECT_EQ(t.column_names(), (Names{"instrument_id", "trade_time", "f0"}));
  // The third line, after the path and hit lines.
  EXPECT_EQ(capture.lines()[2], (std::pair<Level, std::string>{Level::kDebug, "Update meta info"}));
  // The rebuilt record lists f1 too, though only f0 was asked for.
  EXPECT_EQ(strings(record(cache)["factor_list"]), (Names{"f0", "f1"}));
  // The rebuild reads the file and fetches nothing.
  EXPECT_TRUE(cache.fetches.empty());
}

// A record that parses but is not an object says nothing about its file, as an unparsable one:
// without update_cache the read fails naming the file, with it the record is rebuilt from the
// file and stored. An object without its two lists gives way to the file like any record at
// odds with it.
TEST_F(ReadTest, ARecordThatIsNoObjectIsRebuiltLikeAnUnparsableOne) {
  struct Case {
    const char* name;
    Json stored;
    // Whether the stored value is a JSON object, which decides if the read-only cache can still
    // use the file.
    bool object;
  };
  const std::vector<Case> cases = {
      {"array", Json::array({1, 2}), false},
      {"text", "text", false},
      {"number", 3.5, false},
      {"boolean", true, false},
      {"object without lists", Json::object(), true},
      {"lists of the wrong kind", Json{{"instrument_list", "i1"}, {"factor_list", 3}}, true},
  };
  store({"i1", "i2"}, {"f0", "f1"}, /*with_record=*/false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the record straight into the meta store the cache will use.
    KVJsonDB(tmp / "meta_info.db").set(path(), c.stored);
    {
      testing::ScriptedCache cache(source, tmp.str(), "p");
      if (c.object) {
        // An object record does not block the read; the file gives both rows.
        EXPECT_EQ(ids_of(cache.read_from_cache(kBar, {"f1"}, {"i1", "i2"})), (Names{"i1", "i2"}));
      } else {
        try {
          cache.read_from_cache(kBar, {"f0"}, {"i1"});
          ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()),
                    "Not found meta info: " + path() +
                        ", need sync_all_meta_info or set update_cache=True");
        }
      }
      EXPECT_TRUE(cache.fetches.empty());
      // A read-only cache leaves the stored value as it was.
      EXPECT_EQ(record(cache), c.stored);
    }
    // With update_cache the record is replaced by one built from the file.
    testing::ScriptedCache cache(source, tmp.str(), "p", true);
    const Table t = cache.read_from_cache(kBar, {"f1"}, {"i2"});
    // The value comes from the file, as no fetch was made.
    EXPECT_EQ(cell(t, "i2", "f1"), source.value("i2", "f1"));
    EXPECT_TRUE(cache.fetches.empty());
    EXPECT_EQ(strings(record(cache)["instrument_list"]), (Names{"i1", "i2"}));
    EXPECT_EQ(strings(record(cache)["factor_list"]), (Names{"f0", "f1"}));
  }
}

// A record can say less than its file holds (the file was rewritten and the record's write then
// failed, or a caller recorded fewer factors) or more (the file was replaced). The file's own
// schema and ids are the truth: what it holds is never fetched again, what it lacks always is.
TEST_F(ReadTest, ARecordThatDisagreesWithItsFileGivesWayToTheFile) {
  struct Shape {
    // ids and factors of a file, a record, a request or a fetch.
    Names ids, factors;
  };
  struct Case {
    const char* name;
    Shape file, record, request;
    // The remaining fields are the expected fetches in order, and the shapes of file and record
    // afterwards.
    bool update_cache;
    std::vector<Shape> fetches;
    Shape file_after, record_after;
  };
  // In the first case the file holds i1,i2 by f0,f1, the record lists only f0, and the request is
  // f0 for i1,i3: one fetch of i3 with f0,f1 completes the new row, and file and record both end
  // as i1..i3 by f0,f1.
  const Names f01{"f0", "f1"}, i12{"i1", "i2"}, i123{"i1", "i2", "i3"};
  // clang-format off
  const std::vector<Case> cases = {
      {"new instrument, record lacks a stored factor",
       {i12, f01}, {i12, {"f0"}}, {{"i1", "i3"}, {"f0"}}, true,
       {{{"i3"}, f01}}, {i123, f01}, {i123, f01}},
      {"the unlisted stored factor asked for",
       {i12, f01}, {i12, {"f0"}}, {{"i1"}, {"f1"}}, true,
       {}, {i12, f01}, {i12, f01}},
      {"the same without update_cache",
       {i12, f01}, {i12, {"f0"}}, {{"i1"}, {"f1"}}, false,
       {}, {i12, f01}, {i12, {"f0"}}},
      {"new instrument without update_cache",
       {i12, f01}, {i12, {"f0"}}, {{"i3", "i2"}, {"f0"}}, false,
       {{{"i3"}, f01}}, {i12, f01}, {i12, {"f0"}}},
      {"record lacks a stored instrument",
       {i12, {"f0"}}, {{"i1"}, {"f0"}}, {{"i2"}, {"f0"}}, true,
       {}, {i12, {"f0"}}, {i12, {"f0"}}},
      {"record lists a factor the file lacks",
       {{"i1"}, {"f0"}}, {{"i1"}, {"f0", "f2"}}, {{"i1"}, {"f2"}}, true,
       {{{"i1"}, {"f2"}}}, {{"i1"}, {"f0", "f2"}}, {{"i1"}, {"f0", "f2"}}},
      // A factor added for a listed instrument is fetched for every instrument of the file, and
      // only for those.
      {"record lacks a stored instrument, a factor added",
       {i12, {"f0"}}, {{"i1"}, {"f0"}}, {{"i1"}, {"f1"}}, true,
       {{i12, {"f1"}}}, {i12, f01}, {i12, f01}},
      {"record lists an instrument the file lacks, a factor added",
       {{"i1"}, {"f0"}}, {i12, {"f0"}}, {{"i1"}, {"f1"}}, true,
       {{{"i1"}, {"f1"}}}, {{"i1"}, f01}, {{"i1"}, f01}},
      {"record lists an instrument the file lacks, asked for",
       {{"i1"}, {"f0"}}, {i12, {"f0"}}, {{"i2"}, {"f0"}}, true,
       {{{"i2"}, {"f0"}}}, {i12, {"f0"}}, {i12, {"f0"}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty meta store.
    fs::remove_all(tmp / "meta_info.db");
    parquet::write_file(bar(c.file.ids, c.file.factors), path());
    // The record is built from a table of the record's shape, so it deliberately disagrees with
    // the file.
    testing::ScriptedCache(source, tmp.str(), "p", true)
        .update_datacache(path(), bar(c.record.ids, c.record.factors), {UpdateLevel::META});

    testing::ScriptedCache cache(source, tmp.str(), "p", c.update_cache);
    const Table t = cache.read_from_cache(kBar, c.request.factors, c.request.ids);
    // The number of fetches, then each one's ids and factors.
    ASSERT_EQ(cache.fetches.size(), c.fetches.size());
    for (std::size_t i = 0; i < c.fetches.size(); ++i) {
      EXPECT_EQ(cache.fetches[i].instrument_ids, c.fetches[i].ids);
      EXPECT_EQ(cache.fetches[i].factors, c.fetches[i].factors);
    }
    // One row per requested instrument, each factor from the file or the fetch, no joined copy.
    Names wanted = c.request.ids, got = ids_of(t);
    // Sorted, since row order depends on which rows came from the file and which from a fetch.
    std::sort(wanted.begin(), wanted.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, wanted);
    for (const std::string& id : c.request.ids) {
      for (const std::string& f : c.request.factors) {
        // Each requested cell holds the scripted source's value for that id and factor.
        EXPECT_EQ(cell(t, id, f), source.value(id, f)) << id << " " << f;
      }
    }
    // A name ending in _right would be a duplicate column from a join.
    for (const std::string& name : t.column_names()) EXPECT_FALSE(name.ends_with("_right"));

    const Table file = parquet::read_file(path());
    Names stored;
    for (const std::string& name : file.column_names()) {
      // Everything but the two key columns is a stored factor.
      if (name != "instrument_id" && name != "trade_time") stored.push_back(name);
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(ids_of(file), c.file_after.ids);
    EXPECT_EQ(stored, c.file_after.factors);
    // Every stored cell came from the old file or the source: none is a null the join made up.
    for (const std::string& id : ids_of(file)) {
      for (const std::string& f : stored) {
        // Each stored cell must match the source, so a join made no nulls.
        EXPECT_EQ(cell(file, id, f), source.value(id, f)) << "stored " << id << " " << f;
      }
    }
    // The record after the read, compared as sorted lists.
    EXPECT_EQ(strings(record(cache)["instrument_list"]), c.record_after.ids);
    EXPECT_EQ(strings(record(cache)["factor_list"]), c.record_after.factors);
  }
}

TEST_F(ReadTest, EmptyFactorAndInstrumentLists) {
  store({"i1", "i2"}, {"f0", "f1"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  // An empty factor list returns every stored column for the requested ids.
  const Table all = cache.read_from_cache(kBar, {}, {"i2"});
  EXPECT_EQ(all.column_names(), (Names{"instrument_id", "f0", "f1", "trade_time"}));
  EXPECT_EQ(ids_of(all), Names{"i2"});
  // An empty id list gives zero rows; neither read fetches.
  const Table none = cache.read_from_cache(kBar, {"f0"}, {});
  EXPECT_EQ(none.num_rows(), 0);
  EXPECT_TRUE(cache.fetches.empty());
}

TEST_F(ReadTest, AStoredFileWithoutRowsTakesTheFetchedRowsWithAllTheirColumns) {
  // A stored file with zero rows but two factor columns.
  store({}, {"f0", "f1"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  // i1 is missing, so it is fetched with both recorded factors, and the result carries both.
  const Table t = cache.read_from_cache(kBar, {"f1"}, {"i1"});
  EXPECT_EQ(t.column_names(), (Names{"instrument_id", "f0", "f1", "trade_time"}));
  EXPECT_EQ(cell(t, "i1", "f0"), 1000);
  // The fetched row is stored.
  EXPECT_EQ(ids_of(parquet::read_file(path())), Names{"i1"});
}

TEST_F(ReadTest, MissingInstrumentsTheSourceDoesNotReturnAreLeftOut) {
  store({"i1"}, {"f0"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  // The fetch now returns no rows for any request.
  cache.fetch = [&](const DateTime&, const Names& factors, const Names&) {
    return bar({}, factors);
  };
  LogCapture capture;
  const Table t = cache.read_from_cache(kBar, {"f0"}, {"i1", "i9"});
  EXPECT_EQ(ids_of(t), Names{"i1"});
  // The fourth line warns that i9 came back empty and is left out.
  EXPECT_EQ(capture.lines()[3],
            (std::pair<Level, std::string>{Level::kWarning,
                                           "missing instrument ['i9'] returned empty data, they "
                                           "will not be included in the result"}));
  // The record does not gain i9.
  EXPECT_EQ(strings(record(cache)["instrument_list"]), Names{"i1"});
}

// The source leaves out a new instrument when asked with the stored factors but answers for it
// when asked for a new factor. The caller gets that instrument's row as the join makes it; the
// file does not keep it, since its stored factors came from nowhere.
TEST_F(ReadTest, ARowOnlyTheFactorFetchReturnedIsNotStored) {
  store({"i1"}, {"f0"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  cache.fetch = [&](const DateTime&, const Names& factors, const Names& ids) {
    // No rows when asked for exactly the stored f0, rows for any other factor list.
    return bar(factors == Names{"f0"} ? Names{} : ids, factors);
  };
  // i2 is missing and so is f1; the fetch of i2 with f0 returns nothing, while the f1 fetch
  // answers for both ids.
  const Table t = cache.read_from_cache(kBar, {"f0", "f1"}, {"i1", "i2"});
  EXPECT_EQ(cell(t, "i2", "f1"), 2001);
  // i2's f0 is null, which cell() reads as NaN.
  EXPECT_TRUE(std::isnan(cell(t, "i2", "f0")));
  const Table file = parquet::read_file(path());
  // The file does not take the row of i2.
  EXPECT_EQ(ids_of(file), Names{"i1"});
  // f1 was still stored for i1.
  EXPECT_EQ(cell(file, "i1", "f1"), 1001);
  EXPECT_EQ(strings(record(cache)["instrument_list"]), Names{"i1"});
  // With fetch cleared the read goes to the scripted source, and i2, never stored, is fetched with
  // its value.
  cache.fetch = nullptr;
  EXPECT_EQ(cell(cache.read_from_cache(kBar, {"f0"}, {"i2"}), "i2", "f0"), 2000);
}

TEST_F(ReadTest, RepeatedIdsCountOnce) {
  store({"i1"}, {"f0"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  LogCapture capture;
  // Both the factor and i4 are repeated.
  const Table t = cache.read_from_cache(kBar, {"f1", "f1"}, {"i4", "i1", "i4"});
  // One row per distinct id.
  EXPECT_EQ(ids_of(t), (Names{"i1", "i4"}));
  const Lines logged = capture.lines();
  // The warnings name i4 and f1 once each.
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      std::pair<Level, std::string>{Level::kWarning, "missing instrument: ['i4']"}),
            logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      std::pair<Level, std::string>{Level::kWarning, "missing factor: ['f1']"}),
            logged.end());
  // A miss with repeated ids stores one row per instrument.
  fs::remove(path());
  // A read that misses, with a repeated id.
  const Table fetched = cache.read_from_cache(kBar, {"f0"}, {"i2", "i2"});
  EXPECT_EQ(ids_of(fetched), Names{"i2"});
  // Only one row is stored.
  EXPECT_EQ(ids_of(parquet::read_file(path())), Names{"i2"});
}

TEST_F(ReadTest, AFetchThatCannotBeMergedWritesNothing) {
  store({"i1"}, {"f0"});
  const Json before = KVJsonDB(tmp / "meta_info.db").get(path());
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  cache.fetch = [&](const DateTime&, const Names& factors, const Names& ids) {
    // trade_time with a zone against the stored one without
    const DateTime zoned(kBar.micros, "Asia/Shanghai");
    return DataCache::f64_to_f32(source.matrix(zoned, factors, ids).to_df());
  };
  // Joining the zoned rows to the stored ones throws invalid_argument.
  EXPECT_THROW(cache.read_from_cache(kBar, {"f0"}, {"i2"}), std::invalid_argument);
  // Neither the record nor the file changed.
  EXPECT_EQ(record(cache), before);
  EXPECT_TRUE(parquet::read_file(path()).equals(bar({"i1"}, {"f0"})));
}

TEST_F(ReadTest, AFailedWriteBackLeavesAConsistentCache) {
  store({"i1"}, {"f0"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  const Json before = record(cache);
  // The write-back after the fetch will now throw.
  cache.fail_file_writes = true;
  // i2 and f1 are both missing, so a write-back is attempted and fails.
  EXPECT_THROW(cache.read_from_cache(kBar, {"f0", "f1"}, {"i1", "i2"}), std::runtime_error);
  // The record still describes exactly what the file holds.
  EXPECT_EQ(record(cache), before);
  EXPECT_TRUE(parquet::read_file(path()).equals(bar({"i1"}, {"f0"})));
  // Writes work again.
  cache.fail_file_writes = false;
  // The same read now fetches and stores, and the record gains f1.
  const Table t = cache.read_from_cache(kBar, {"f0", "f1"}, {"i1", "i2"});
  EXPECT_EQ(cell(t, "i2", "f1"), 2001);
  EXPECT_EQ(strings(record(cache)["factor_list"]), (Names{"f0", "f1"}));
}

TEST_F(ReadTest, FetchErrorsReachTheCallerAndWriteNothing) {
  store({"i1"}, {"f0"});
  testing::ScriptedCache cache(source, tmp.str(), "p", true);
  const Json before = record(cache);
  // Every fetch throws the same error the facade raises without a warehouse.
  cache.fetch = [](const DateTime&, const Names&, const Names&) -> Table {
    throw VesmerError("StarRocks is not set");
  };
  // The fetch error reaches the caller unchanged.
  EXPECT_THROW(cache.read_from_cache(kBar, {"f0", "f1"}, {"i1", "i2"}), VesmerError);
  // The record is unchanged.
  EXPECT_EQ(record(cache), before);
}

}  // namespace
}  // namespace vesmer
