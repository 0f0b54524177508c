// DataCache::read_from_cache: one bar's table from its cache file, with the instruments and
// factors the file's meta record lacks fetched, merged in and (with update_cache) written back.
//
// Steps: (1) the file path; (2) no file and fetching allowed: fetch the request whole, store it,
// return it; (3) no file under cache_only: FileNotFoundError; (4) read the requested columns, or
// the whole file when one is not stored; (5) the meta record, rebuilt from the whole file when
// absent, unparsable or not a JSON object, or when it does not describe the file read; (6) what the
// record lacks; (7) missing instruments fetched with every recorded factor and stacked below;
// (8) missing factors fetched and joined on `instrument_id`; (9) the whole file with what was
// fetched written back; (10) the requested instruments' rows.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "datacache/cache_io.hpp"
#include "datacache/meta_records.hpp"
#include "vesmer/datacache/data_cache.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/parquet.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;
using utils::logger::logger;

// `items` without repeats, first occurrence kept.
std::vector<std::string> distinct(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& s : items) {
    if (seen.insert(s).second) out.push_back(s);
  }
  return out;
}

// The entries of `wanted` (without repeats) that `listed` does not hold, in order.
std::vector<std::string> not_listed(const std::vector<std::string>& wanted,
                                    const datacache_internal::NameList& listed) {
  std::vector<std::string> out;
  for (const std::string& s : wanted) {
    if (!listed.contains(s)) out.push_back(s);
  }
  return out;
}

// One row per instrument: a source asked for repeated ids answers with repeated rows.
Table one_row_per_id(const Table& df, bool request_repeats) {
  return request_repeats ? df.unique({"instrument_id"}) : df;
}

Table rows_of(const Table& df, const std::vector<std::string>& instrument_ids) {
  std::vector<Value> ids(instrument_ids.begin(), instrument_ids.end());
  return df.filter(df.column("instrument_id").is_in(ids));
}

// Whether `record` describes the file whose column names are `stored` and whose rows are those
// of `df` (every row of the file, some columns): it holds both lists as arrays, its factors are
// the file's factor columns and its instruments the file's ids. Records and files are written
// one after the other, without a lock, so a record can lag behind the file a read opened (the
// record's write failed or has not landed yet, or a caller recorded less) or run ahead of it (a
// newer record landed after the file was opened, or the file was replaced); either way its
// lists say nothing about what this file holds.
bool record_describes_file(const datacache_internal::MetaRecord& record,
                           const std::vector<std::string>& stored, const Table& df) {
  if (!record.well_formed()) return false;
  datacache_internal::NameList held;
  for (const std::string& c : stored) {
    if (c != "trade_time" && c != "instrument_id") held.push_back(c);
  }
  held.seal();
  return held.same_set(record.factors()) &&
         datacache_internal::id_list(df.column("instrument_id")).same_set(record.instruments());
}

// The ids of `fetched` that neither `listed` (the file's instruments) nor `stacked` (the rows
// fetched for missing instruments) holds: a join would give them rows whose stored factors are
// nulls that came from nowhere.
std::unordered_set<std::string> unbacked_ids(const Table& fetched,
                                             const datacache_internal::NameList& listed,
                                             const std::optional<Table>& stacked) {
  std::unordered_set<std::string> out;
  const Column ids = fetched.column("instrument_id");
  for (std::int64_t i = 0; i < ids.size(); ++i) {
    if (ids.is_valid(i) && !listed.contains(ids.view(i))) out.emplace(ids.view(i));
  }
  if (stacked && !out.empty()) {
    const Column backed = stacked->column("instrument_id");
    for (std::int64_t i = 0; i < backed.size(); ++i) {
      if (backed.is_valid(i)) out.erase(std::string(backed.view(i)));
    }
  }
  return out;
}

// `df` without the rows of `drop`.
Table without_ids(const Table& df, const std::unordered_set<std::string>& drop) {
  if (drop.empty()) return df;
  const Column ids = df.column("instrument_id");
  std::vector<bool> keep(static_cast<std::size_t>(ids.size()), true);
  for (std::int64_t i = 0; i < ids.size(); ++i) {
    if (ids.is_valid(i) && drop.contains(std::string(ids.view(i)))) {
      keep[static_cast<std::size_t>(i)] = false;
    }
  }
  return df.filter(make_column(std::move(keep)));
}

// Step 7's merge: `fetched` below `df` in `df`'s columns, or `fetched` itself below no rows.
Table stack_fetched(const Table& df, const Table& fetched) {
  if (fetched.num_rows() == 0) return df;
  if (df.num_rows() == 0) return fetched;
  return concat({df, fetched.select(df.column_names())});
}

}  // namespace

