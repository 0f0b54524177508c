// A cache object keeps each meta record it has parsed with the versions of the record file and
// the Parquet file: reads of unchanged files reuse it, and any rewrite of either file (by this
// cache, another cache or another process, in place or by rename) is seen by the next read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "datacache/meta_records.hpp"
#include "datacache/scripted_source.hpp"
#include "datacache/temp_dir.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/datacache/data_cache.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;
using utils::logger::Level;
using utils::logger::testing::LogCapture;
using Json = KVJsonDB::Json;
using Names = std::vector<std::string>;

const DateTime kBar(make_local(2025, 2, 27, 15, 0, 0));

Json record_of(const Names& ids, const Names& factors) {
  return Json{{"instruments", ids.size()},
              {"instrument_list", ids},
              {"factors", factors.size()},
              {"factor_list", factors}};
}

class RecordVersionsTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  testing::ScriptedSource source;

  std::string path() const { return tmp / "p_20250227150000.parquet"; }
  std::string record_path() const { return tmp / "meta_info.db/p_20250227150000.parquet.json"; }
  void write_file(const Names& ids, const Names& factors) {
    parquet::write_file(DataCache::f64_to_f32(source.matrix(kBar, factors, ids).to_df()), path());
  }
  void write_record(const Json& record) { KVJsonDB(tmp / "meta_info.db").set(path(), record); }
  // Rewrites the record file in place (same inode), as a tool outside the cache might.
  void overwrite_record(const Json& record) {
    fs::create_directories(tmp / "meta_info.db");
    std::ofstream(record_path(), std::ios::binary | std::ios::trunc) << record.dump();
  }
  // Whether the read rebuilt the record from its file, which it does when the record it goes by
  // does not list a requested instrument the file holds.
  static bool rebuilt(LogCapture& capture) {
    const auto lines = capture.lines();
    return std::any_of(lines.begin(), lines.end(), [](const auto& l) {
      return l == std::pair<Level, std::string>{Level::kDebug, "Update meta info"};
    });
  }
};

