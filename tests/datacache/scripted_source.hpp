// Test stand-ins for the facade: `ScriptedSource` answers the three matrix operations from an
// in-memory warehouse and records every call; `ScriptedCache` is a DataCache whose fetch returns
// whatever the test scripts (by default the warehouse's factor matrix as a float32 table).
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesmer/datacache/data_cache.hpp"
#include "vesmer/datacache/matrix_source.hpp"
#include "vesmer/vesmer/bar_data_matrix.hpp"

namespace vesmer::testing {

struct SourceCall {
  std::string op;  // "factor", "risk_factor" or "return"
  std::string version;
  DateTime trade_time;
  std::vector<std::string> factors;
  std::vector<std::string> instrument_ids;
  std::optional<std::string> adj_method;
};

// Cell value of the warehouse: a number that names its instrument and factor, e.g. 1002.0 for
// instrument 1 and factor 2 of the lists below; NaN for names not in them.
class ScriptedSource : public MatrixSource {
 public:
  std::vector<std::string> instruments{"i0", "i1", "i2", "i3", "i4", "i5"};
  std::vector<std::string> factors{"f0", "f1", "f2", "f3"};
  std::vector<SourceCall> calls;

  double value(const std::string& id, const std::string& factor) const {
    const auto i = index(instruments, id);
    const auto f = index(factors, factor);
    if (!i || !f) return std::nan("");
    return 1000.0 * static_cast<double>(*i) + static_cast<double>(*f);
  }

  BarDataMatrix matrix(const DateTime& trade_time, const std::vector<std::string>& wanted,
                       const std::vector<std::string>& ids) const {
    const std::vector<std::string> cols = wanted.empty() ? factors : wanted;
    Float64Matrix m(ids.size(), cols.size(), std::vector<double>(ids.size() * cols.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (std::size_t j = 0; j < cols.size(); ++j) m.at(i, j) = value(ids[i], cols[j]);
    }
    return BarDataMatrix(0, trade_time, trade_time, ids, cols, std::move(m));
  }

  BarDataMatrix get_factor_matrix(const DateTime& trade_time,
                                  const std::vector<std::string>& factors_,
                                  const std::vector<std::string>& ids) override {
    calls.push_back({"factor", "", trade_time, factors_, ids, std::nullopt});
    return matrix(trade_time, factors_, ids);
  }
  BarDataMatrix get_risk_factor_matrix(const std::string& version, const DateTime& trade_time,
                                       const std::vector<std::string>& factors_,
                                       const std::vector<std::string>& ids) override {
    calls.push_back({"risk_factor", version, trade_time, factors_, ids, std::nullopt});
    return matrix(trade_time, factors_, ids);
  }
  BarDataMatrix get_return_matrix(const DateTime& trade_time,
                                  const std::vector<std::string>& factors_,
                                  const std::vector<std::string>& ids,
                                  const std::optional<std::string>& adj_method) override {
    calls.push_back({"return", "", trade_time, factors_, ids, adj_method});
    return matrix(trade_time, factors_, ids);
  }

 private:
  static std::optional<std::size_t> index(const std::vector<std::string>& v, const std::string& s) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == s) return i;
    }
    return std::nullopt;
  }
};

struct FetchCall {
  std::vector<std::string> factors;
  std::vector<std::string> instrument_ids;
  FetchArgs kwargs;
};

class ScriptedCache : public DataCache {
 public:
  using Fetch = std::function<Table(const DateTime&, const std::vector<std::string>&,
                                    const std::vector<std::string>&)>;

  ScriptedCache(ScriptedSource& source, const std::string& data_path, std::string prefix,
                bool update_cache = false, bool cache_only = false)
      : DataCache(source, data_path, std::move(prefix), update_cache, cache_only),
        source_(source) {}

  std::vector<FetchCall> fetches;
  // Replaces the warehouse answer when set.
  Fetch fetch;
  // Makes the next cache-file writes throw, as a full disk would.
  bool fail_file_writes = false;

  Table get_data_matrix(const DateTime& trade_time, const std::vector<std::string>& factors,
                        const std::vector<std::string>& instrument_ids,
                        const FetchArgs& kwargs) override {
    fetches.push_back({factors, instrument_ids, kwargs});
    if (fetch) return fetch(trade_time, factors, instrument_ids);
    return f64_to_f32(source_.matrix(trade_time, factors, instrument_ids).to_df());
  }

 protected:
  void write_cache_file(const Table& df, const std::string& filepath) override {
    if (fail_file_writes) throw std::runtime_error("No space left on device");
    DataCache::write_cache_file(df, filepath);
  }

 private:
  ScriptedSource& source_;
};

}  // namespace vesmer::testing
