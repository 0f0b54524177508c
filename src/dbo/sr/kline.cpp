// StarRocks: bars pivoted in the warehouse from the bar-field indicators, optionally adjusted
// backward by the cumulative ex-right factors; also the futures bars of the chain walk.
#include <array>
#include <stdexcept>

#include "dbo/sr/internal.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/compute.hpp"

namespace vesmer {

using sr_internal::Select;

namespace sr_internal {

constexpr std::array<const char*, 7> kFrequencies = {"1min",  "5min", "10min", "15min",
                                                     "1hour", "1day", "1d"};
constexpr std::array<const char*, 6> kBarColumns = {"open_price",  "high_price", "low_price",
                                                    "close_price", "volume",     "amount"};

void check_freq(const std::string& freq) {
  for (const char* f : kFrequencies) {
    if (freq == f) return;
  }
  throw std::runtime_error(
      "freq must be ('1min', '5min', '10min', '15min', '1hour', '1day', '1d')");
}

// The bar statement: one row per instrument and bar time, each field the value of its indicator.
Table read_bars(StarRocks& sr, const std::array<std::string, 6>& ids,
                const std::vector<std::string>& instruments, const TimeArg& start,
                const TimeArg& end) {
  // The CASE ids are bound first, then the conditions, in statement order.
  Select out("");
  std::string text = "SELECT instrument_id, trade_time";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    text += ", MAX(CASE WHEN indicator_id = " + out.bind(ids[i]) + " THEN value END) AS " +
            kBarColumns[i];
  }
  out.set_head(text + " FROM indicator_table");
  out.half_open("trade_time", ymd_hms(start), ymd_hms(end));
  out.in("indicator_id", std::vector<std::string>(ids.begin(), ids.end()));
  out.in("instrument_id", instruments);
  out.tail(" GROUP BY instrument_id, trade_time ORDER BY trade_time");
  return run_large(sr, out);
}

Table with_trade_date(const Table& bars) {
  return bars.with_column("trade_date", dates_of(bars.column("trade_time")));
}

}  // namespace sr_internal

// Prices times the factor in force at each bar (a factor counts from its ex-date's first bar),
// volume divided by it; bars before an instrument's first factor keep factor 1.
Table sr_internal::adjust_backward(const Table& bars, const Table& factors) {
  const std::int64_t m = factors.num_rows();
  Table b = bars;
  for (const char* c : sr_internal::kBarColumns) {
    b = b.with_column(c, b.column(c).cast(DataType::float64()));
  }
  b = b.with_column("ex_cum_factor", Column::nulls(DataType::float64(), b.num_rows()));
  std::vector<Column> cols;
  for (const auto& name : b.column_names()) {
    if (name == "instrument_id") {
      cols.push_back(factors.column("instrument_id").cast(b.column(name).type()));
    } else if (name == "trade_date") {
      cols.push_back(factors.column("trade_date").cast(DataType::date()));
    } else if (name == "ex_cum_factor") {
      cols.push_back(factors.column("ex_cum_factor").cast(DataType::float64()));
    } else {
      cols.push_back(Column::nulls(b.column(name).type(), m));
    }
  }
  const Table f(b.column_names(), cols);
  Table all = concat({b, f})
                  .sort({{"trade_date"}, {"trade_time", SortOrder::kAscending, NullOrder::kFirst}})
                  .forward_fill({"ex_cum_factor"}, {"instrument_id"});
  all = all.filter(all.column("trade_time").is_not_null());
  const Column factor = all.column("ex_cum_factor").fill_null(1.0);
  for (const char* c : {"open_price", "high_price", "low_price", "close_price"}) {
    all = all.with_column(c, multiply(all.column(c), factor));
  }
  all = all.with_column("volume", divide(all.column("volume"), factor));
  return all.drop({"ex_cum_factor"}).sort("trade_time");
}

namespace {

std::string bar_freq(const std::string& freq) { return freq == "1day" ? "1d" : freq; }

}  // namespace

Table StarRocks::get_kline(const std::string& freq, const KlineOptions& o) {
  sr_internal::check_freq(freq);
  const TimeArg start = o.start_time.value_or(TimeArg(make_local(1900, 1, 1)));
  const TimeArg end = o.end_time.value_or(TimeArg(clock().local_now()));
  if (o.adj_method && *o.adj_method != "forward" && *o.adj_method != "backward") {
    throw std::runtime_error("adj_method must be ('forward', 'backward', None)");
  }
  if (o.adj_method == "forward") throw NotImplementedError("forward method not implemented yet");
  const std::string f = bar_freq(freq);
  const std::array<std::string, 6> ids = {f + "_stat_open",   f + "_stat_high",
                                          f + "_stat_low",    f + "_stat_close",
                                          f + "_stat_volume", f + "_stat_amount"};
  const Table bars = sr_internal::read_bars(*this, ids, o.instruments, start, end);
  if (bars.num_rows() == 0) return bars;
  const Table dated = sr_internal::with_trade_date(bars);
  if (!o.adj_method) return dated;

  Select s("SELECT instrument_id, ex_date, ex_cum_factor FROM ex_factor_info");
  s.where("ex_date <= " + s.bind(sr_internal::ymd(end)));
  s.in("instrument_id", o.instruments);
  s.tail(" ORDER BY instrument_id, ex_date");
  const Table factors = sr_internal::run_large(*this, s);
  if (factors.num_rows() == 0) return dated;
  return sr_internal::adjust_backward(dated, factors.rename({{"ex_date", "trade_date"}}));
}

Table StarRocks::_get_fut_kline(const std::string& freq,
                                const std::vector<std::string>& instruments,
                                std::optional<TimeArg> start_time,
                                std::optional<TimeArg> end_time) {
  sr_internal::check_freq(freq);
  const TimeArg start = start_time.value_or(TimeArg(make_local(1900, 1, 1)));
  const TimeArg end = end_time.value_or(TimeArg(clock().local_now()));
  const std::string f = bar_freq(freq);
  const std::array<std::string, 6> ids = {"kline_open_" + f,   "kline_high_" + f,
                                          "kline_low_" + f,    "kline_close_" + f,
                                          "kline_volume_" + f, "kline_amount_" + f};
  const Table bars = sr_internal::read_bars(*this, ids, instruments, start, end);
  if (bars.num_rows() == 0) return bars;
  return sr_internal::with_trade_date(bars);
}

}  // namespace vesmer
