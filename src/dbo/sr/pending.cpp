// Operations of the warehouse store that are not built yet.
#include "vesmer/dbo/sr.hpp"
#include "vesmer/errors.hpp"

namespace vesmer {

// Each method here only throws `NotImplementedError` carrying its own name. No query or request is
// sent, and the parameters are unnamed, so none is read.
Table StarRocks::get_indicator_type() { throw NotImplementedError("get_indicator_type"); }
Table StarRocks::get_factor_info(const std::vector<std::string>&, const std::vector<std::string>&) {
  throw NotImplementedError("get_factor_info");
}
Table StarRocks::get_seq_factor_info(const std::string&, const std::vector<std::string>&) {
  throw NotImplementedError("get_seq_factor_info");
}
Table StarRocks::get_future_seq_factor_info(const std::string&, const std::vector<std::string>&) {
  throw NotImplementedError("get_future_seq_factor_info");
}
Table StarRocks::get_seq_y_info(const std::string&, const std::vector<std::string>&) {
  throw NotImplementedError("get_seq_y_info");
}
Table StarRocks::get_factor_type() { throw NotImplementedError("get_factor_type"); }
Table StarRocks::get_indicator_info(const std::vector<std::string>&,
                                    const std::vector<std::string>&) {
  throw NotImplementedError("get_indicator_info");
}
Table StarRocks::get_future_domain_info(const FutureDomainInfoOptions&) {
  throw NotImplementedError("get_future_domain_info");
}
Table StarRocks::get_future_snapshot(const ProductList&, TimeArg, TimeArg, const std::string&,
                                     std::int64_t, const std::string&) {
  throw NotImplementedError("get_future_snapshot");
}
Table StarRocks::get_indicator_data(TimeArg, TimeArg, const IndicatorDataOptions&) {
  throw NotImplementedError("get_indicator_data");
}
Table StarRocks::get_seq_factor_data(TimeArg, TimeArg, const std::vector<std::string>&,
                                     const std::vector<std::string>&) {
  throw NotImplementedError("get_seq_factor_data");
}
Table StarRocks::get_future_seq_factor_data(TimeArg, TimeArg, const std::vector<std::string>&,
                                            const std::vector<std::string>&) {
  throw NotImplementedError("get_future_seq_factor_data");
}
Table StarRocks::get_seq_factor_stat(TimeArg, TimeArg, const std::string&,
                                     const std::vector<std::string>&,
                                     const std::vector<std::string>&) {
  throw NotImplementedError("get_seq_factor_stat");
}
Table StarRocks::get_future_seq_factor_stat(TimeArg, TimeArg, const std::string&,
                                            const std::vector<std::string>&,
                                            const std::vector<std::string>&) {
  throw NotImplementedError("get_future_seq_factor_stat");
}
Table StarRocks::get_factor_data(TimeArg, TimeArg, const std::vector<std::string>&,
                                 const std::vector<std::string>&, const std::vector<std::string>&) {
  throw NotImplementedError("get_factor_data");
}
Table StarRocks::get_risk_factor_data(const std::string&, TimeArg, TimeArg,
                                      const std::vector<std::string>&,
                                      const std::vector<std::string>&) {
  throw NotImplementedError("get_risk_factor_data");
}
Table StarRocks::get_return_data(TimeArg, TimeArg, const std::vector<std::string>&,
                                 const std::vector<std::string>&, const std::string&) {
  throw NotImplementedError("get_return_data");
}
Table StarRocks::get_seq_y_data(TimeArg, TimeArg, const std::vector<std::string>&,
                                const std::vector<std::string>&) {
  throw NotImplementedError("get_seq_y_data");
}
Table StarRocks::get_seq_y_stat(TimeArg, TimeArg, const std::string&,
                                const std::vector<std::string>&, const std::vector<std::string>&) {
  throw NotImplementedError("get_seq_y_stat");
}
Table StarRocks::get_ex_factor_info(const std::vector<std::string>&, std::optional<TimeArg>) {
  throw NotImplementedError("get_ex_factor_info");
}
Table StarRocks::get_ex_split_info(const std::vector<std::string>&, std::optional<TimeArg>) {
  throw NotImplementedError("get_ex_split_info");
}
// Throws before any day list is built, so a caller never gets an empty vector from this method.
std::vector<Date> StarRocks::get_trading_days(TimeArg, TimeArg, const std::string&) {
  throw NotImplementedError("get_trading_days");
}
Table StarRocks::get_kline(const std::string&, const KlineOptions&) {
  throw NotImplementedError("get_kline");
}
Table StarRocks::_get_fut_kline(const std::string&, const std::vector<std::string>&,
                                std::optional<TimeArg>, std::optional<TimeArg>) {
  throw NotImplementedError("_get_fut_kline");
}
Table StarRocks::get_fut_kline(const std::string&, const ProductList&, TimeArg, TimeArg,
                               const std::string&, std::int64_t, const std::string&) {
  throw NotImplementedError("get_fut_kline");
}
Table StarRocks::get_md_transaction(TimeArg, TimeArg, const std::vector<std::string>&,
                                    const std::vector<std::string>&) {
  throw NotImplementedError("get_md_transaction");
}
Table StarRocks::get_instrument_industry(TimeArg, const std::string&, std::int64_t, bool) {
  throw NotImplementedError("get_instrument_industry");
}
std::vector<std::string> StarRocks::get_instrument_list(TimeArg, const std::vector<std::string>&) {
  throw NotImplementedError("get_instrument_list");
}
Table StarRocks::get_universe(TimeArg, const std::optional<std::string>&) {
  throw NotImplementedError("get_universe");
}
Table StarRocks::get_instrument_info(TimeArg, const std::optional<std::vector<std::string>>&,
                                     const std::optional<std::string>&,
                                     const std::optional<std::string>&) {
  throw NotImplementedError("get_instrument_info");
}
Table StarRocks::get_md_snapshot(TimeArg, TimeArg, const std::vector<std::string>&,
                                 const std::vector<std::string>&) {
  throw NotImplementedError("get_md_snapshot");
}
Table StarRocks::get_future_md_snapshot(TimeArg, TimeArg, const std::vector<std::string>&,
                                        const std::vector<std::string>&) {
  throw NotImplementedError("get_future_md_snapshot");
}
Table StarRocks::get_seq_snapshot(TimeArg, TimeArg, const std::vector<std::string>&) {
  throw NotImplementedError("get_seq_snapshot");
}
Table StarRocks::get_resample_lob(const std::string&, TimeArg, TimeArg,
                                  const std::vector<std::string>&) {
  throw NotImplementedError("get_resample_lob");
}
Table StarRocks::get_last_seq_snapshot(TimeArg, const std::vector<std::string>&, bool) {
  throw NotImplementedError("get_last_seq_snapshot");
}
Table StarRocks::get_predictor_basket_series(TimeArg, TimeArg, const std::vector<std::int64_t>&,
                                             const std::vector<std::string>&) {
  throw NotImplementedError("get_predictor_basket_series");
}
Table StarRocks::get_index_weight(TimeArg, TimeArg, const std::vector<std::string>&,
                                  const std::vector<std::string>&) {
  throw NotImplementedError("get_index_weight");
}
Table StarRocks::get_etf_info(const std::vector<std::string>&) {
  throw NotImplementedError("get_etf_info");
}
Table StarRocks::get_etf_component(TimeArg, TimeArg, const std::vector<std::string>&,
                                   const std::vector<std::string>&) {
  throw NotImplementedError("get_etf_component");
}
Table StarRocks::get_etf_cash_component(TimeArg, TimeArg, const std::vector<std::string>&) {
  throw NotImplementedError("get_etf_cash_component");
}
// The load entry points below throw in the same way. Nothing is read from disk, no label is made
// and no poll is started.
Table StarRocks::get_loads(const std::string&) { throw NotImplementedError("get_loads"); }
void StarRocks::stream_load(const std::string&, const std::string&, const std::string&) {
  throw NotImplementedError("stream_load");
}
std::string StarRocks::broker_load_parquet(const std::string&, const std::string&,
                                           const std::vector<std::string>&, const std::string&,
                                           std::int64_t, const std::optional<std::string>&, bool) {
  throw NotImplementedError("broker_load_parquet");
}
std::string StarRocks::broker_load_csv(const std::string&, const std::string&,
                                       const std::vector<std::string>&, const std::string&,
                                       std::int64_t, const std::optional<std::string>&, bool) {
  throw NotImplementedError("broker_load_csv");
}
std::string StarRocks::get_profile(const std::string&) { throw NotImplementedError("get_profile"); }

}  // namespace vesmer
