// The matrix builders: warehouse rows in long form (one row per instrument, id and bar time)
// pivoted into one BarDataMatrix per bar. Each call runs exactly one store query.
#include <algorithm>
#include <cstdio>

#include "vesmer/sql/value.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {
namespace {

constexpr std::int64_t kMaxListSpanDays = 30;

// expire_days counts calendar days back; every non-negative int64 is taken as it is (a look-back
// past 0001-01-01 is then the range error of the day arithmetic).
void check_expire_days(std::int64_t expire_days) {
  if (expire_days < 0) {
    throw std::invalid_argument("expire_days must be greater than or equal to 0, got " +
                                std::to_string(expire_days));
  }
}

// A bar time as the store returned it: a date-time keeps its zone (or none); a text is read as a
// zone-less wall-clock time.
DateTime bar_time(const Value& v) {
  if (const auto* t = v.get_if<DateTime>()) return *t;
  if (const auto* d = v.get_if<Date>()) {
    return DateTime(LocalTime(Micros(d->time_since_epoch())));
  }
  if (const auto* s = v.get_if<std::string>()) {
    if (auto t = parse_local(*s)) return DateTime(*t);
  }
  throw std::invalid_argument("trade_time holds no date-time: " + to_string(v));
}

}  // namespace

BarDataMatrix Vesmer::one_bar(const Table& rows, const std::string& id_column,
                              const std::vector<std::string>& ids,
                              const std::vector<std::string>& instrument_ids,
                              const DateTime& trade_time) const {
  if (rows.empty()) {
    return BarDataMatrix::get_empty_matrix(instrument_ids, ids, trade_time, setting->timezone);
  }
  // Not aggregating: two rows for one instrument and id are an error of the pivot.
  const Table wide = rows.pivot({"instrument_id"}, id_column, "value");
  return BarDataMatrix::from_df(instrument_ids, ids, trade_time, wide);
}

BarDataMatrix Vesmer::get_factor_matrix(const DateTime& trade_time,
                                        const std::vector<std::string>& factors,
                                        const std::vector<std::string>& instrument_ids) {
  const Table rows = starrocks().get_factor_data(trade_time, trade_time, factors, instrument_ids);
  return one_bar(rows, "factor_id", factors, instrument_ids, trade_time);
}

BarDataMatrix Vesmer::get_return_matrix(const DateTime& trade_time,
                                        const std::vector<std::string>& factors,
                                        const std::vector<std::string>& instrument_ids,
                                        const std::string& adj_method) {
  const Table rows =
      starrocks().get_return_data(trade_time, trade_time, factors, instrument_ids, adj_method);
  return one_bar(rows, "factor_id", factors, instrument_ids, trade_time);
}

BarDataMatrix Vesmer::get_risk_factor_matrix(const std::string& version, const DateTime& trade_time,
                                             const std::vector<std::string>& factors,
                                             const std::vector<std::string>& instrument_ids) {
  const Table rows =
      starrocks().get_risk_factor_data(version, trade_time, trade_time, factors, instrument_ids);
  return one_bar(rows, "factor_id", factors, instrument_ids, trade_time);
}

BarDataMatrix Vesmer::get_indicator_matrix(const DateTime& trade_time,
                                           const std::vector<std::string>& indicators,
                                           const std::vector<std::string>& instrument_ids,
                                           std::int64_t expire_days, bool realtime) {
  check_expire_days(expire_days);
  // The look-back day is read from the time's own clock fields, without zone conversion.
  const Date back = Calendar::datetime2date(add_days(trade_time.local(), -expire_days));
  const LocalTime start = Calendar::date2datetime(calendar().get_latest_trade_date(back));
  const Table rows = starrocks().get_indicator_data(start, trade_time,
                                                    {.indicators = indicators,
                                                     .instruments = instrument_ids,
                                                     .use_last = true,
                                                     .realtime = realtime});
  return one_bar(rows, "indicator_id", indicators, instrument_ids, trade_time);
}

std::vector<BarDataMatrix> Vesmer::get_indicator_matrix_list(
    Date start_date, Date end_date, const std::vector<std::string>& indicators,
    const std::vector<std::string>& instrument_ids, std::int64_t expire_days) {
  check_expire_days(expire_days);
  const Date look_back = calendar().get_latest_trade_date(add_days(start_date, -expire_days));
  if ((end_date - look_back).count() > kMaxListSpanDays) {
    throw AssertionError(format_date(look_back) + "~" + format_date(end_date) + " > " +
                         std::to_string(kMaxListSpanDays) + " days");
  }
  const Table rows = starrocks().get_indicator_data(
      Calendar::date2datetime(look_back), Calendar::date2datetime(end_date),
      {.indicators = indicators, .instruments = instrument_ids});
  std::vector<BarDataMatrix> out;
  if (rows.empty()) return out;
  // The look-back days only widen the query: the list starts at 00:00 of start_date.
  const LocalTime first_bar = Calendar::date2datetime(start_date);
  for (const Table& bar : rows.sort("trade_time").partition_by({"trade_time"})) {
    const DateTime t = bar_time(bar.column("trade_time").value(0));
    if (t.local() < first_bar) continue;
    out.push_back(one_bar(bar, "indicator_id", indicators, instrument_ids, t));
  }
  return out;
}

}  // namespace vesmer
