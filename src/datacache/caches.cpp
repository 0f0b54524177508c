// The concrete caches: their fetches over the matrix source and their read wrappers.
#include "vesmer/datacache/caches.hpp"

#include <filesystem>
#include <stdexcept>

#include "datacache/names.hpp"
#include "vesmer/vesmer/bar_data_matrix.hpp"

namespace vesmer {
namespace {

// The caller's path is made normal before the version is added, so that no ".." of it can climb
// back out of the version's folder. A relative path that stays below the working directory keeps
// the version in front (`version`/`data_path`); a path outside it, absolute or climbing out with
// "..", takes the version as its last component.
std::string versioned_path(const std::string& version, const std::string& data_path) {
  namespace fs = std::filesystem;
  // Rejects a version that check_name_part does not accept, before it becomes a folder name.
  datacache_internal::check_name_part("version", version, false);
  const fs::path p = fs::path(data_path).lexically_normal();
  // E.g. version "v2" with "cache/risk" gives "v2/cache/risk", and an empty path gives the version
  // folder itself; "../risk" and "/data/risk" go on to the next line.
  if (p.is_relative() && (p.empty() || *p.begin() != "..")) return (fs::path(version) / p).string();
  // E.g. "/data/risk" gives "/data/risk/v2"; "../risk" is first made absolute against the working
  // directory and normalised again.
  return (fs::absolute(p).lexically_normal() / version).string();
}

// Every fetched matrix goes through f64_to_f32, so cached tables hold float32 where the source
// gave float64.
Table to_table(const BarDataMatrix& m) { return DataCache::f64_to_f32(m.to_df()); }

// Only "forward" passes; both reads call this before the cache is touched.
void check_adj_method(const std::string& adj_method) {
  if (adj_method != "forward") {
    throw std::invalid_argument("adj_method must be 'forward', got '" + adj_method + "'");
  }
}

}  // namespace

// The base cache's fetch hook: ignores the extra arguments and asks the source for exactly the
// requested factors and instruments.
Table FactorDataCache::get_data_matrix(const DateTime& trade_time,
                                       const std::vector<std::string>& factors,
                                       const std::vector<std::string>& instrument_ids,
                                       const FetchArgs&) {
  return to_table(vesmer().get_factor_matrix(trade_time, factors, instrument_ids));
}

Table FactorDataCache::read_factor_from_cache(const DateTime& trade_time,
                                              const std::vector<std::string>& factors,
                                              const std::vector<std::string>& instrument_ids) {
  return read_from_cache(trade_time, factors, instrument_ids);
}

// The base gets the versioned folder, and the last argument false turns cache_only off, so missing
// data may be fetched.
RiskFactorDataCache::RiskFactorDataCache(MatrixSource& vesmer, std::string version,
                                         const std::string& data_path, std::string prefix,
                                         bool update_cache)
    : DataCache(vesmer, versioned_path(version, data_path), std::move(prefix), update_cache, false),
      version_(std::move(version)) {}

Table RiskFactorDataCache::get_data_matrix(const DateTime& trade_time,
                                           const std::vector<std::string>& factors,
                                           const std::vector<std::string>& instrument_ids,
                                           const FetchArgs&) {
  // version_ is kept so each fetch asks the source for the same version the folder is named after.
  return to_table(vesmer().get_risk_factor_matrix(version_, trade_time, factors, instrument_ids));
}

Table RiskFactorDataCache::read_risk_factors_from_cache(
    const DateTime& trade_time, const std::vector<std::string>& factors,
    const std::vector<std::string>& instrument_ids) {
  return read_from_cache(trade_time, factors, instrument_ids);
}

Table ReturnDataCache::get_data_matrix(const DateTime& trade_time,
                                       const std::vector<std::string>& factors,
                                       const std::vector<std::string>& instrument_ids,
                                       const FetchArgs& kwargs) {
  // Every fetch of a read ends up in the forward files, whichever way the read was called.
  std::optional<std::string> adj_method;
  // Without an adj_method argument, nullopt goes to the source; a present one is checked again
  // here since fetch arguments can come from any caller.
  if (const auto it = kwargs.find("adj_method"); it != kwargs.end()) {
    check_adj_method(it->second);
    adj_method = it->second;
  }
  return to_table(vesmer().get_return_matrix(trade_time, factors, instrument_ids, adj_method));
}

Table ReturnDataCache::read_return_from_cache(const DateTime& trade_time,
                                              const std::vector<std::string>& factors,
                                              const std::vector<std::string>& instrument_ids,
                                              const std::string& adj_method) {
  // Checked before the read so a bad method throws before any file is opened or any fetch starts.
  check_adj_method(adj_method);
  // The method travels as a fetch argument so that get_data_matrix receives it when the read has
  // to fetch.
  return read_from_cache(trade_time, factors, instrument_ids, {{"adj_method", adj_method}});
}

// Forwards to the base read with no extra fetch arguments.
Table HFTFactorDataCache::read_factor_from_cache(const DateTime& trade_time,
                                                 const std::vector<std::string>& factors,
                                                 const std::vector<std::string>& instrument_ids) {
  return read_from_cache(trade_time, factors, instrument_ids);
}

Table HFTReturnDataCache::read_return_from_cache(const DateTime& trade_time,
                                                 const std::vector<std::string>& factors,
                                                 const std::vector<std::string>& instrument_ids,
                                                 const std::string& adj_method) {
  // Same check and forwarding as ReturnDataCache, so only "forward" reaches the high-frequency
  // cache too.
  check_adj_method(adj_method);
  return read_from_cache(trade_time, factors, instrument_ids, {{"adj_method", adj_method}});
}

}  // namespace vesmer
