// KVJsonDB: the entry file format byte for byte, key-to-file mapping and the error rules.
#include "vesmer/datacache/kv_json_db.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "datacache/temp_dir.hpp"
#include "support/files.hpp"
#include "util/atomic_file.hpp"
#include "vesmer/errors.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;
using Json = KVJsonDB::Json;
using namespace std::string_literals;

using testing::read_whole_file;

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(KVJsonDB, CreatesItsDirectoryWithParentsAndKeepsThePathAsGiven) {
  testing::TempDir tmp;
  const std::string path = tmp / "a/b/meta.db";
  KVJsonDB db(path);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(db.db_path(), path);
  KVJsonDB again(path);  // an existing directory is fine
  spit(tmp / "file", "x");
  EXPECT_THROW(KVJsonDB(tmp / "file"), fs::filesystem_error);
}

TEST(KVJsonDB, FileFormatIsExact) {
  testing::TempDir tmp;
  KVJsonDB db(tmp.str());
  Json record = Json::object();
  record["instruments"] = 2;
  record["instrument_list"] = {"600519.XSHG", nullptr};
  record["factors"] = 1;
  record["factor_list"] = Json::array({"价格位置"});
  record["empty"] = Json::array();
  record["nested"] = {{"z", Json::object()}, {"a", "q\"\\\n"}};
  db.set("k", record);
  EXPECT_EQ(read_whole_file(tmp / "k.json"),
            "{\n"
            "  \"instruments\": 2,\n"
            "  \"instrument_list\": [\n"
            "    \"600519.XSHG\",\n"
            "    null\n"
            "  ],\n"
            "  \"factors\": 1,\n"
            "  \"factor_list\": [\n"
            "    \"价格位置\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"nested\": {\n"
            "    \"z\": {},\n"
            "    \"a\": \"q\\\"\\\\\\n\"\n"
            "  }\n"
            "}");
  const Json back = db.get("k");
  EXPECT_EQ(back, record);
  EXPECT_EQ(back.begin().key(), "instruments");  // insertion order survives the round trip
  db.set("s", "text");
  EXPECT_EQ(read_whole_file(tmp / "s.json"), "\"text\"");
  db.set("k", 7);  // replaced whole
  EXPECT_EQ(read_whole_file(tmp / "k.json"), "7");
}

TEST(KVJsonDB, KeysMapToTheirLastPathComponent) {
  testing::TempDir tmp;
  KVJsonDB db(tmp.str());
  db.set("a/b/x", 1);
  EXPECT_EQ(db.get("x"), 1);
  db.set("x", 2);
  EXPECT_EQ(db.get("/elsewhere/x"), 2);
  EXPECT_EQ(db._get_file_path("a/b/x"), tmp / "x.json");
  db.set("dir/", true);  // empty last component: the file ".json"
  EXPECT_TRUE(fs::exists(tmp / ".json"));
  EXPECT_EQ(db.get(""), true);
  db.set("../../escape", 3);  // never leaves the directory
  EXPECT_TRUE(fs::exists(tmp / "escape.json"));
  const auto keys = db.all_keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            (std::set<std::string>{"x", "", "escape"}));
}

// The file system ends a name at its first NUL, so such a key would reach another key's entry.
TEST(KVJsonDB, KeysHoldingANulAreRefused) {
  testing::TempDir tmp;
  KVJsonDB db(tmp.str());
  db.set("r", 1);
  for (const std::string& key : {"q\0a"s, "r.json\0zz"s, "dir/\0"s, "\0"s}) {
    SCOPED_TRACE(key.size());
    EXPECT_THROW(db.set(key, 2), std::invalid_argument);
    EXPECT_THROW(db.get(key), std::invalid_argument);
    EXPECT_THROW(db.remove(key), std::invalid_argument);
    EXPECT_THROW(db._get_file_path(key), std::invalid_argument);
  }
  EXPECT_EQ(db.get("r"), 1);
  EXPECT_EQ(db.all_keys(), std::vector<std::string>{"r"});
}

