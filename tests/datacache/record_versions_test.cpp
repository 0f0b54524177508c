// A cache object keeps each meta record it has parsed with the versions of the record file and
// the Parquet file: reads of unchanged files reuse it, and any rewrite of either file (by this
// cache, another cache or another process, in place or by rename) is seen by the next read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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
  // Rewrites `file` in place with `write` and sets its modification time back, as cp -p,
  // rsync --inplace -t and tar x leave a file. File times tick coarsely, so this waits until the
  // change time has moved past the one before the rewrite: within one tick nothing tells two
  // states of a file apart.
  static void rewrite_keeping_mtime(const std::string& file, const std::function<void()>& write) {
    struct ::stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    write();
    for (;;) {
      const struct ::timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      struct ::stat after {};
      ASSERT_EQ(::stat(file.c_str(), &after), 0);
      ASSERT_EQ(after.st_ino, before.st_ino);
      ASSERT_EQ(after.st_size, before.st_size);
      if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
          after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
      // Same inode, size and modification time (set back): the change time tells.
      {"rewritten in place, same size, time set back",
       [&] { rewrite_keeping_mtime(record_path(), [&] { overwrite_record(same_size); }); }, true},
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

// The cache file itself rewritten in place by another of the same size, its modification time set
// back: the next read of the same cache object goes by the new file, not by the record kept for the
// old one, which would have it fetch an instrument the file holds and miss one it lacks.
TEST_F(RecordVersionsTest, AFileRewrittenInPlaceWithItsTimeSetBackIsReadAsTheNewFile) {
  const auto ids_of = [](const Table& t) {
    Names out;
    const Column& c = t.column("instrument_id");
    for (std::int64_t i = 0; i < c.size(); ++i) out.emplace_back(c.view(i));
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const bool update_cache : {false, true}) {
    SCOPED_TRACE(update_cache ? "update_cache" : "read only");
    write_file({"i1", "i2", "i4"}, {"f0"});
    const std::string replacement = tmp / "replacement.parquet";
    fs::rename(path(), replacement);
    write_file({"i1", "i2", "i3"}, {"f0"});
    write_record(record_of({"i1", "i2", "i3"}, {"f0"}));
    ASSERT_EQ(fs::file_size(replacement), fs::file_size(path()));
    testing::ScriptedCache cache(source, tmp.str(), "p", update_cache);
    cache.read_from_cache(kBar, {"f0"}, {"i1"});

    rewrite_keeping_mtime(path(), [&] {
      std::ofstream(path(), std::ios::binary | std::ios::in | std::ios::out)
          << std::ifstream(replacement, std::ios::binary).rdbuf();
    });
    const Table t = cache.read_from_cache(kBar, {"f0"}, {"i1", "i2", "i3", "i4"});
    EXPECT_EQ(ids_of(t), (Names{"i1", "i2", "i3", "i4"}));
    ASSERT_EQ(cache.fetches.size(), 1u);
    EXPECT_EQ(cache.fetches[0].instrument_ids, Names{"i3"});
    if (update_cache) {
      EXPECT_EQ(ids_of(parquet::read_file(path())), (Names{"i1", "i2", "i3", "i4"}));
    }
    fs::remove(replacement);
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
