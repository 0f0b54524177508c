// `FacadeMatrixSource`: the matrix source of the caches served by a data-access facade (`Vesmer`)
// that the caller owns. It forwards each fetch unchanged, so the facade's errors (for instance
// VesmerError "StarRocks is not set") reach the reader as they are. The facade must outlive the
// source, and the source every cache built on it; both are used on the caller's thread.
//
// Example:
//   Vesmer vesmer(setting);
//   FacadeMatrixSource<Vesmer> source(vesmer);
//   FactorDataCache cache(source, "/data/sftp/factors", "factors");
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vesmer/datacache/matrix_source.hpp"
#include "vesmer/vesmer/bar_data_matrix.hpp"

namespace vesmer {

template <class Facade>
class FacadeMatrixSource final : public MatrixSource {
 public:
  explicit FacadeMatrixSource(Facade& facade) : facade_(&facade) {}

  BarDataMatrix get_factor_matrix(const DateTime& trade_time,
                                  const std::vector<std::string>& factors,
                                  const std::vector<std::string>& instrument_ids) override {
    return facade_->get_factor_matrix(trade_time, factors, instrument_ids);
  }
  BarDataMatrix get_risk_factor_matrix(const std::string& version, const DateTime& trade_time,
                                       const std::vector<std::string>& factors,
                                       const std::vector<std::string>& instrument_ids) override {
    return facade_->get_risk_factor_matrix(version, trade_time, factors, instrument_ids);
  }
  BarDataMatrix get_return_matrix(const DateTime& trade_time,
                                  const std::vector<std::string>& factors,
                                  const std::vector<std::string>& instrument_ids,
                                  const std::optional<std::string>& adj_method) override {
    if (adj_method) {
      return facade_->get_return_matrix(trade_time, factors, instrument_ids, *adj_method);
    }
    return facade_->get_return_matrix(trade_time, factors, instrument_ids);
  }

 private:
  Facade* facade_;
};

}  // namespace vesmer