// The entries' writer gives up, with an error naming the entry, on a name it cannot use: one
// whose temporary names are all taken, or one the system would cut at a NUL.
TEST(KVJsonDB, TheWriterGivesUpOnNamesItCannotUse) {
  testing::TempDir tmp;
  KVJsonDB db(tmp.str());
  const std::string entry = tmp / "k.json";
  // Learn the number the next temporary name carries, from a writer dropped before its commit.
  std::string sibling;
  {
    const util::AtomicFile probe(entry);
    for (const auto& e : fs::directory_iterator(tmp.str())) sibling = e.path().string();
  }
  const std::size_t dash = sibling.rfind('-');
  const long next = std::stol(sibling.substr(dash + 1)) + 1;
  for (long n = next; n < next + 1000; ++n) {
    spit(sibling.substr(0, dash + 1) + std::to_string(n) + ".tmp", "stale");
  }
  try {
    db.set("k", 1);
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), entry);
    EXPECT_EQ(e.code(), std::errc::file_exists);
  }
  EXPECT_FALSE(fs::exists(entry));

  EXPECT_THROW(util::AtomicFile(tmp / "a\0b"s), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(tmp / "a"));
}

TEST(KVJsonDB, GetGivesTheDefaultForMissingOrUnparsableEntries) {
  testing::TempDir tmp;
  KVJsonDB db(tmp.str());
  EXPECT_TRUE(db.get("none").is_null());
  EXPECT_EQ(db.get("none", 5), 5);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"garbage", "not json"},
      {"two values", "1 2"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    spit(tmp / "e.json", bytes);
    EXPECT_EQ(db.get("e", "dflt"), "dflt");
  }
  spit(tmp / "e.json", "null");
  EXPECT_TRUE(db.get("e", "dflt").is_null());
}

TEST(KVJsonDB, ReadFailuresOtherThanAbsenceAreRaised) {
  testing::TempDir tmp;
  KVJsonDB db(tmp.str());
  spit(tmp / "bad.json", "\"\xC3\x28\"");  // an invalid UTF-8 sequence
  EXPECT_THROW(db.get("bad"), std::invalid_argument);
  fs::create_directory(tmp / "dir.json");
  EXPECT_THROW(db.get("dir"), fs::filesystem_error);
  EXPECT_THROW(db.set("dir", 1), fs::filesystem_error);
  EXPECT_THROW(db.remove("dir"), fs::filesystem_error);
  // A value without JSON form changes nothing.
  db.set("v", 1);
  EXPECT_THROW(db.set("v", "\xFF"), Json::type_error);
  EXPECT_EQ(db.get("v"), 1);
}

TEST(KVJsonDB, RemoveAllAndClear) {
  testing::TempDir tmp;
  KVJsonDB db(tmp.str());
  EXPECT_TRUE(db.all_keys().empty());
  db.clear();  // nothing to do
  db.set("a", 1);
  db.set("n", nullptr);
  db.set("b", Json::array({1}));
  spit(tmp / "other.JSON", "1");  // suffix compared exactly
  spit(tmp / "notes.txt", "1");
  spit(tmp / "broken.json", "{");
  const Json all = db.all();
  EXPECT_EQ(all.size(), 2u);  // null and unparsable entries left out
  EXPECT_EQ(all["a"], 1);
  EXPECT_EQ(all["b"], Json::array({1}));
  EXPECT_EQ(db.all_keys().size(), 4u);

  EXPECT_TRUE(db.remove("a"));
  EXPECT_FALSE(db.remove("a"));
  EXPECT_FALSE(db.remove("never"));
  db.close();  // keeps working
  db.clear();
  EXPECT_TRUE(db.all_keys().empty());
  EXPECT_TRUE(fs::exists(tmp / "other.JSON"));
  EXPECT_TRUE(fs::exists(tmp / "notes.txt"));

  fs::remove_all(tmp.str());
  EXPECT_THROW(db.all_keys(), FileNotFoundError);
}

TEST(KVJsonDB, ObjectsOnOneDirectoryShareEntries) {
  testing::TempDir tmp;
  KVJsonDB a(tmp.str());
  KVJsonDB b(tmp.str());
  a.set("k", "中文");
  EXPECT_EQ(b.get("k"), "中文");
  EXPECT_EQ(read_whole_file(tmp / "k.json"), "\"中文\"");
}

}  // namespace
}  // namespace vesmer
