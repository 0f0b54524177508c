// `DataCache`: the base of the matrix caches. A cache serves one kind of cross-section (factors,
// risk factors, returns) from one local directory holding one Parquet file per bar time,
// "<prefix>_<YYYYmmddHHMMSS>.parquet", each a long-form table (`instrument_id` text,
// `trade_time` date-time, one float32 column per factor), and beside them the meta store
// `meta_info.db`: one JSON record per file, "<file name>.json", with the members `instruments`,
// `instrument_list`, `factors` and `factor_list` (in that order).
//
// `read_from_cache` compares a request with the file's meta record and fetches what is missing
// through `get_data_matrix`, which derived caches supply over a `MatrixSource`. Two flags steer
// it: `update_cache` allows every write to the directory, `cache_only` forbids every fetch.
//
// Writes replace whole files through temporary siblings renamed into place, the Parquet file
// first and its meta record second. The state is the directory: nothing on disk is locked, so a
// reader can meet a record written for another version of the file than the one it opened; a
// read goes by a record only when it lists exactly that file's instruments and factor columns,
// and rebuilds it from the file otherwise. In memory a cache holds `data_files`, the listing
// taken at construction, and the meta records it has checked against their files, each kept with
// the version of its record file and Parquet file (inode, size, modification and change time)
// and read again when either changes, so a write by this cache, another cache or another process
// is seen by the next read. A cache runs on its caller's thread; two caches on one directory
// share its files and the last writer of a file wins.
//
// Example:
//   FactorDataCache cache(source, "/data/factors", "factors", /*update_cache=*/true);
//   Table t = cache.read_factor_from_cache(time, {"f1", "f2"}, {"600519.XSHG"});
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vesmer/datacache/kv_json_db.hpp"
#include "vesmer/datacache/matrix_source.hpp"
#include "vesmer/table/table.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer {
namespace datacache_internal {
class MetaRecords;
}

// What `update_datacache` writes: the meta record ("meta") or the Parquet file ("df").
enum class UpdateLevel { META, DF };
std::string_view to_string(UpdateLevel level) noexcept;

// Further named arguments of a read, handed unchanged to every fetch it makes (for instance
// "adj_method" of the return caches).
using FetchArgs = std::map<std::string, std::string>;

// A time of day: the time since midnight of a clock reading.
using TimeOfDay = std::chrono::microseconds;

class DataCache {
 public:
  // Makes `data_path` absolute (against the working directory) and normal, creates it and its
  // meta directory `meta_info.db`, and lists the files "<prefix>*.parquet" in it (DEBUG "File
  // nums: ..." or WARNING "Not found data files: <prefix>*.parquet"). `vesmer` is kept, never
  // owned. Throws std::invalid_argument when `prefix` holds a path separator, "..", a glob
  // character (* ? [ ]) or a NUL; std::filesystem::filesystem_error when a directory cannot be
  // created.
  DataCache(MatrixSource& vesmer, const std::string& data_path, std::string prefix,
            bool update_cache = false, bool cache_only = false);
  virtual ~DataCache();
  DataCache(const DataCache&) = delete;
  DataCache& operator=(const DataCache&) = delete;

  const std::string& prefix() const noexcept { return prefix_; }
  const std::string& data_path() const noexcept { return data_path_; }
  bool update_cache() const noexcept { return update_cache_; }
  bool cache_only() const noexcept { return cache_only_; }
  MatrixSource& vesmer() const noexcept { return *vesmer_; }
  const KVJsonDB& meta_db() const noexcept { return meta_db_; }
  // Absolute paths of this cache's files found at construction, ascending; never refreshed.
  const std::vector<std::string>& data_files() const noexcept { return data_files_; }

  // Fetches one bar's long-form table for `instrument_ids` and `factors`. The base has no source
  // of its own and throws NotImplementedError without message.
  virtual Table get_data_matrix(const DateTime& trade_time, const std::vector<std::string>& factors,
                                const std::vector<std::string>& instrument_ids,
                                const FetchArgs& kwargs);

  // `data_path` / "<prefix>_<YYYYmmddHHMMSS>.parquet", from the trade time's own clock reading
  // (no zone conversion, fractions of a second dropped).
  std::string get_cache_filepath(const DateTime& trade_time) const;

  // Writes `df` to `filepath` and/or its meta record, as `update_level` asks; nothing at all
  // unless `update_cache`. The Parquet file is written before the record. A table without
  // `instrument_id` throws std::out_of_range before anything is written when META is asked for.
  void update_datacache(const std::string& filepath, const Table& df,
                        const std::vector<UpdateLevel>& update_level = {});

  // Rebuilds the meta record of every file of `data_files` from its content (written only with
  // `update_cache`). The first file that cannot be read ends the run with its error.
  void sync_all_meta_info();

  // One bar's table for `instrument_ids` and `factors` (every stored factor when empty), filling
  // what the file lacks through `get_data_matrix`; see read_from_cache.cpp for the steps.
  // Errors: FileNotFoundError (the path) for a missing file when `cache_only`;
  // std::runtime_error "Not found meta info: ..." without a record when `update_cache` is off;
  // std::runtime_error "cache_only=True, missing factors: [...]"; fetch errors unchanged.
  Table read_from_cache(const DateTime& trade_time, const std::vector<std::string>& factors,
                        const std::vector<std::string>& instrument_ids,
                        const FetchArgs& kwargs = {});

  // Every float64 column cast to float32 in place; `df` itself when it has none.
  static Table f64_to_f32(const Table& df);
  // The entries of `intra_time_list` matching no time of day of `df`'s `trade_time` values, in
  // order, repeats kept. std::invalid_argument when `trade_time` is absent, not a date-time or
  // holds a null.
  static std::vector<TimeOfDay> get_missing_times(const Table& df,
                                                  const std::vector<TimeOfDay>& intra_time_list);
  // The entries of `instruments` not among `df`'s `instrument_id` values, in order, repeats kept.
  static std::vector<std::string> get_missing_instruments(
      const Table& df, const std::vector<std::string>& instruments);
  // The entries of `factors` that are not column names of `df`, in order, repeats kept.
  static std::vector<std::string> get_missing_factors(const Table& df,
                                                      const std::vector<std::string>& factors);

 protected:
  // Writes one cache file whole (temporary sibling, then rename). Derived classes may wrap it,
  // for instance to inject a failure.
  virtual void write_cache_file(const Table& df, const std::string& filepath);

 private:
  std::string prefix_;
  std::string data_path_;
  bool update_cache_;
  bool cache_only_;
  MatrixSource* vesmer_;
  KVJsonDB meta_db_;
  std::vector<std::string> data_files_;
  // The meta records read so far, each parsed once per version of its files.
  std::unique_ptr<datacache_internal::MetaRecords> meta_records_;
};

}  // namespace vesmer
