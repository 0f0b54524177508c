// The facade's query operations: each hands its arguments, by position and unchanged (apart
// from an absent end filled in before the connector is taken), to the store operation of the
// same name and returns its result as it comes.
#include <exception>
#include <new>

#include "vesmer/dbo/pg.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {
namespace {

// An absent end becomes plus_one_day(start). A given end is passed through as it is, even if it
// lies before start, because nothing here compares the two.
TimeArg end_or_next_day(const TimeArg& start, const std::optional<TimeArg>& end) {
  return end ? *end : plus_one_day(start);
}

// An absent end becomes the start itself, so the store is asked for a range that opens and closes
// at the same point: with start t and no end, the call carries (t, t).
TimeArg end_or_start(const TimeArg& start, const std::optional<TimeArg>& end) {
  return end ? *end : start;
}

// Runs `call`; any error becomes VesmerError with the same message, the error as its cause.
template <class F>
auto wrap_errors(F&& call) -> decltype(call()) {
  // The return type follows call(), so the same wrapper serves a lambda returning void
  // (upsert_from_file) and one returning Table.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    // Out of memory leaves unchanged. This handler must come before the std::exception one:
    // bad_alloc derives from std::exception, and catch clauses are tried in order.
    throw;
  } catch (const std::exception& e) {
    // current_exception keeps the original error as the cause. An exception not derived from
    // std::exception matches neither handler and passes through unwrapped.
    throw VesmerError(e.what(), std::current_exception());
  }
}

}  // namespace

// The options struct is handed over whole; any default it carries is applied by the store.
Table Vesmer::get_kline(const std::string& freq, const KlineOptions& options) {
  return starrocks().get_kline(freq, options);
}

// Both dates are required, so no end is filled in. Like every method here that is not wrapped,
// errors, including a missing StarRocks section, reach the caller as the connector raised them.
Table Vesmer::get_fut_kline(const std::string& freq, const ProductList& instrument_sub_type,
                            TimeArg start_date, TimeArg end_date, const std::string& market,
                            std::int64_t rank_id, const std::string& domain_factor) {
  return starrocks().get_fut_kline(freq, instrument_sub_type, start_date, end_date, market, rank_id,
                                   domain_factor);
}

// Takes no arguments; the whole type list comes from the store.
Table Vesmer::get_indicator_type() { return starrocks().get_indicator_type(); }

Table Vesmer::get_factor_type() { return starrocks().get_factor_type(); }

Table Vesmer::get_indicator_info(const std::vector<std::string>& indicators,
                                 const std::vector<std::string>& types) {
  // The two lists are passed as given; what an empty list means is up to the store.
  return starrocks().get_indicator_info(indicators, types);
}

Table Vesmer::get_factor_info(const std::vector<std::string>& factors,
                              const std::vector<std::string>& types) {
  return starrocks().get_factor_info(factors, types);
}

Table Vesmer::get_seq_factor_info(const std::string& resample_type,
                                  const std::vector<std::string>& factors) {
  // resample_type is passed first, ahead of the factor list, matching the store's parameter order.
  return starrocks().get_seq_factor_info(resample_type, factors);
}

Table Vesmer::get_future_seq_factor_info(const std::string& resample_type,
                                         const std::vector<std::string>& factors) {
  return starrocks().get_future_seq_factor_info(resample_type, factors);
}

Table Vesmer::get_seq_y_info(const std::string& resample_type,
                             const std::vector<std::string>& factors) {
  return starrocks().get_seq_y_info(resample_type, factors);
}

// With no end_time the stat is asked for the single time start_time; the seq and stat reads below
// all default this way, unlike the day-range reads.
Table Vesmer::get_seq_factor_stat(TimeArg start_time, std::optional<TimeArg> end_time,
                                  const std::string& stat_type,
                                  const std::vector<std::string>& factors,
                                  const std::vector<std::string>& instruments) {
  const TimeArg end = end_or_start(start_time, end_time);
  return starrocks().get_seq_factor_stat(start_time, end, stat_type, factors, instruments);
}

Table Vesmer::get_future_seq_factor_stat(TimeArg start_time, std::optional<TimeArg> end_time,
                                         const std::string& stat_type,
                                         const std::vector<std::string>& factors,
                                         const std::vector<std::string>& instruments) {
  const TimeArg end = end_or_start(start_time, end_time);
  return starrocks().get_future_seq_factor_stat(start_time, end, stat_type, factors, instruments);
}

Table Vesmer::get_seq_y_stat(TimeArg start_time, std::optional<TimeArg> end_time,
                             const std::string& stat_type, const std::vector<std::string>& factors,
                             const std::vector<std::string>& instruments) {
  const TimeArg end = end_or_start(start_time, end_time);
  return starrocks().get_seq_y_stat(start_time, end, stat_type, factors, instruments);
}

