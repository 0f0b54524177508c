// StarRocks: transactions, exchange and futures snapshots, self-built snapshots and resampled
// order books, through query_large_data.
#include <algorithm>

#include "dbo/sr/internal.hpp"
#include "vesmer/table/compute.hpp"

namespace vesmer {

using sr_internal::Select;

namespace {

// Builds `SELECT * FROM` the named table, limits `md_date` to the window between the two compact
// day strings, filters on `instrument_id`, and reads through `run_large`. The table name goes into
// the SQL as it is, and every caller in this file passes a literal.
Table by_day(StarRocks& sr, const char* table, const TimeArg& start, const TimeArg& end,
             const std::vector<std::string>& instruments) {
  Select s(std::string("SELECT * FROM ") + table);
  s.window("md_date", sr_internal::ymd_compact(start), sr_internal::ymd_compact(end));
  s.in("instrument_id", instruments);
  return sr_internal::run_large(sr, s);
}

}  // namespace

Table StarRocks::get_md_transaction(TimeArg start_date, TimeArg end_date,
                                    const std::vector<std::string>& instruments,
                                    const std::vector<std::string>& markets) {
  Select s("SELECT * FROM md_transaction");
  s.window("md_date", sr_internal::ymd_compact(start_date), sr_internal::ymd_compact(end_date));
  // Both lists narrow the same statement, so a row must match on market and on instrument.
  s.in("market", markets).in("instrument_id", instruments);
  return sr_internal::run_large(*this, s);
}

Table StarRocks::get_md_snapshot(TimeArg start_date, TimeArg end_date,
                                 const std::vector<std::string>& instruments,
                                 const std::vector<std::string>& markets) {
  // The exchange table is always read. The futures table is read only when `markets` is empty or
  // holds "CCFX". For example, {"XSHG"} returns the exchange rows alone, while {"XSHG","CCFX"}
  // reads both tables.
  const Table exchange = by_day(*this, "md_snapshot", start_date, end_date, instruments);
  if (!markets.empty() && std::find(markets.begin(), markets.end(), "CCFX") == markets.end()) {
    return exchange;
  }
  // `md_type` is dropped from the futures rows before they are stacked under the exchange rows.
  const Table futures =
      by_day(*this, "md_snapshot_fut", start_date, end_date, instruments).drop({"md_type"}, false);
  // With no futures rows, the exchange table is returned as it stands and no concatenation is
  // done.
  if (futures.num_rows() == 0) return exchange;
  return concat({exchange, futures}, ConcatHow::kDiagonal);
}

Table StarRocks::get_future_md_snapshot(TimeArg start_date, TimeArg end_date,
                                        const std::vector<std::string>& instruments,
                                        const std::vector<std::string>& /*markets*/) {
  // The markets argument is not read, so this always queries only the futures table.
  return by_day(*this, "md_snapshot_fut", start_date, end_date, instruments);
}

Table StarRocks::get_seq_snapshot(TimeArg start_date, TimeArg end_date,
                                  const std::vector<std::string>& instruments) {
  return by_day(*this, "seq_snapshot", start_date, end_date, instruments);
}

Table StarRocks::get_resample_lob(const std::string& resample_type, TimeArg start_date,
                                  TimeArg end_date, const std::vector<std::string>& instruments) {
  Select s("SELECT * FROM resample_lob");
  s.eq("resample_type", resample_type);
  s.window("md_date", sr_internal::ymd_compact(start_date), sr_internal::ymd_compact(end_date));
  s.in("instrument_id", instruments);
  return sr_internal::run_large(*this, s);
}

Table StarRocks::get_last_seq_snapshot(TimeArg end_time,
                                       const std::vector<std::string>& instruments,
                                       bool is_filter_limit) {
  // The inner query numbers each instrument's rows by `biz_index`, highest first. `tail` closes
  // that subquery and keeps `rn = 1`, so each instrument yields its single highest-`biz_index`
  // row, and the `rn` column stays in the result.
  Select s(
      "SELECT * FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id ORDER BY biz_index "
      "DESC) AS rn FROM seq_snapshot");
  // The window runs from the start of `end_time`'s day, exclusive, up to `end_time`, inclusive.
  // With 10:30 on some day, it covers that day's rows after midnight through 10:30. These
  // conditions and the instrument filter must be added before `tail` so they land inside the
  // subquery.
  s.where("trade_time > " + s.bind(sr_internal::ymd_hms_f(TimeArg(end_time.day()))));
  s.where("trade_time <= " + s.bind(sr_internal::ymd_hms_f(end_time)));
  s.in("instrument_id", instruments);
  s.tail(") t WHERE rn = 1");
  const Table t = sr_internal::run_large(*this, s);
  // The empty check returns early before `column` looks up price columns. Otherwise, only rows
  // where either `ask_price1` or `bid_price1` is null are kept.
  if (!is_filter_limit || t.num_rows() == 0) return t;
  return t.filter(
      mask_or(t.column("ask_price1").is_null_mask(), t.column("bid_price1").is_null_mask()));
}

}  // namespace vesmer
