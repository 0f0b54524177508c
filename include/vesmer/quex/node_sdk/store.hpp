// `ManagerSqlLite`: the trading node's local store, a `Database` on one SQLite file. Building it
// creates the seven tables (intra_order, intra_sub_order, intra_tradingrecord, account_position,
// account_asset, lock_sbl, msg_sequence) and the index on intra_order.counter_order_id when they
// are missing, and deletes every row whose trade_date is not the store's trading date from all
// tables but account_asset, so a node started on a new day begins with empty order, trade and
// position tables. The table definitions are listed in src/quex/node_sdk/README.md.
//
// Ownership: the store owns its connection pool; nothing in the kit closes it. Threads: the node
// uses its store from its one thread; the store takes no lock of its own (see `Database`).
//
// Example:
//   ManagerSqlLite db(make_date(2024, 1, 2), "sqlite:///node.db");
//   db.batch_replace_update("intra_order", {{{"account_id", "A"}, {"order_id", "1"},
//                                            {"trade_date", db.trade_date}, {"order_status", 2}}},
//                           IntraOrder::keys());
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesmer/dbo/database.hpp"
#include "vesmer/sql/value.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer::quex::node_sdk {

class ManagerSqlLite : public Database {
 public:
  // Builds the gateway on `db_url` (must be a sqlite:/// URL) with the gateway's defaults, then
  // sets up the tables in the order intra_order, intra_sub_order, intra_tradingrecord,
  // account_position, account_asset, lock_sbl, msg_sequence, each statement committed on its own.
  // Errors of SQLite reach the caller unchanged.
  explicit ManagerSqlLite(Date trade_date, const std::string& db_url = "sqlite:///lorvant.db");

  // Each creates its table when missing (intra_order and intra_sub_order also their indexes),
  // then purges the rows of
  // other trading days; init_account_asset purges nothing.
  void init_intra_order();
  void init_intra_sub_order();
  void init_lock_sbl();
  void init_intra_tradingrecord();
  void init_account_position();
  void init_account_asset();
  void init_msg_sequence();

  // One value as an SQL literal: NULL for null, NaN and infinities; numbers unquoted (a bool as
  // True/False); a date-time as 'YYYY-MM-DD HH:MM:SS' (no fraction, no zone); a date as
  // 'YYYY-MM-DD'; anything else as its text in single quotes with its single quotes doubled.
  static std::string _sql_value(const Value& val);

  // Lays each record over the stored row with the same `keys` values and writes every merged row
  // back whole with INSERT OR REPLACE, `chunk_size` rows per statement, on one connection (the
  // open transaction's, if any). Records naming columns the table lacks have those entries
  // ignored; a record without a stored row is written from its own entries. Returns false for no
  // records (nothing read, written or logged), true otherwise, after the INFO line
  // "batch_replace_update <table>: <n> rows, <m> chunks, <s>s".
  //
  // Values are bound, never pasted into the statement: each is stored as its literal would be,
  // except that a date-time keeps its microseconds when it has any. Throws
  // std::invalid_argument for a chunk_size below 1 and for NaN or an infinity bound for a NOT
  // NULL column (naming table, column and key); std::out_of_range naming a key that is not a
  // column; sql::NoSuchTableError for an unknown table; SQLite's errors unchanged.
  bool batch_replace_update(const std::string& table_name, const Rows& records,
                            const std::vector<std::string>& keys, std::int64_t chunk_size = 500);

  // select_table without an order: the rows in the order the table holds them (as a scan of the
  // whole table gives them), also when an index finds them.
  Table select_table_in_stored_order(const std::string& table_name, const Filters& filters,
                                     const std::vector<std::string>& columns = {});

  // The rows whose rowid lies in [first, last], in rowid order, read like select_table (`columns`
  // empty: all). For reading back the rows one statement has just inserted.
  Table select_table_by_rowid(const std::string& table_name, std::int64_t first, std::int64_t last,
                              const std::vector<std::string>& columns = {});

  // The trading day whose rows the store keeps.
  Date trade_date;

 private:
  void purge(const std::string& table);
};

}  // namespace vesmer::quex::node_sdk