// Designated initializers must follow the filter struct's declaration order (indicators,
// instruments, types), a C++20 rule, so reordering the struct's fields breaks this line.
Table Vesmer::get_indicator_data(TimeArg start_time, std::optional<TimeArg> end_time,
                                 const std::vector<std::string>& indicators,
                                 const std::vector<std::string>& instruments,
                                 const std::vector<std::string>& types) {
  const TimeArg end = end_or_next_day(start_time, end_time);
  return starrocks().get_indicator_data(
      start_time, end, {.indicators = indicators, .instruments = instruments, .types = types});
}

// Returns plain instrument ids rather than a Table.
std::vector<std::string> Vesmer::get_instrument_list(TimeArg trade_date,
                                                     const std::vector<std::string>& indicators) {
  return starrocks().get_instrument_list(trade_date, indicators);
}

// The three optionals stay optional, so the store decides what an absent fields list, market or
// instrument type means.
Table Vesmer::get_instrument_info(TimeArg trade_date,
                                  const std::optional<std::vector<std::string>>& fields,
                                  const std::optional<std::string>& market,
                                  const std::optional<std::string>& instrument_type) {
  return starrocks().get_instrument_info(trade_date, fields, market, instrument_type);
}

Table Vesmer::get_future_domain_info(const FutureDomainInfoOptions& options) {
  return starrocks().get_future_domain_info(options);
}

// Takes the same product list, market, rank and domain arguments as get_fut_kline, with no
// frequency.
Table Vesmer::get_future_snapshot(const ProductList& instrument_sub_type, TimeArg start_date,
                                  TimeArg end_date, const std::string& market, std::int64_t rank_id,
                                  const std::string& domain_factor) {
  return starrocks().get_future_snapshot(instrument_sub_type, start_date, end_date, market, rank_id,
                                         domain_factor);
}

// An absent universe is passed on as absent.
Table Vesmer::get_universe(TimeArg trade_date, const std::optional<std::string>& universe) {
  return starrocks().get_universe(trade_date, universe);
}

// Uses the same start-only default as the stat reads: no end_time means start_time to start_time.
Table Vesmer::get_seq_factor_data(TimeArg start_time, std::optional<TimeArg> end_time,
                                  const std::vector<std::string>& factors,
                                  const std::vector<std::string>& instruments) {
  const TimeArg end = end_or_start(start_time, end_time);
  return starrocks().get_seq_factor_data(start_time, end, factors, instruments);
}

Table Vesmer::get_future_seq_factor_data(TimeArg start_time, std::optional<TimeArg> end_time,
                                         const std::vector<std::string>& factors,
                                         const std::vector<std::string>& instruments) {
  const TimeArg end = end_or_start(start_time, end_time);
  return starrocks().get_future_seq_factor_data(start_time, end, factors, instruments);
}

// Unlike get_seq_factor_data, an absent end here becomes plus_one_day(start_time).
Table Vesmer::get_factor_data(TimeArg start_time, std::optional<TimeArg> end_time,
                              const std::vector<std::string>& factors,
                              const std::vector<std::string>& instruments,
                              const std::vector<std::string>& types) {
  const TimeArg end = end_or_next_day(start_time, end_time);
  return starrocks().get_factor_data(start_time, end, factors, instruments, types);
}

// adj_method goes through untouched; this layer neither checks nor defaults it.
Table Vesmer::get_return_data(TimeArg start_time, std::optional<TimeArg> end_time,
                              const std::vector<std::string>& factors,
                              const std::vector<std::string>& instruments,
                              const std::string& adj_method) {
  const TimeArg end = end_or_next_day(start_time, end_time);
  return starrocks().get_return_data(start_time, end, factors, instruments, adj_method);
}

Table Vesmer::get_seq_y_data(TimeArg start_time, std::optional<TimeArg> end_time,
                             const std::vector<std::string>& factors,
                             const std::vector<std::string>& instruments) {
  const TimeArg end = end_or_start(start_time, end_time);
  return starrocks().get_seq_y_data(start_time, end, factors, instruments);
}

// The optional trade date is not filled in here; the store receives it absent.
Table Vesmer::get_ex_factor_info(const std::vector<std::string>& instruments,
                                 std::optional<TimeArg> trade_date) {
  return starrocks().get_ex_factor_info(instruments, trade_date);
}

Table Vesmer::get_ex_split_info(const std::vector<std::string>& instruments,
                                std::optional<TimeArg> trade_date) {
  return starrocks().get_ex_split_info(instruments, trade_date);
}

// industry_level and use_last go to the store as given, with no range check at this layer.
Table Vesmer::get_instrument_industry(TimeArg trade_date, const std::string& industry_source,
                                      std::int64_t industry_level, bool use_last) {
  return starrocks().get_instrument_industry(trade_date, industry_source, industry_level, use_last);
}

