// DataCache: construction, file naming, writes, meta records and the table helpers.
#include "vesmer/datacache/data_cache.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "datacache/cache_io.hpp"
#include "datacache/meta_records.hpp"
#include "datacache/names.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/parquet.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;
using utils::logger::logger;

// Absolute, without "." and ".." components, redundant separators or a trailing separator.
std::string absolute_normal(const std::string& path) {
  // E.g. "data/./x/" with working directory /w becomes "/w/data/x"; lexically_normal can keep a
  // trailing separator, which the loop strips, never touching a lone root "/".
  std::string out = fs::absolute(fs::path(path)).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Sorted by full path; with the time-stamped names of get_cache_filepath under one prefix this
// puts the earliest time first and the latest last.
std::vector<std::string> list_data_files(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // "<prefix>*.parquet"; like a shell glob, a leading '*' does not match hidden names.
    if (name.size() < prefix.size() + 8 || !name.starts_with(prefix) ||
        !name.ends_with(".parquet") || (prefix.empty() && name.front() == '.')) {
      // ".parquet" is eight characters, so the length test keeps prefix and suffix from
      // overlapping: prefix "x.parquet" does not match a file named "x.parquet".
      continue;
    }
    files.push_back(dir + "/" + name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

std::string_view to_string(UpdateLevel level) noexcept {
  // Any value other than META, DF included, gives "df".
  return level == UpdateLevel::META ? "meta" : "df";
}

// The comma expressions run the prefix check before the move and create the data folder before
// meta_db_ and the file listing, which both use data_path_.
DataCache::DataCache(MatrixSource& vesmer, const std::string& data_path, std::string prefix,
                     bool update_cache, bool cache_only)
    : prefix_((datacache_internal::check_name_part("prefix", prefix, true), std::move(prefix))),
      data_path_(absolute_normal(data_path)),
      update_cache_(update_cache),
      cache_only_(cache_only),
      vesmer_(&vesmer),
      meta_db_((fs::create_directories(data_path_), data_path_ + "/meta_info.db")),
      data_files_(list_data_files(data_path_, prefix_)),
      meta_records_(std::make_unique<datacache_internal::MetaRecords>(meta_db_)) {
  if (!data_files_.empty()) {
    logger.debug("File nums: {}, from {} to {}", data_files_.size(), file_name(data_files_.front()),
                 file_name(data_files_.back()));
  } else {
    logger.warning("Not found data files: {}*.parquet", prefix_);
  }
}

DataCache::~DataCache() = default;

Table DataCache::get_data_matrix(const DateTime&, const std::vector<std::string>&,
                                 const std::vector<std::string>&, const FetchArgs&) {
  // The base cache cannot fetch; a derived cache supplies the call to the source.
  throw NotImplementedError();
}

std::string DataCache::get_cache_filepath(const DateTime& trade_time) const {
  // Floored to whole seconds of local time, so two times within one second share one file.
  const auto seconds = date::floor<std::chrono::seconds>(trade_time.local());
  return data_path_ + "/" + prefix_ + "_" + date::format("%Y%m%d%H%M%S", seconds) + ".parquet";
}

void DataCache::update_datacache(const std::string& filepath, const Table& df,
                                 const std::vector<UpdateLevel>& update_level) {
  // With update_cache off, neither the file nor the record is written.
  if (!update_cache_) return;
  logger.debug("Update cache {}", filepath);
  const auto asks = [&](UpdateLevel level) {
    return std::find(update_level.begin(), update_level.end(), level) != update_level.end();
  };
  const bool meta = asks(UpdateLevel::META);
  // Built first: a table the record cannot describe fails before anything is written.
  const KVJsonDB::Json record = meta ? datacache_internal::meta_record(df) : KVJsonDB::Json();
  // The file before its record: a record never lists what its file does not yet hold.
  if (asks(UpdateLevel::DF)) write_cache_file(df, filepath);
  // The record is stored under the full file path as its key.
  if (meta) meta_db_.set(filepath, record);
}

void DataCache::write_cache_file(const Table& df, const std::string& filepath) {
  // The writer replaces the file atomically and durably on its own (temporary sibling, fsync,
  // rename, directory fsync).
  parquet::write_file(df, filepath);
}

// Rebuilds records for the files listed at construction only, reading each whole; it writes
// nothing when update_cache is off, because update_datacache returns early.
void DataCache::sync_all_meta_info() {
  for (const std::string& file : data_files_) {
    logger.debug("Sync meta info: {}", file);
    const Table df = parquet::read_file(file);
    update_datacache(file, df, {UpdateLevel::META});
  }
}

Table DataCache::f64_to_f32(const Table& df) {
  std::vector<std::pair<std::string, DataType>> casts;
  for (std::size_t i = 0; i < df.num_columns(); ++i) {
    if (df.column(i).type_id() == TypeId::kFloat64) {
      casts.emplace_back(df.column_names()[i], DataType::float32());
    }
  }
  // A table without float64 columns is returned as is, with no cast.
  return casts.empty() ? df : df.cast(casts);
}

std::vector<TimeOfDay> DataCache::get_missing_times(const Table& df,
                                                    const std::vector<TimeOfDay>& intra_time_list) {
  const auto index = df.column_index("trade_time");
  if (!index || df.column(*index).type_id() != TypeId::kDateTime) {
    throw std::invalid_argument("get_missing_times needs a date-time column trade_time");
  }
  const Column times = df.column(*index).unique();
  // Unique values keep at most one null, so a null anywhere in trade_time throws.
  if (times.null_count() > 0) {
    throw std::invalid_argument("get_missing_times: trade_time holds a null");
  }
  std::set<TimeOfDay> present;
  const auto micros = times.values<std::int64_t>();
  for (std::int64_t i = 0; i < times.size(); ++i) {
    // Raw values are microseconds read in the column's zone; the time of day is local time less
    // local midnight, so 09:30 on any day gives 09:30.
    const DateTime t(micros[static_cast<std::size_t>(i)], times.type().zone);
    const LocalTime local = t.local();
    present.insert(local - date::floor<date::days>(local));
  }
  std::vector<TimeOfDay> missing;
  // Requested times keep their order, and a repeated missing time appears as often as requested.
  for (const TimeOfDay t : intra_time_list) {
    if (!present.contains(t)) missing.push_back(t);
  }
  return missing;
}

std::vector<std::string> DataCache::get_missing_instruments(
    const Table& df, const std::vector<std::string>& instruments) {
  // Null ids are dropped and the rest read as text, so requested ids match the text form of stored
  // ids.
  const std::unordered_set<std::string> present =
      datacache_internal::text_set(df.column("instrument_id"));
  std::vector<std::string> missing;
  for (const std::string& id : instruments) {
    if (!present.contains(id)) missing.push_back(id);
  }
  return missing;
}

std::vector<std::string> DataCache::get_missing_factors(const Table& df,
                                                        const std::vector<std::string>& factors) {
  std::vector<std::string> missing;
  for (const std::string& f : factors) {
    // Only the column name counts; a factor column holding only nulls is not missing.
    if (!df.has_column(f)) missing.push_back(f);
  }
  return missing;
}

}  // namespace vesmer
