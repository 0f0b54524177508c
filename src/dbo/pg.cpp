// Postgres: the "quant" store's reads and its one-statement upsert_many.
#include "vesmer/dbo/pg.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "dbo/database/timing.hpp"
#include "dbo/database/writes.hpp"
#include "vesmer/sql/dialect.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {

using dbo_internal::Stopwatch;
using utils::logger::logger;

namespace {

std::string make_url(const PostgresSetting& s) {
  return "postgresql://" + util::percent_encode(s.username) + ":" +
         util::percent_encode(s.password) + "@" + s.host + ":" + std::to_string(s.db_port) +
         "/quant";
}

Date today() { return CalendarDay(system_clock().local_now()).date; }

// ":prefix0, :prefix1, ..." for `values`, each bound under its own name in `params`; a single
// value gives "= :prefix0", several "IN (...)".
std::string one_of(const std::string& prefix, const std::vector<std::string>& values, Row& params) {
  std::string sql = values.size() == 1 ? "= " : "IN (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = prefix + std::to_string(i);
    if (i > 0) sql += ", ";
    sql += ":" + name;
    params.set(name, values[i]);
  }
  if (values.size() != 1) sql += ")";
  return sql;
}

}  // namespace

Postgres::Postgres(const PostgresSetting& setting)
    : Database(make_url(setting)), db_url(make_url(setting)) {}

std::int64_t Postgres::upsert_many(const std::string& table_name, const Rows& data,
                                   const Keys& keys) {
  if (data.empty()) return 0;
  const sql::TableInfo table = _get_table(table_name);
  // No filter: an entry naming no column of the table fails the call before anything is sent.
  for (const Row& row : data) {
    for (const auto& [column, value] : row) {
      if (!table.has_column(column)) throw std::out_of_range(column);
    }
  }
  sql::OnConflict on_conflict;
  on_conflict.action = sql::OnConflict::Action::kUpdate;
  on_conflict.keys = keys;
  for (const auto& column : dbo_internal::row_columns(table, data.front())) {
    on_conflict.update_columns.push_back(column);
  }
  const auto stmts = engine->dialect().insert(
      dbo_internal::make_insert(qualified(table), table, data, on_conflict));
  for (const auto& s : stmts) logger.trace(std::string_view(s.sql));
  const Stopwatch sw;
  // Never the transaction's connection: the batch commits on its own, in one transaction even
  // when the values need several statements. A row that this object's own open transaction
  // holds would make the statement wait for a transaction that cannot end while its caller
  // waits: after the pool's time-out the server's lock error ends the wait instead.
  sql::PooledConnection conn = engine->acquire();
  const auto lock_ms = std::max<std::int64_t>(1, engine->options().timeout.count());
  std::int64_t count = 0;
  conn->begin();
  try {
    conn->execute({"SET LOCAL lock_timeout = " + std::to_string(lock_ms), {}});
    for (const auto& s : stmts) count += conn->execute(s).affected_rows;
    conn->commit();
  } catch (...) {
    try {
      if (conn->in_transaction()) conn->rollback();
    } catch (...) {
      // The pool closes a connection that cannot roll back when it is returned.
    }
    throw;
  }
  logger.trace(sw.elapsed_line());
  return count;
}

std::vector<Date> Postgres::get_trading_days(CalendarDay start_date, CalendarDay end_date,
                                             const std::string& market) {
  Row params{{"market", market}};
  std::string condition;
  if (start_date.date == end_date.date) {
    condition = "trade_date = :day";
    params.set("day", start_date.date);
  } else {
    condition = "trade_date >= :start_date AND trade_date < :end_date";
    params.set("start_date", start_date.date);
    params.set("end_date", end_date.date);
  }
  const std::string sql = "SELECT * FROM strategy.trade_calendar WHERE " + condition +
                          " AND market = :market AND is_trade = 1";
  std::vector<Date> days;
  for (const Row& row : query(sql, "records", params).records()) {
    const Value& v = row.at("trade_date");
    if (const auto* d = v.get_if<Date>()) {
      days.push_back(*d);
    } else if (const auto* t = v.get_if<DateTime>()) {
      days.push_back(CalendarDay(*t).date);
    } else {
      throw std::runtime_error("trade_date is not a date: " + repr(v));
    }
  }
  return days;
}

Table Postgres::get_blacklist(const std::vector<std::string>& blacklist_ids,
                              std::optional<CalendarDay> end_date) {
  if (blacklist_ids.empty()) throw std::invalid_argument("blacklist_ids is empty");
  Row params{{"end_date", end_date ? end_date->date : today()}};
  const std::string sql =
      "SELECT * FROM (SELECT *, RANK() OVER (PARTITION BY blacklist_id ORDER BY trade_date DESC) "
      "AS rnk FROM strategy_his.long_short_blacklist_his WHERE blacklist_id " +
      one_of("blacklist_id_", blacklist_ids, params) +
      " AND trade_date <= :end_date) ranked WHERE rnk = 1";
  Table table = query(sql, "dataframe", params).dataframe();
  if (table.has_column("rnk")) table = table.drop({"rnk"});
  return table;
}

Table Postgres::get_sbl_list(const SblListOptions& options) {
  Row params{{"start_date", options.start_date ? options.start_date->date : make_date(2000, 1, 1)},
             {"end_date", options.end_date ? options.end_date->date : today()},
             {"version", options.version}};
  std::string sql =
      "SELECT * FROM strategy_his.sbl_list_his WHERE trade_date = (SELECT MAX(trade_date) FROM "
      "strategy_his.sbl_list_his WHERE trade_date >= :start_date AND trade_date <= :end_date)";
  if (!options.brokers.empty()) sql += " AND broker " + one_of("broker_", options.brokers, params);
  if (!options.sbl_ids.empty()) sql += " AND sbl_id " + one_of("sbl_id_", options.sbl_ids, params);
  sql += " AND version = :version";
  return query(sql, "dataframe", params).dataframe();
}

}  // namespace vesmer
