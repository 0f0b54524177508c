// StarRocks: the latest dividend and split factors per instrument, and the warehouse's trading
// days.
#include "dbo/sr/internal.hpp"

namespace vesmer {

using sr_internal::Select;

namespace {

// Per instrument the row of its latest ex-date on or before `day`, then a neutral row (factor
// 1.0, ex_date = `day`) for each listed instrument without one; sorted by instrument_id.
Table latest_factors(StarRocks& sr, const char* table,
                     const std::vector<std::string>& factor_columns,
                     const std::vector<std::string>& instruments, Date day) {
  std::string columns = "instrument_id, ex_date";
  for (const auto& c : factor_columns) columns += ", " + c;
  Select s("SELECT " + columns + " FROM (SELECT " + columns +
           ", ROW_NUMBER() OVER (PARTITION BY instrument_id ORDER BY ex_date DESC) AS rn FROM " +
           table);
  s.where("ex_date <= " + s.bind(sr_internal::ymd(TimeArg(day))));
  s.in("instrument_id", instruments);
  s.tail(") t WHERE rn = 1");
  const Table found = sr_internal::run_large(sr, s);

  const auto n = static_cast<std::int64_t>(instruments.size());
  std::vector<std::string> names{"instrument_id", "ex_date"};
  std::vector<Column> cols{make_column(instruments),
                           make_column(std::vector<Date>(instruments.size(), day))};
  for (const auto& c : factor_columns) {
    names.push_back(c);
    cols.push_back(make_column(std::vector<double>(static_cast<std::size_t>(n), 1.0)));
  }
  const Table neutral(names, cols);
  // Warehouse rows first, so they win over the neutral row of the same instrument.
  Table stacked = found.num_rows() > 0 ? concat({found, neutral}, ConcatHow::kDiagonal) : neutral;
  return stacked.unique({"instrument_id"}).sort("instrument_id");
}

}  // namespace

Table StarRocks::get_ex_factor_info(const std::vector<std::string>& instruments,
                                    std::optional<TimeArg> trade_date) {
  const Date day = trade_date ? trade_date->day() : TimeArg(clock().local_now()).day();
  return latest_factors(*this, "ex_factor_info", {"ex_factor", "ex_cum_factor"}, instruments, day);
}

Table StarRocks::get_ex_split_info(const std::vector<std::string>& instruments,
                                   std::optional<TimeArg> trade_date) {
  const Date day = trade_date ? trade_date->day() : TimeArg(clock().local_now()).day();
  return latest_factors(*this, "ex_split_info", {"cum_factor"}, instruments, day)
      .rename({{"cum_factor", "ex_cum_factor"}});
}

std::vector<Date> StarRocks::get_trading_days(TimeArg start_date, TimeArg end_date,
                                              const std::string& market) {
  Select s("SELECT * FROM research.trade_calendar");
  s.window("trade_date", sr_internal::ymd(start_date), sr_internal::ymd(end_date));
  s.eq("market", market).where("is_trade = 1");
  const Table t = sr_internal::run_plain(*this, s);
  std::vector<Date> days;
  if (t.num_rows() == 0) return days;
  const Column dates = t.column("trade_date").cast(DataType::date());
  days.reserve(static_cast<std::size_t>(t.num_rows()));
  for (std::int64_t i = 0; i < dates.size(); ++i) {
    days.push_back(dates.value(i).as<Date>());
  }
  return days;
}

}  // namespace vesmer
