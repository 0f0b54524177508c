/*
 * Tests the SQLite store by opening ManagerSqlLite for a trade day on a temporary file URL.
 * Opening several managers in turn on the same file simulates restarts: each open creates any
 * missing tables and indexes and purges rows of other trade days. The tests check the seven tables
 * with their column counts, keys and key defaults, and the purge rules per table. They also check
 * that sub-orders with no parent can repeat, and how values are written as SQL literals.
 */
#include "vesmer/quex/node_sdk/store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quex/node_sdk/temp_store.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using testing::TempFile;

const Date kDay = make_date(2024, 1, 2);

// Runs a query on the given store and returns its records.
Rows rows_of(Database& db, const std::string& sql) { return db.query(sql).records(); }

// Collects the name column of each result row as text, for listing tables and indexes.
std::vector<std::string> names(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  for (const Row& r : rows_of(db, sql))
    out.push_back(std::get<std::string>(r.at("name").storage()));
  return out;
}

TEST(NodeStore, CreatesTheSevenTablesAndTheIndexes) {
  TempFile file;
  ManagerSqlLite db(kDay, file.url());
  // sqlite_sequence is created by SQLite itself for tables with AUTOINCREMENT, so it appears
  // beside the seven store tables.
  EXPECT_EQ(names(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"account_asset", "account_position", "intra_order",
                                      "intra_sub_order", "intra_tradingrecord", "lock_sbl",
                                      "msg_sequence", "sqlite_sequence"}));
  const std::vector<std::string> indexes{"idx_intra_order_counter_order_id",
                                         "idx_intra_order_order_id", "idx_intra_sub_order_order_id",
                                         "idx_intra_sub_order_parent_order_id"};
  const std::string index_names =
      "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name";
  EXPECT_EQ(names(db, index_names), indexes);
  // A store made before the order-id indexes existed gets them when it is opened.
  for (const auto& index : indexes) db.query("DROP INDEX " + index);
  EXPECT_TRUE(names(db, index_names).empty());
  // Opening again on the same file recreates every dropped index.
  ManagerSqlLite reopened(kDay, file.url());
  EXPECT_EQ(names(reopened, index_names), indexes);

  struct Shape {
    const char* table;
    std::size_t columns;
    std::vector<std::string> key;
  };
  // Column counts here differ from the row-map sizes in the records tests (58 vs 56 for orders, 45
  // vs 48 for trades), so a row map does not match its table's column set.
  const Shape shapes[] = {
      {"intra_order", 58, {"account_id", "order_id", "trade_date"}},
      {"intra_sub_order", 19, {"parent_order_id", "order_id"}},
      {"intra_tradingrecord", 45, {"account_id", "order_id", "trade_id", "trade_date"}},
      {"account_position", 16, {"account_id", "instrument_id", "posi_side"}},
      {"account_asset", 14, {"account_id", "currency_id"}},
      {"lock_sbl", 15, {"id"}},
      {"msg_sequence", 3, {"key", "trade_date"}},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.table);
    const sql::TableInfo t = db._get_table(s.table);
    EXPECT_EQ(t.columns.size(), s.columns);
    EXPECT_EQ(t.primary_key, s.key);
  }
  // A few definitions that callers rely on.
  const sql::TableInfo order = db._get_table("intra_order");
  EXPECT_EQ(order.columns.back().name, "business_type");
  EXPECT_FALSE(order.find("business_type")->nullable);
  EXPECT_EQ(order.find("contract_unit")->default_value, "1");
  EXPECT_EQ(order.find("create_time")->default_value, "CURRENT_TIMESTAMP");
  EXPECT_TRUE(order.find("counter_order_id")->nullable);
  EXPECT_EQ(db._get_table("account_asset").find("trade_date")->default_value, "date('now')");
}