Table DataCache::read_from_cache(const DateTime& trade_time,
                                 const std::vector<std::string>& factors,
                                 const std::vector<std::string>& instrument_ids,
                                 const FetchArgs& kwargs) {
  const std::string filepath = get_cache_filepath(trade_time);
  logger.debug("Data path: {}", filepath);
  const std::vector<std::string> wanted_ids = distinct(instrument_ids);
  const bool repeats = wanted_ids.size() != instrument_ids.size();
  // Taken before the file is opened, and again once it is open (below): only when the two agree
  // is this the version of the file the read holds.
  const datacache_internal::FileVersion version = datacache_internal::file_version(filepath);
  const bool exists = version.exists;

  if (!cache_only_ && !exists) {
    logger.debug("{} not exist，download from Vesmer", filepath);
    const Table df =
        one_row_per_id(get_data_matrix(trade_time, factors, instrument_ids, kwargs), repeats);
    update_datacache(filepath, df, {UpdateLevel::META, UpdateLevel::DF});
    return rows_of(df, instrument_ids);
  }
  if (!exists) throw FileNotFoundError(filepath);

  // Step 4: only the requested columns when every one is stored.
  logger.debug("{} hit cache", filepath);
  // One open file and one decoded footer serve the schema and every read of it below.
  const parquet::FileReader file(filepath);
  const std::vector<std::string> stored = file.schema().names();
  std::vector<std::string> cols;
  if (factors.empty()) {
    cols = stored;
  } else {
    cols = {"instrument_id", "trade_time"};
    cols.insert(cols.end(), factors.begin(), factors.end());
    cols = distinct(cols);
  }
  const bool all_stored = std::all_of(cols.begin(), cols.end(), [&](const std::string& c) {
    return std::find(stored.begin(), stored.end(), c) != stored.end();
  });
  const bool whole_read = factors.empty() || !all_stored;
  Table df = f64_to_f32(whole_read ? file.read() : file.read({.columns = cols}));
  const auto whole_file = [&]() { return whole_read ? df : f64_to_f32(file.read()); };

  std::optional<datacache_internal::FileVersion> opened;
  if (datacache_internal::file_version(filepath) == version) opened = version;

  // Step 5: the record, rebuilt from the whole file when absent. Parsed and checked once per
  // version of the record and data files (meta_records.hpp).
  auto found = meta_records_->stored(filepath, opened);
  if (!found.record) {
    logger.debug("Update meta info");
    update_datacache(filepath, whole_file(), {UpdateLevel::META});
    found = meta_records_->stored(filepath, opened);
  }
  std::shared_ptr<const datacache_internal::MetaRecord> meta_info = std::move(found.record);
  if (!meta_info) {
    throw std::runtime_error("Not found meta info: " + filepath +
                             ", need sync_all_meta_info or set update_cache=True");
  }
  // A record that does not describe the file this read holds gives way to the file, as
  // sync_all_meta_info would rebuild it (and is stored so with update_cache), before anything is
  // counted as missing: what the file holds is then never fetched and joined in a second time,
  // what it lacks is fetched, and a fetched factor covers every instrument it holds.
  if (!found.describes_file) {
    if (!record_describes_file(*meta_info, stored, df)) {
      logger.debug("Update meta info");
      const Table whole = whole_file();
      meta_info = std::make_shared<const datacache_internal::MetaRecord>(
          datacache_internal::meta_record(whole));
      update_datacache(filepath, whole, {UpdateLevel::META});
    }
    meta_records_->keep(filepath, found.meta, opened, meta_info);
  }

  // Step 6.
  const std::vector<std::string> missing_instruments =
      not_listed(wanted_ids, meta_info->instruments());
  const std::vector<std::string> missing_factors =
      not_listed(distinct(factors), meta_info->factors());

  // Step 7.
  std::optional<Table> missing_instruments_df;
  if (!missing_instruments.empty()) {
    if (cache_only_) {
      logger.warning("cache_only=True, missing instrument: {}", util::py_list(missing_instruments));
    } else {
      logger.warning("missing instrument: {}", util::py_list(missing_instruments));
      missing_instruments_df = get_data_matrix(trade_time, meta_info->factors().to_vector(),
                                               missing_instruments, kwargs);
      if (missing_instruments_df->num_rows() == 0) {
        logger.warning(
            "missing instrument {} returned empty data, they will not be included in the result",
            util::py_list(missing_instruments));
      }
      df = stack_fetched(df, *missing_instruments_df);
    }
  }

  // Step 8. A file that is written back gets the new factors for every instrument it holds, so
  // its record may list them for the whole file; a read that writes nothing fetches only the
  // requested instruments.
  std::optional<Table> missing_factors_df;
  if (!missing_factors.empty()) {
    if (cache_only_) {
      throw std::runtime_error("cache_only=True, missing factors: " +
                               util::py_list(missing_factors));
    }
    logger.warning("missing factor: {}", util::py_list(missing_factors));
    std::vector<std::string> ids = instrument_ids;
    if (update_cache_) {
      const datacache_internal::NameList& listed = meta_info->instruments();
      for (std::size_t i = 0; i < listed.size(); ++i) ids.emplace_back(listed[i]);
      if (missing_instruments_df) {
        const Column fetched = missing_instruments_df->column("instrument_id");
        for (std::int64_t i = 0; i < fetched.size(); ++i) {
          if (fetched.is_valid(i)) ids.emplace_back(fetched.view(i));
        }
      }
      ids = distinct(ids);
    }
    const bool fetch_repeats = distinct(ids).size() != ids.size();
    missing_factors_df = one_row_per_id(
        get_data_matrix(trade_time, missing_factors, ids, kwargs).drop({"trade_time"}),
        fetch_repeats);
    df = df.join(*missing_factors_df, {"instrument_id"}, JoinHow::kFull);
  }

  // Step 9: the whole file with what was fetched, never less than it held. Rows that only the
  // factor fetch returned are the caller's alone: their stored factors are no one's values.
  if (!cache_only_ && (!missing_instruments.empty() || !missing_factors.empty()) && update_cache_) {
    Table merged = df;
    if (!whole_read) {
      merged = whole_file();
      if (missing_instruments_df) merged = stack_fetched(merged, *missing_instruments_df);
      if (missing_factors_df) {
        merged = merged.join(*missing_factors_df, {"instrument_id"}, JoinHow::kFull);
      }
    }
    if (missing_factors_df) {
      merged = without_ids(merged, unbacked_ids(*missing_factors_df, meta_info->instruments(),
                                                missing_instruments_df));
    }
    update_datacache(filepath, merged, {UpdateLevel::META, UpdateLevel::DF});
  }

  // Step 10.
  return rows_of(df, instrument_ids);
}

}  // namespace vesmer