// The file holds i1, i2, i3; the record first lists all three, then only i1 and i2 after a change
// made one way or another. A read for i3 that goes by the new record rebuilds it from the file; one
// that still goes by the first does not. The file itself is never fetched from.
TEST_F(RecordVersionsTest, ARecordFileChangedAnyWayIsReadAgain) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool seen;
  };
  const Json all = record_of({"i1", "i2", "i3"}, {"f0"});
  const Json fewer = record_of({"i1", "i2"}, {"f0"});
  const Json same_size = record_of({"i1", "i2", "i9"}, {"f0"});  // i3 unlisted, same length
  const std::vector<Case> cases = {
      {"stored by another cache (renamed over)", [&] { write_record(fewer); }, true},
      {"rewritten in place, another size", [&] { overwrite_record(fewer); }, true},
      {"rewritten in place, same size, new time",
       [&] {
         const auto before = fs::last_write_time(record_path());
         overwrite_record(same_size);
         fs::last_write_time(record_path(), before + std::chrono::seconds(1));
       },
       true},
      // Same inode, size and time: nothing tells the content changed, so the parsed record
      // stays; it shows that an unchanged file is not parsed again.
      {"same inode, size and time",
       [&] {
         const auto before = fs::last_write_time(record_path());
         overwrite_record(same_size);
         fs::last_write_time(record_path(), before);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file({"i1", "i2", "i3"}, {"f0"});
    overwrite_record(all);
    testing::ScriptedCache cache(source, tmp.str(), "p");
    {
      LogCapture capture;
      cache.read_from_cache(kBar, {"f0"}, {"i3"});
      EXPECT_FALSE(rebuilt(capture));
    }
    c.change();
    LogCapture capture;
    const Table t = cache.read_from_cache(kBar, {"f0"}, {"i3"});
    EXPECT_EQ(rebuilt(capture), c.seen);
    EXPECT_EQ(t.num_rows(), 1);
    EXPECT_TRUE(cache.fetches.empty());
  }
}

TEST_F(RecordVersionsTest, ARemovedRecordIsNoRecord) {
  write_file({"i1"}, {"f0"});
  write_record(record_of({"i1"}, {"f0"}));
  testing::ScriptedCache cache(source, tmp.str(), "p");
  cache.read_from_cache(kBar, {"f0"}, {"i1"});
  fs::remove(record_path());
  EXPECT_THROW(cache.read_from_cache(kBar, {"f0"}, {"i1"}), std::runtime_error);
}

// Without update_cache a record at odds with its file is rebuilt in memory and kept for that
// version of the file: the next read does not rebuild it, and a rewritten file is looked at anew.
TEST_F(RecordVersionsTest, ARecordRebuiltInMemoryHoldsUntilTheFileChanges) {
  write_file({"i1", "i2", "i3"}, {"f0"});
  write_record(record_of({"i1"}, {"f0"}));  // lags behind the file
  testing::ScriptedCache cache(source, tmp.str(), "p");
  for (const bool expect_rebuild : {true, false}) {
    LogCapture capture;
    EXPECT_EQ(cache.read_from_cache(kBar, {"f0"}, {"i2"}).num_rows(), 1);
    EXPECT_EQ(rebuilt(capture), expect_rebuild);
  }
  // Another writer drops i3 from the file and leaves the record. The record rebuilt from the old
  // file lists i3; the stored one and the file do not, so i3 is missing and fetched.
  write_file({"i1", "i2"}, {"f0"});
  const Table t = cache.read_from_cache(kBar, {"f0"}, {"i3"});
  EXPECT_EQ(t.num_rows(), 1);
  ASSERT_EQ(cache.fetches.size(), 1u);
  EXPECT_EQ(cache.fetches[0].instrument_ids, Names{"i3"});
  EXPECT_EQ(KVJsonDB(tmp / "meta_info.db").get(path()), record_of({"i1"}, {"f0"}));
}

// With update_cache a gap fill rewrites both files; the next read of the same cache goes by the
// stored record, which lists what was fetched, and fetches nothing more.
TEST_F(RecordVersionsTest, AGapFillIsSeenByTheNextRead) {
  write_file({"i1", "i2"}, {"f0"});
  write_record(record_of({"i1", "i2"}, {"f0"}));
  testing::ScriptedCache cache(source, tmp.str(), "p", /*update_cache=*/true);
  cache.read_from_cache(kBar, {"f0"}, {"i1"});
  cache.read_from_cache(kBar, {"f0", "f1"}, {"i1", "i3"});
  ASSERT_EQ(cache.fetches.size(), 2u);
  LogCapture capture;
  const Table t = cache.read_from_cache(kBar, {"f1"}, {"i1", "i2", "i3"});
  EXPECT_EQ(t.num_rows(), 3);
  EXPECT_EQ(cache.fetches.size(), 2u);
  EXPECT_FALSE(rebuilt(capture));
}

TEST(NameListTest, MembershipAndSetsIgnoreOrderAndRepeats) {
  const auto list = [](const Names& names) {
    datacache_internal::NameList l;
    for (const std::string& n : names) l.push_back(n);
    l.seal();
    return l;
  };
  const datacache_internal::NameList l = list({"b", "", "ab", "a", "b"});
  EXPECT_EQ(l.to_vector(), (Names{"b", "", "ab", "a", "b"}));
  for (const char* n : {"a", "ab", "b", ""}) EXPECT_TRUE(l.contains(n)) << n;
  for (const char* n : {"aa", "c", "B", "abc"}) EXPECT_FALSE(l.contains(n)) << n;
  EXPECT_FALSE(list({}).contains(""));

  struct Case {
    Names a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{"a", "b"}, {"b", "a", "a"}, true},
      {{"a"}, {"a", "b"}, false},
      {{"a", "b"}, {"a"}, false},
      {{"a", "c"}, {"a", "b"}, false},
      {{}, {"a"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list(c.a).same_set(list(c.b)), c.same);
    EXPECT_EQ(list(c.b).same_set(list(c.a)), c.same);
  }
}

}  // namespace
}  // namespace vesmer