// The market data reads (transaction, snapshot, seq snapshot, resample LOB) all take
// plus_one_day(start_date) when no end is given.
Table Vesmer::get_md_transaction(TimeArg start_date, std::optional<TimeArg> end_date,
                                 const std::vector<std::string>& instruments,
                                 const std::vector<std::string>& markets) {
  const TimeArg end = end_or_next_day(start_date, end_date);
  return starrocks().get_md_transaction(start_date, end, instruments, markets);
}

Table Vesmer::get_md_snapshot(TimeArg start_date, std::optional<TimeArg> end_date,
                              const std::vector<std::string>& instruments,
                              const std::vector<std::string>& markets) {
  const TimeArg end = end_or_next_day(start_date, end_date);
  return starrocks().get_md_snapshot(start_date, end, instruments, markets);
}

Table Vesmer::get_seq_snapshot(TimeArg start_date, std::optional<TimeArg> end_date,
                               const std::vector<std::string>& instruments) {
  const TimeArg end = end_or_next_day(start_date, end_date);
  return starrocks().get_seq_snapshot(start_date, end, instruments);
}

Table Vesmer::get_resample_lob(const std::string& resample_type, TimeArg start_date,
                               std::optional<TimeArg> end_date,
                               const std::vector<std::string>& instruments) {
  const TimeArg end = end_or_next_day(start_date, end_date);
  return starrocks().get_resample_lob(resample_type, start_date, end, instruments);
}

// Only an end time is taken, so there is no range to default.
Table Vesmer::get_last_seq_snapshot(TimeArg end_time, const std::vector<std::string>& instruments,
                                    bool is_filter_limit) {
  return starrocks().get_last_seq_snapshot(end_time, instruments, is_filter_limit);
}

// Predictors are integer ids, unlike the string factor lists of the other reads.
Table Vesmer::get_predictor_basket_series(TimeArg start_date, TimeArg end_date,
                                          const std::vector<std::int64_t>& predictors,
                                          const std::vector<std::string>& instruments) {
  return starrocks().get_predictor_basket_series(start_date, end_date, predictors, instruments);
}

// Also used by the Calendar constructor, which always supplies an end.
std::vector<Date> Vesmer::get_trading_days(TimeArg start_date, std::optional<TimeArg> end_date,
                                           const std::string& market) {
  const TimeArg end = end_or_next_day(start_date, end_date);
  return starrocks().get_trading_days(start_date, end, market);
}

Table Vesmer::get_etf_info(const std::vector<std::string>& etf_ids) {
  return starrocks().get_etf_info(etf_ids);
}

// Both dates are required; the two id lists filter the ETFs and their components separately.
Table Vesmer::get_etf_component(TimeArg start_date, TimeArg end_date,
                                const std::vector<std::string>& instrument_ids,
                                const std::vector<std::string>& com_instrument_ids) {
  return starrocks().get_etf_component(start_date, end_date, instrument_ids, com_instrument_ids);
}

Table Vesmer::get_etf_cash_component(TimeArg start_date, TimeArg end_date,
                                     const std::vector<std::string>& instrument_ids) {
  return starrocks().get_etf_cash_component(start_date, end_date, instrument_ids);
}

// The only write here. It is wrapped so that a stream_load failure, or a missing StarRocks
// section, since starrocks() runs inside the lambda, reaches the caller as VesmerError with the
// original error as its cause.
void Vesmer::upsert_from_file(const std::string& database, const std::string& table,
                              const std::string& file_path) {
  wrap_errors([&] { starrocks().stream_load(database, table, file_path); });
}

// Served by Postgres, not StarRocks; the end date is a CalendarDay and an absent one stays absent.
Table Vesmer::get_blacklist(const std::vector<std::string>& blacklist_ids,
                            std::optional<CalendarDay> end_date) {
  return wrap_errors([&] { return postgres().get_blacklist(blacklist_ids, end_date); });
}

Table Vesmer::get_sbl_list(const std::vector<std::string>& brokers,
                           const std::vector<std::string>& sbl_ids,
                           std::optional<CalendarDay> start_date,
                           std::optional<CalendarDay> end_date) {
  // The request's version is fixed at 1 here; brokers, ids and both optional dates go in as given.
  return wrap_errors([&] {
    return postgres().get_sbl_list({.brokers = brokers,
                                    .sbl_ids = sbl_ids,
                                    .start_date = start_date,
                                    .end_date = end_date,
                                    .version = 1});
  });
}

// The one StarRocks read whose errors are turned into VesmerError with a cause; the other reads
// let the connector's own errors through.
Table Vesmer::get_index_weight(TimeArg start_date, TimeArg end_date,
                               const std::vector<std::string>& index_ids,
                               const std::vector<std::string>& instruments) {
  return wrap_errors(
      [&] { return starrocks().get_index_weight(start_date, end_date, index_ids, instruments); });
}

}  // namespace vesmer
