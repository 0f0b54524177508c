// StarRocks: industry classification, instrument lists, universes and instrument information of
// one day, on the plain path.
#include "dbo/sr/internal.hpp"

namespace vesmer {

using sr_internal::Select;

// With `use_last` false, only rows of exactly `trade_date` match, so a day with no classification
// yields an empty table.
Table StarRocks::get_instrument_industry(TimeArg trade_date, const std::string& industry_source,
                                         std::int64_t industry_level, bool use_last) {
  if (!use_last) {
    Select s("SELECT * FROM instrument_industry");
    s.eq("trade_date", sr_internal::ymd(trade_date))
        .eq("industry_source", industry_source)
        .eq("industry_level", industry_level);
    return sr_internal::run_plain(*this, s);
  }
  // The latest classified day on or before the date, found in the same statement.
  Select s("SELECT * FROM instrument_industry");
  // The three values are bound once and reused inside the subquery. There, `MAX(trade_date)` is
  // taken only over rows of the same source and level on or before the date.
  const std::string day = s.bind(sr_internal::ymd(trade_date));
  const std::string source = s.bind(industry_source);
  const std::string level = s.bind(industry_level);
  s.where("trade_date = (SELECT MAX(trade_date) FROM instrument_industry WHERE trade_date <= " +
          day + " AND industry_source = " + source + " AND industry_level = " + level + ")");
  // The outer filters are needed as well, because another source or level may also have rows on
  // the day the subquery picks.
  s.eq("industry_source", industry_source).eq("industry_level", industry_level);
  return sr_internal::run_plain(*this, s);
}

std::vector<std::string> StarRocks::get_instrument_list(
    TimeArg trade_date, const std::vector<std::string>& indicators) {
  Select s("SELECT DISTINCT instrument_id FROM indicator_table");
  // Both bounds are inclusive: rows from `trade_date` through the same point on the next day
  // match.
  s.where("trade_time >= " + s.bind(sr_internal::plain(trade_date)));
  s.where("trade_time <= " + s.bind(sr_internal::plain(plus_one_day(trade_date))));
  s.in("indicator_id", indicators);
  const Table t = sr_internal::run_plain(*this, s);
  std::vector<std::string> out;
  // An empty result returns before the `instrument_id` column is looked up.
  if (t.num_rows() == 0) return out;
  const Column& c = t.column("instrument_id");
  for (std::int64_t i = 0; i < c.size(); ++i) out.push_back(to_string(c.value(i)));
  return out;
}

Table StarRocks::get_universe(TimeArg trade_date, const std::optional<std::string>& universe) {
  Select s("SELECT * FROM universe");
  s.eq("trade_date", sr_internal::ymd(trade_date));
  // An empty string is treated like no universe, so every universe of the day is returned.
  if (universe && !universe->empty()) s.eq("universe", *universe);
  return sr_internal::run_plain(*this, s);
}

Table StarRocks::get_instrument_info(TimeArg trade_date,
                                     const std::optional<std::vector<std::string>>& fields,
                                     const std::optional<std::string>& market,
                                     const std::optional<std::string>& instrument_type) {
  static const std::vector<std::string> kDefaultFields = {"trade_date", "instrument_id", "lot_size",
                                                          "price_tick", "contract_unit", "symbol"};
  std::string columns;
  // Without `fields`, six default columns are selected. Each name is quoted as an identifier
  // before it goes into the SQL.
  for (const auto& f : fields.value_or(kDefaultFields)) {
    columns += (columns.empty() ? "" : ", ") + sr_internal::quote_identifier(f);
  }
  Select s("SELECT " + columns + " FROM instrument_info");
  // This compares `trade_date` in the `plain` form, where `get_universe` uses the `ymd` form.
  // Empty `market` or `instrument_type` strings are treated as absent.
  s.eq("trade_date", sr_internal::plain(trade_date));
  if (market && !market->empty()) s.eq("market", *market);
  if (instrument_type && !instrument_type->empty()) s.eq("instrument_type", *instrument_type);
  return sr_internal::run_plain(*this, s);
}

}  // namespace vesmer
