// Reads of the sample warehouse through the facade: k-lines, a factor matrix and the calendar.
// Every call goes to the warehouse store, which builds one SQL statement per read with the
// caller's values bound as parameters (tables and columns: src/dbo/sr/README.md).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include <vesmer.hpp>
#include <vesmer/util/text.hpp>

#include "data_side.hpp"
#include "step.hpp"

using namespace vesmer;

namespace {

// A double as it is, an int64 widened, and anything else (null or text) as NaN, so a comparison
// against it fails rather than matches.
double number(const Value& v) {
  if (const auto* d = v.get_if<double>()) return *d;
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  return std::nan("");
}

// Formats each date and joins them the way util::py_list prints a list.
std::string dates(const std::vector<Date>& days) {
  std::vector<std::string> texts;
  for (const Date d : days) texts.push_back(format_date(d));
  return util::py_list(texts);
}

}  // namespace

// Reads the same two-instrument window twice, first as stored and then backward adjusted, prints
// each adjusted bar beside its stored close, and checks the bar count and one adjusted close.
bool show_klines(Vesmer& vesmer) {
  const std::vector<std::string> ids = {"600519.XSHG", "000001.XSHE"};
  KlineOptions window{
      .instruments = ids, .start_time = make_date(2025, 2, 24), .end_time = make_date(2025, 2, 28)};
  const Table stored = vesmer.get_kline("1day", window);
  // adj_method is set only after the first read, so stored keeps the warehouse's own prices.
  window.adj_method = "backward";
  const Table adjusted = vesmer.get_kline("1day", window);
  std::printf("  get_kline(\"1day\", %s, 2025-02-24, 2025-02-28, \"backward\"): %lld bars\n",
              util::py_list(ids).c_str(), static_cast<long long>(adjusted.num_rows()));

  // Each adjusted bar beside the close the warehouse stores for it.
  const Table shown =
      adjusted.select({"instrument_id", "trade_time", "trade_date", "close_price", "volume"})
          .join(stored.select({"instrument_id", "trade_time", "close_price"})
                    .rename({{"close_price", "stored_close"}}),
                {"instrument_id", "trade_time"})
          .sort({{"instrument_id"}, {"trade_time"}})
          .select({"instrument_id", "trade_date", "stored_close", "close_price", "volume"});
  // The join pairs bars on instrument_id and trade_time; renaming the stored close to stored_close
  // keeps it apart from the adjusted close_price.
  print_indented(shown.to_string());

  const Table factors = vesmer.get_ex_factor_info(ids, make_date(2025, 2, 27));
  for (const Row& row : factors.to_rows()) {
    std::printf("  %s: cumulative factor %s from %s (get_ex_factor_info)\n",
                to_string(row.at("instrument_id")).c_str(),
                util::py_float(number(row.at("ex_cum_factor"))).c_str(),
                to_string(row.at("ex_date")).c_str());
  }
  std::printf(
      "  backward adjustment multiplies each bar's prices by the factor in force on its\n"
      "  day and divides its volume by it\n");

  // 600519.XSHG's close of its ex-date, 1472.00 as stored, times 1.0188.
  bool ok = adjusted.num_rows() == 8;
  // With no 600519.XSHG row for 2025-02-26 in shown, ok rests on the row count alone.
  for (const Row& row : shown.to_rows()) {
    if (to_string(row.at("instrument_id")) == "600519.XSHG" &&
        row.at("trade_date").as<Date>() == make_date(2025, 2, 26)) {
      ok = ok && std::abs(number(row.at("close_price")) - 1472.0 * 1.0188) < 1e-9;
    }
  }
  return ok;
}

