// The meta records a cache object has parsed and checked against their Parquet files, each kept
// with the on-disk version of its record file and of its Parquet file, so that reads of an
// unchanged file parse and check its record once and look up ids in the parsed lists instead of
// building sets on every read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesmer/datacache/kv_json_db.hpp"

namespace vesmer::datacache_internal {

// What tells one state of a file from another without reading it. The cache's writers replace
// files by renaming a new inode over the old one; a file written in place changes its size or
// its modification time, unless the writer sets that back (cp -p, rsync --inplace -t and tar x
// do), and always its change time, which only the kernel sets. Both times are in nanoseconds,
// but a file system stamps them from a clock that ticks coarsely (a few milliseconds): two writes
// of the same size within one tick look alike. A missing file is a version too (`exists` false).
struct FileVersion {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of `path` now. Throws std::filesystem::filesystem_error when it cannot be looked up
// for another reason than not existing.
FileVersion file_version(const std::string& path);

// Texts in their stored order with an index sorted by text, for membership tests by binary search;
// about the size of the texts plus 12 bytes each.
class NameList {
 public:
  void push_back(std::string_view name);
  // Sorts the index; call once after the last push_back.
  void seal();
  std::size_t size() const noexcept { return ends_.size(); }
  std::string_view operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  bool contains(std::string_view name) const;
  std::vector<std::string> to_vector() const;
  // The same names, repeats and order aside.
  bool same_set(const NameList& other) const;

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint32_t> sorted_;  // positions, ordered by their text
};

// A meta record (a JSON object) reduced to what a read consults.
class MetaRecord {
 public:
  explicit MetaRecord(const KVJsonDB::Json& record);

  // Whether `factor_list` and `instrument_list` are arrays and every factor is a text: a record
  // that is not cannot describe its file.
  bool well_formed() const noexcept { return well_formed_; }
  // The text entries of `factor_list` and `instrument_list`, in stored order (nulls and other
  // values left out).
  const NameList& factors() const noexcept { return factors_; }
  const NameList& instruments() const noexcept { return instruments_; }

 private:
  bool well_formed_ = false;
  NameList factors_;
  NameList instruments_;
};

// The parsed records of one cache object that were found to describe their Parquet files, by
// cache file path. Each entry holds for the versions of the record file and of the Parquet file
// it was checked against; any change of either makes the next lookup parse and check again. At
// most kCapacity files are kept, the least recently used leaving first. Safe to use from several
// threads.
class MetaRecords {
 public:
  static constexpr std::size_t kCapacity = 1024;

  explicit MetaRecords(const KVJsonDB& meta_db) : meta_db_(meta_db) {}

  // A record with the version of the record file it was read under.
  struct Found {
    FileVersion meta;
    std::shared_ptr<const MetaRecord> record;  // null: no record, or not a JSON object
    // Whether `record` was found, by an earlier read of that very file, to describe the Parquet
    // file of the version asked for. A record read from the store is not, until it is checked.
    bool describes_file = false;
  };

  // The record kept for `filepath` when the record file and the Parquet file are still of the
  // versions it was checked against, else the record as stored now, parsed but unchecked.
  // `data` is the version of the Parquet file the read uses, nullopt when that is not known (the
  // file changed while it was being opened). Errors of KVJsonDB::get pass through.
  Found stored(const std::string& filepath, const std::optional<FileVersion>& data);

  // Keeps `record`, found to describe the Parquet file of version `data` (checked against it or
  // rebuilt from it), under the record file's version `meta`, until either file changes. Does
  // nothing when `data` is not known.
  void keep(const std::string& filepath, const FileVersion& meta,
            const std::optional<FileVersion>& data, std::shared_ptr<const MetaRecord> record);

 private:
  struct Entry {
    FileVersion meta;
    FileVersion data;
    std::shared_ptr<const MetaRecord> record;
    std::uint64_t last_use = 0;
  };

  const KVJsonDB& meta_db_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t uses_ = 0;
};

}  // namespace vesmer::datacache_internal
