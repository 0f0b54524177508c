// The ready caches. Three fetch what their files lack through the `MatrixSource` they are built
// on: `FactorDataCache` (factors), `RiskFactorDataCache` (the risk factors of one model
// version) and `ReturnDataCache` (forward returns). `HFTFactorDataCache` and
// `HFTReturnDataCache` have no fetch: built with `cache_only` they serve exactly what their files
// hold; otherwise a read that needs a fetch throws NotImplementedError.
//
// A fetch returns `instrument_id`, one float32 column per factor in ascending name order and
// `trade_time`, one row per requested instrument. The caches run on their caller's thread and
// keep the source for their whole life without owning it.
//
// Example:
//   FacadeMatrixSource<Vesmer> source(vesmer);
//   RiskFactorDataCache risk(source, "v2", "risk", "risk_factors", /*update_cache=*/true);
//   Table t = risk.read_risk_factors_from_cache(time, {"size", "beta"}, ids);
#pragma once

#include <string>
#include <vector>

#include "vesmer/datacache/data_cache.hpp"

namespace vesmer {

class FactorDataCache : public DataCache {
 public:
  using DataCache::DataCache;

  // `get_factor_matrix` of the source; `kwargs` are ignored.
  Table get_data_matrix(const DateTime& trade_time, const std::vector<std::string>& factors,
                        const std::vector<std::string>& instrument_ids,
                        const FetchArgs& kwargs) override;
  Table read_factor_from_cache(const DateTime& trade_time, const std::vector<std::string>& factors,
                               const std::vector<std::string>& instrument_ids);
};

class RiskFactorDataCache : public DataCache {
 public:
  // `data_path` is made normal first, then the version is added: the cache directory is
  // `version`/`data_path` for a relative `data_path` below the working directory (made absolute
  // against it) and `data_path`/`version` for one outside it (absolute, or leading out with
  // ".."), so two versions never share files. Never cache-only. Throws std::invalid_argument
  // when `version` is empty, "." or holds a path separator, "..", a glob character or NUL;
  // otherwise as DataCache.
  RiskFactorDataCache(MatrixSource& vesmer, std::string version, const std::string& data_path,
                      std::string prefix, bool update_cache = false);

  const std::string& version() const noexcept { return version_; }

  // `get_risk_factor_matrix` of the source for `version`; `kwargs` are ignored.
  Table get_data_matrix(const DateTime& trade_time, const std::vector<std::string>& factors,
                        const std::vector<std::string>& instrument_ids,
                        const FetchArgs& kwargs) override;
  Table read_risk_factors_from_cache(const DateTime& trade_time,
                                     const std::vector<std::string>& factors,
                                     const std::vector<std::string>& instrument_ids);

 private:
  std::string version_;
};

class ReturnDataCache : public DataCache {
 public:
  using DataCache::DataCache;

  // `get_return_matrix` of the source, with kwargs' "adj_method" when given (the source's default,
  // "forward", otherwise); other kwargs are ignored. Whatever is fetched may be stored in the
  // cache's files, so an "adj_method" other than "forward" throws std::invalid_argument, for every
  // read that fetches.
  Table get_data_matrix(const DateTime& trade_time, const std::vector<std::string>& factors,
                        const std::vector<std::string>& instrument_ids,
                        const FetchArgs& kwargs) override;
  // The files do not record the adjustment, so only "forward" is served: any other
  // `adj_method` throws std::invalid_argument.
  Table read_return_from_cache(const DateTime& trade_time, const std::vector<std::string>& factors,
                               const std::vector<std::string>& instrument_ids,
                               const std::string& adj_method = "forward");
};

class HFTFactorDataCache : public DataCache {
 public:
  using DataCache::DataCache;
  Table read_factor_from_cache(const DateTime& trade_time, const std::vector<std::string>& factors,
                               const std::vector<std::string>& instrument_ids);
};

class HFTReturnDataCache : public DataCache {
 public:
  using DataCache::DataCache;
  // As ReturnDataCache::read_return_from_cache.
  Table read_return_from_cache(const DateTime& trade_time, const std::vector<std::string>& factors,
                               const std::vector<std::string>& instrument_ids,
                               const std::string& adj_method = "forward");
};

}  // namespace vesmer
