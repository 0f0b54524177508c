// `MatrixSource`: where a data cache fetches the matrices its files lack. The facade serves it in
// production (see `FacadeMatrixSource` in caches.hpp); tests and tools may supply their own. A
// source is owned by the caller and must outlive every cache built on it; the caches call it on
// their caller's thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vesmer/util/time.hpp"

namespace vesmer {

struct BarDataMatrix;

class MatrixSource {
 public:
  virtual ~MatrixSource() = default;

  // One bar's factor values: one row per instrument of `instrument_ids` in that order, one column
  // per factor (every factor found when `factors` is empty), NaN where nothing is stored.
  virtual BarDataMatrix get_factor_matrix(const DateTime& trade_time,
                                          const std::vector<std::string>& factors,
                                          const std::vector<std::string>& instrument_ids) = 0;
  // The same for the risk factors of one risk-model `version`.
  virtual BarDataMatrix get_risk_factor_matrix(const std::string& version,
                                               const DateTime& trade_time,
                                               const std::vector<std::string>& factors,
                                               const std::vector<std::string>& instrument_ids) = 0;
  // The same for forward returns; without `adj_method` the source's own default ("forward")
  // applies.
  virtual BarDataMatrix get_return_matrix(const DateTime& trade_time,
                                          const std::vector<std::string>& factors,
                                          const std::vector<std::string>& instrument_ids,
                                          const std::optional<std::string>& adj_method) = 0;
};

}  // namespace vesmer