TEST(NodeStore, PurgesOtherDaysButKeepsFunds) {
  TempFile file;
  {
    ManagerSqlLite db(kDay, file.url());
    // Each table gets rows for the day before, the day itself, the day after, and the day written
    // with a time part.
    for (const char* d : {"2024-01-01", "2024-01-02", "2024-01-03", "2024-01-02 00:00:00"}) {
      db.query(std::string("INSERT INTO msg_sequence (key, trade_date) VALUES ('k', '") + d + "')");
      db.query(std::string("INSERT INTO account_asset (account_id, trade_date) VALUES ('") + d +
               "', '" + d + "')");
      db.query(std::string("INSERT INTO intra_sub_order (order_id, order_time, trade_date, side, "
                           "position_effect) VALUES ('s', '2024-01-01 09:00:00', '") +
               d + "', 1, 0)");
    }
  }
  {
    // Same day again: the rows of that day stay, other days and the row whose date carries a
    // time part go.
    ManagerSqlLite db(kDay, file.url());
    // Only the plain 2024-01-02 row survives in msg_sequence, so the purge compares dates as text
    // and drops the one with a time part.
    const Rows seq = rows_of(db, "SELECT CAST(trade_date AS TEXT) d FROM msg_sequence");
    ASSERT_EQ(seq.size(), 1u);
    EXPECT_EQ(seq[0].at("d"), Value("2024-01-02"));
    EXPECT_EQ(rows_of(db, "SELECT * FROM intra_sub_order").size(), 1u);
    db.query("INSERT INTO msg_sequence (key, trade_date) VALUES ('k', '2024-01-03')");
  }
  ManagerSqlLite later(make_date(2024, 1, 3), file.url());
  const Rows seq = rows_of(later, "SELECT trade_date FROM msg_sequence");
  ASSERT_EQ(seq.size(), 1u);
  EXPECT_EQ(seq[0].at("trade_date"), Value(make_date(2024, 1, 3)));
  EXPECT_TRUE(rows_of(later, "SELECT * FROM intra_sub_order").empty());
  // account_asset is never purged, so all four rows remain even after reopening on a later day.
  EXPECT_EQ(rows_of(later, "SELECT * FROM account_asset").size(), 4u);
  // An earlier day purges the later rows just as well.
  ManagerSqlLite earlier(make_date(2024, 1, 1), file.url());
  // The purge drops every other day, earlier or later, so 2024-01-03 rows go when opening on
  // 2024-01-01.
  EXPECT_TRUE(rows_of(earlier, "SELECT * FROM msg_sequence").empty());
}

TEST(NodeStore, SubOrdersWithoutParentNeverConflict) {
  TempFile file;
  ManagerSqlLite db(kDay, file.url());
  // Both rows are identical and have no parent_order_id. SQLite treats NULLs in an ordinary
  // table's primary key as distinct, so both are stored.
  const Rows rows(2, Row{{"order_id", "S1"},
                         {"order_time", make_local(2024, 1, 2, 9)},
                         {"trade_date", kDay},
                         {"side", 1},
                         {"position_effect", 0}});
  db.insert_many("intra_sub_order", rows);
  EXPECT_EQ(rows_of(db, "SELECT * FROM intra_sub_order").size(), 2u);
}

TEST(NodeStore, SqlValueLiterals) {
  const double inf = std::numeric_limits<double>::infinity();
  // Literal rules: NaN and ±infinity become NULL, and doubles keep a decimal point or use an
  // exponent. Booleans print as True, datetimes drop microseconds, and dates are quoted. Text has
  // single quotes doubled, and the text NULL stays quoted.
  const std::pair<Value, std::string> cases[] = {
      {Value(), "NULL"},
      {Value(std::nan("")), "NULL"},
      {Value(inf), "NULL"},
      {Value(-inf), "NULL"},
      {Value(5), "5"},
      {Value(-3), "-3"},
      {Value(2.5), "2.5"},
      {Value(1.0), "1.0"},
      {Value(1e16), "1e+16"},
      {Value(true), "True"},
      {Value(make_local(2024, 1, 2, 9, 30, 5, 123456)), "'2024-01-02 09:30:05'"},
      {Value(kDay), "'2024-01-02'"},
      {Value("O'Neil"), "'O''Neil'"},
      {Value(""), "''"},
      {Value("NULL"), "'NULL'"},
  };
  for (const auto& [v, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(ManagerSqlLite::_sql_value(v), want);
  }
}

}  // namespace
}  // namespace vesmer::quex::node_sdk
