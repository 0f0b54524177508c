// StarRocks: predictor back-test baskets, index weights and ETF reference data.
#include "dbo/sr/internal.hpp"
#include "vesmer/errors.hpp"

namespace vesmer {

using sr_internal::Select;

namespace {

Select days(const char* table, const char* column, const TimeArg& start, const TimeArg& end) {
  Select s(std::string("SELECT * FROM ") + table);
  s.half_open(column, sr_internal::ymd(start), sr_internal::ymd(end));
  return s;
}

}  // namespace

Table StarRocks::get_predictor_basket_series(TimeArg start_date, TimeArg end_date,
                                             const std::vector<std::int64_t>& predictors,
                                             const std::vector<std::string>& instruments) {
  Select s = days("predictor_table_backtest", "trade_time", start_date, end_date);
  s.in("instrument_id", instruments).in("predictor_no", predictors);
  return sr_internal::run_large(*this, s);
}

Table StarRocks::get_index_weight(TimeArg start_date, TimeArg end_date,
                                  const std::vector<std::string>& index_ids,
                                  const std::vector<std::string>& instruments) {
  Select s = days("index_weight", "trade_time", start_date, end_date);
  s.in("index_id", index_ids).in("instrument_id", instruments);
  return sr_internal::run_large(*this, s);
}

Table StarRocks::get_etf_info(const std::vector<std::string>& etf_ids) {
  Select s("SELECT * FROM etf_info");
  s.in("instrument_id", etf_ids);
  QueryResult r = query(s.sql(), "dataframe", s.params());
  if (!r.is_dataframe()) throw AssertionError("");
  return std::move(r).dataframe();
}

Table StarRocks::get_etf_component(TimeArg start_date, TimeArg end_date,
                                   const std::vector<std::string>& instrument_ids,
                                   const std::vector<std::string>& com_instrument_ids) {
  Select s = days("etf_components", "trade_date", start_date, end_date);
  s.in("instrument_id", instrument_ids).in("com_instrument_id", com_instrument_ids);
  s.where("com_instrument_id <> '159900'");
  return sr_internal::run_large(*this, s);
}

Table StarRocks::get_etf_cash_component(TimeArg start_date, TimeArg end_date,
                                        const std::vector<std::string>& instrument_ids) {
  Select s = days("etf_cash_components", "trade_date", start_date, end_date);
  s.in("instrument_id", instrument_ids);
  return sr_internal::run_large(*this, s);
}

}  // namespace vesmer