// Asks for a 3 x 3 matrix at the 2025-02-27 15:00 bar, and passes only if both name lists keep the
// order asked for and exactly one cell is NaN.
bool show_factor_matrix(Vesmer& vesmer) {
  const DateTime bar(make_local(2025, 2, 27, 15));
  const std::vector<std::string> factors = {"momentum_20d", "value_ep", "turnover_5d"};
  const std::vector<std::string> ids = {"600519.XSHG", "000001.XSHE", "300059.XSHE"};
  const BarDataMatrix m = vesmer.get_factor_matrix(bar, factors, ids);
  std::printf("  get_factor_matrix(%s, %s, %s)\n", format_local(bar.local(), false).c_str(),
              util::py_list(factors).c_str(), util::py_list(ids).c_str());
  std::printf(
      "  a BarDataMatrix of %zu instruments x %zu factors; as a table (to_df, columns by "
      "name):\n",
      m.instrument_ids.size(), m.cols.size());
  print_indented(m.to_df().drop({"trade_time"}).to_string());
  int missing = 0;
  // Rows follow instrument_ids and columns follow cols, so cell (i, j) is factor cols[j] of
  // instrument instrument_ids[i].
  for (std::size_t i = 0; i < m.instrument_ids.size(); ++i) {
    for (std::size_t j = 0; j < m.cols.size(); ++j) {
      if (!std::isnan(m.data_matrix.at(i, j))) continue;
      ++missing;
      std::printf("  NaN: the warehouse holds no %s for %s at that bar\n", m.cols[j].c_str(),
                  m.instrument_ids[i].c_str());
    }
  }
  return m.cols == factors && m.instrument_ids == ids && missing == 1;
}

bool show_calendar(Vesmer& vesmer) {
  const Calendar& cal = vesmer.calendar();
  const auto& days = cal.trade_dates();
  // front() and back() below need at least one day, so an empty calendar fails the step here.
  if (days.empty()) {
    std::printf("  the calendar holds no trading day\n");
    return false;
  }
  std::printf("  %zu trading days of XSHG loaded once, %s .. %s\n", days.size(),
              format_date(days.front()).c_str(), format_date(days.back()).c_str());
  const Date next = cal.after(make_date(2025, 2, 28), 1);
  const Date friday = cal.before(make_date(2025, 3, 1), 1);
  // With both ends counted, the weekend of 1 and 2 March drops out and 3, 4 and 5 March remain:
  // the 3 days the check expects.
  const std::vector<Date> week = cal.between(make_date(2025, 3, 1), make_date(2025, 3, 5));
  // The check below expects 2025-02-28 for Sunday 2025-03-02, the trading day before it.
  const Date latest = cal.get_latest_trade_date(make_date(2025, 3, 2));
  // -1 counts from the end of the month: the last trading day of March that the calendar holds,
  // expected to be 2025-03-07.
  const Date last_of_march = cal.get_kst_trading_date_of_month(make_date(2025, 3, 4), -1);
  const bool saturday = cal.is_trade_day(make_date(2025, 3, 8));
  // A static call, so it does not use the loaded days; the check expects 8 bar ends for "30m".
  const auto bars = Calendar::get_trading_hours(make_date(2025, 3, 3), "30m");
  std::printf("  after(2025-02-28, 1)                          = %s  (over the weekend)\n",
              format_date(next).c_str());
  std::printf("  before(2025-03-01, 1)                         = %s  (a Saturday)\n",
              format_date(friday).c_str());
  std::printf("  between(2025-03-01, 2025-03-05)               = %s\n", dates(week).c_str());
  std::printf("  get_latest_trade_date(2025-03-02)             = %s\n",
              format_date(latest).c_str());
  std::printf("  get_kst_trading_date_of_month(2025-03-04, -1) = %s  (last loaded in March)\n",
              format_date(last_of_march).c_str());
  std::printf("  is_trade_day(2025-03-08)                      = %s\n",
              util::py_bool(saturday).c_str());
  std::printf("  get_trading_hours(2025-03-03, \"30m\")          = %zu bar ends, %s .. %s\n",
              bars.size(), format_local(bars.front(), false).substr(11).c_str(),
              format_local(bars.back(), false).substr(11).c_str());
  // Each expected value pairs with one query above, and any mismatch fails the step even though
  // everything was printed.
  return next == make_date(2025, 3, 3) && friday == make_date(2025, 2, 28) && week.size() == 3 &&
         latest == make_date(2025, 2, 28) && last_of_march == make_date(2025, 3, 7) && !saturday &&
         bars.size() == 8;
}
