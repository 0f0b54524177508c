/*
 * Sets up the node's SQLite file and adds a few reads and a value-to-literal renderer on top of
 * Database. The constructor runs each init_ step, which issues CREATE ... IF NOT EXISTS for a
 * table and its indexes and then, for most tables, purge. Reopening an existing file therefore
 * keeps that file's rows for the current trade date and drops rows of any other date. The two
 * select helpers take a statement from select_statement and append clauses to its SQL, so they
 * depend on that statement having no trailing ORDER BY or WHERE of its own. _sql_value turns one
 * Value into SQL literal text.
 */
#include "vesmer/quex/node_sdk/store.hpp"

#include <cmath>
#include <string_view>

#include "vesmer/util/text.hpp"

namespace vesmer::quex::node_sdk {
namespace {

// The table definitions of the node's file; names double-quoted, columns in table order.
constexpr std::string_view kIntraOrder = R"sql(CREATE TABLE IF NOT EXISTS "intra_order" (
  "order_id" TEXT NOT NULL,
  "order_time" DATETIME NOT NULL,
  "cl_order_id" TEXT NOT NULL DEFAULT '',
  "counter_order_id" TEXT,
  "trade_date" DATE NOT NULL,
  "account_id" TEXT NOT NULL DEFAULT '',
  "strategy_name" TEXT NOT NULL,
  "counter_id" TEXT,
  "investor_id" TEXT NOT NULL,
  "trigger_time" DATETIME,
  "instrument_id" TEXT NOT NULL DEFAULT '',
  "market" TEXT NOT NULL,
  "security_id" TEXT NOT NULL,
  "contract_unit" REAL NOT NULL DEFAULT 1,
  "quote_currency_id" TEXT,
  "settl_currency_id" TEXT,
  "side" INTEGER NOT NULL,
  "position_effect" INTEGER NOT NULL,
  "order_qty" INTEGER NOT NULL DEFAULT 0,
  "order_price" REAL NOT NULL DEFAULT 0,
  "time_in_force" INTEGER NOT NULL DEFAULT 0,
  "purpose" INTEGER NOT NULL DEFAULT 0,
  "algo_params" TEXT NOT NULL,
  "user_id" TEXT NOT NULL,
  "owner_type" INTEGER NOT NULL DEFAULT 0,
  "margin_rate" REAL DEFAULT 0,
  "margin_calculate_method" INTEGER DEFAULT 0,
  "fee_rate" REAL DEFAULT 0,
  "is_pass" INTEGER NOT NULL DEFAULT 0,
  "pre_status" INTEGER DEFAULT 0,
  "order_status" INTEGER NOT NULL DEFAULT 0,
  "trade_qty" INTEGER NOT NULL DEFAULT 0,
  "trade_amt" REAL NOT NULL DEFAULT 0,
  "last_trade_price" REAL DEFAULT 0,
  "last_trade_qty" INTEGER DEFAULT 0,
  "reject_qty" INTEGER NOT NULL DEFAULT 0,
  "cancel_qty" INTEGER NOT NULL DEFAULT 0,
  "cancel_time" DATETIME,
  "order_msg" TEXT,
  "cancel_msg" TEXT,
  "risk_info" TEXT DEFAULT '',
  "comments" TEXT,
  "version" INTEGER,
  "create_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "update_time" DATETIME,
  "strategy_id" INTEGER NOT NULL,
  "order_source" TEXT DEFAULT '',
  "attachment" TEXT,
  "order_amt" REAL NOT NULL DEFAULT 0,
  "order_type" INTEGER NOT NULL DEFAULT 0,
  "algo_type" INTEGER NOT NULL DEFAULT 0,
  "parent_order_id" TEXT,
  "security_type" TEXT,
  "basket_id" TEXT,
  "symbol" TEXT,
  "counter_cl_order_id" TEXT,
  "project_id" TEXT,
  "business_type" TEXT NOT NULL DEFAULT '',
  PRIMARY KEY ("account_id", "order_id", "trade_date")
))sql";

// Lets rows be looked up by the counter's order id without scanning the table.
constexpr std::string_view kIntraOrderIndex =
    R"sql(CREATE INDEX IF NOT EXISTS "idx_intra_order_counter_order_id" ON "intra_order" ("counter_order_id"))sql";

// The node finds parent orders by order id alone (events, confirmations, the broker's reports);
// without this index each such read scans the whole day. The fill sums are compared from it too.
constexpr std::string_view kIntraOrderIdIndex =
    R"sql(CREATE INDEX IF NOT EXISTS "idx_intra_order_order_id" ON "intra_order" ("order_id", "trade_date", "trade_qty", "trade_amt"))sql";

// Keyed by parent and order id with no trade_date, so sub-order ids only need to be unique within
// one parent.
constexpr std::string_view kIntraSubOrder = R"sql(CREATE TABLE IF NOT EXISTS "intra_sub_order" (
  "parent_order_id" TEXT,
  "order_id" TEXT NOT NULL,
  "order_time" DATETIME NOT NULL,
  "counter_order_id" TEXT,
  "trade_date" DATE NOT NULL,
  "instrument_id" TEXT NOT NULL DEFAULT '',
  "side" INTEGER NOT NULL,
  "position_effect" INTEGER NOT NULL,
  "order_qty" INTEGER NOT NULL DEFAULT 0,
  "order_price" REAL NOT NULL DEFAULT 0,
  "order_status" INTEGER NOT NULL DEFAULT 0,
  "trade_qty" INTEGER NOT NULL DEFAULT 0,
  "trade_amt" REAL NOT NULL DEFAULT 0,
  "last_trade_price" REAL DEFAULT 0,
  "reject_qty" INTEGER NOT NULL DEFAULT 0,
  "cancel_qty" INTEGER NOT NULL DEFAULT 0,
  "order_msg" TEXT,
  "create_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "update_time" DATETIME,
  PRIMARY KEY ("parent_order_id", "order_id")
))sql";

// Sub-orders are matched to their stored rows by order id alone, and their fills are summed per
// parent on every report: both reads go through an index, the sums without touching the table.
constexpr std::string_view kIntraSubOrderIdIndex =
    R"sql(CREATE INDEX IF NOT EXISTS "idx_intra_sub_order_order_id" ON "intra_sub_order" ("order_id"))sql";
// parent_order_id leads the index, so GROUP BY parent_order_id can walk it in order, and the two
// fill columns make it covering for the per-parent sums.
constexpr std::string_view kIntraSubOrderParentIndex =
    R"sql(CREATE INDEX IF NOT EXISTS "idx_intra_sub_order_parent_order_id" ON "intra_sub_order" ("parent_order_id", "trade_qty", "trade_amt"))sql";

// The key includes trade_id as well as order_id, so each fill of an order gets its own row, and an
// upsert of a fill already stored lands on that row.
constexpr std::string_view kIntraTradingRecord =
    R"sql(CREATE TABLE IF NOT EXISTS "intra_tradingrecord" (
  "account_id" TEXT NOT NULL,
  "order_id" TEXT NOT NULL DEFAULT '',
  "trade_date" DATE NOT NULL,
  "trade_id" TEXT NOT NULL,
  "instrument_id" TEXT NOT NULL,
  "market" TEXT NOT NULL,
  "security_id" TEXT NOT NULL,
  "symbol" TEXT,
  "side" INTEGER NOT NULL,
  "position_effect" INTEGER NOT NULL,
  "trade_qty" INTEGER NOT NULL DEFAULT 0,
  "price" REAL NOT NULL DEFAULT 0,
  "trade_amt" REAL NOT NULL DEFAULT 0,
  "commission" REAL NOT NULL DEFAULT 0,
  "fee" REAL NOT NULL DEFAULT 0,
  "order_source" TEXT NOT NULL DEFAULT '',
  "user_id" TEXT NOT NULL,
  "broker" TEXT NOT NULL,
  "strategy_name" TEXT NOT NULL,
  "expiration_date" DATE NOT NULL DEFAULT '1970-01-01',
  "local_currency" TEXT,
  "settle_datetime" DATETIME,
  "ext_data" TEXT,
  "comments" TEXT,
  "create_by" TEXT,
  "update_by" TEXT,
  "create_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "update_time" DATETIME,
  "isin" TEXT,
  "sedol" TEXT,
  "parent_order_id" TEXT,
  "strategy_id" INTEGER NOT NULL DEFAULT 0,
  "order_type" INTEGER NOT NULL DEFAULT 0,
  "business_type" TEXT NOT NULL,
  "contract_unit" REAL NOT NULL DEFAULT 1,
  "counter_order_id" TEXT,
  "counter_cl_order_id" TEXT,
  "cl_order_id" TEXT,
  "trade_time" DATETIME NOT NULL,
  "owner_type" INTEGER NOT NULL DEFAULT 0,
  "investor_id" TEXT NOT NULL DEFAULT '',
  "match_place" INTEGER NOT NULL DEFAULT 1,
  "algo_type" INTEGER NOT NULL DEFAULT 0,
  "attachment" TEXT NOT NULL DEFAULT '',
  "order_time" DATETIME NOT NULL,
  PRIMARY KEY ("account_id", "order_id", "trade_id", "trade_date")
))sql";

// trade_date is not part of the key: an account holds one row per instrument and posi_side, and
// purge clears rows left from other dates.
constexpr std::string_view kAccountPosition =
    R"sql(CREATE TABLE IF NOT EXISTS "account_position" (
  "account_id" TEXT NOT NULL,
  "instrument_id" TEXT NOT NULL,
  "security_id" TEXT NOT NULL,
  "market" TEXT NOT NULL,
  "symbol" TEXT,
  "balance" INTEGER DEFAULT 0,
  "frozen" INTEGER DEFAULT 0,
  "sod" INTEGER DEFAULT 0,
  "available" INTEGER DEFAULT 0,
  "update_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "trade_date" DATE NOT NULL,
  "trans_in" INTEGER DEFAULT 0,
  "trans_out" INTEGER DEFAULT 0,
  "buy_in" INTEGER DEFAULT 0,
  "sell_out" INTEGER DEFAULT 0,
  "posi_side" INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY ("account_id", "instrument_id", "posi_side")
))sql";

// Keyed by account and currency only, and never purged (see init_account_asset). The trade_date
// default date('now') is SQLite's UTC date, which can differ from the node's local trade date near
// midnight.
constexpr std::string_view kAccountAsset = R"sql(CREATE TABLE IF NOT EXISTS "account_asset" (
  "account_id" TEXT NOT NULL DEFAULT '',
  "currency_id" TEXT NOT NULL DEFAULT 'CNY',
  "trade_date" DATE NOT NULL DEFAULT (date('now')),
  "balance" REAL DEFAULT 0,
  "frozen" REAL DEFAULT 0,
  "available" REAL DEFAULT 0,
  "update_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "sod" REAL DEFAULT 0,
  "intraday" REAL DEFAULT 0,
  "trans_in" REAL DEFAULT 0,
  "trans_out" REAL DEFAULT 0,
  "market_value" REAL DEFAULT 0,
  "long_market_value" REAL DEFAULT 0,
  "short_market_value" REAL DEFAULT 0,
  PRIMARY KEY ("account_id", "currency_id")
))sql";

// The UNIQUE pair makes a second row with the same strategy_id and cl_order_id fail, unless the
// inserting statement chooses otherwise.
constexpr std::string_view kLockSbl = R"sql(CREATE TABLE IF NOT EXISTS "lock_sbl" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "counter_account_id" TEXT NOT NULL,
  "sbl_id" TEXT NOT NULL,
  "strategy_id" INTEGER NOT NULL,
  "instrument_id" TEXT NOT NULL,
  "req_lock_qty" INTEGER NOT NULL,
  "status" INTEGER NOT NULL,
  "cl_order_id" TEXT NOT NULL,
  "trade_date" DATE NOT NULL,
  "intrate" REAL NOT NULL DEFAULT 0,
  "duration" INTEGER NOT NULL DEFAULT 0,
  "min_duration" INTEGER NOT NULL DEFAULT 0,
  "order_msg" TEXT,
  "create_time" DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "update_time" DATETIME,
  UNIQUE ("strategy_id", "cl_order_id")
))sql";

// One counter row per key and trade date; purge drops counters from other dates, so counters do
// not carry over between days.
constexpr std::string_view kMsgSequence = R"sql(CREATE TABLE IF NOT EXISTS "msg_sequence" (
  "key" TEXT NOT NULL,
  "seq" INTEGER NOT NULL DEFAULT 0,
  "trade_date" DATE NOT NULL,
  PRIMARY KEY ("key", "trade_date")
))sql";

// Builds a single-quoted SQL string literal, doubling each embedded quote. For example, it's
// becomes 'it''s' and empty text becomes ''.
std::string quoted_text(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

// The body runs only after the base and trade_date are initialised, so every purge below filters
// on this object's date. Tables are created before their indexes because each index statement
// names its table.
ManagerSqlLite::ManagerSqlLite(Date trade_date, const std::string& db_url)
    : Database(db_url), trade_date(trade_date) {
  init_intra_order();
  init_intra_sub_order();
  init_intra_tradingrecord();
  init_account_position();
  init_account_asset();
  init_lock_sbl();
  init_msg_sequence();
}

// Deletes every row whose trade_date is not the node's date. The date is bound as text from
// format_date, so stored dates must use the same text form to survive. The table name is spliced
// into the SQL inside double quotes, so it must be a plain name with no double quote in it.
void ManagerSqlLite::purge(const std::string& table) {
  query("DELETE FROM \"" + table + "\" WHERE \"trade_date\" != :trade_date", "records",
        Row{{"trade_date", format_date(trade_date)}});
}

// The table must exist before either index is created on it. Purging after indexing lets the
// delete go through the same file state on every start.
void ManagerSqlLite::init_intra_order() {
  query(std::string(kIntraOrder));
  query(std::string(kIntraOrderIndex));
  query(std::string(kIntraOrderIdIndex));
  purge("intra_order");
}

// Same order as init_intra_order: table, then both indexes, then purge.
void ManagerSqlLite::init_intra_sub_order() {
  query(std::string(kIntraSubOrder));
  query(std::string(kIntraSubOrderIdIndex));
  query(std::string(kIntraSubOrderParentIndex));
  purge("intra_sub_order");
}

// Clears lock requests from other dates; the AUTOINCREMENT id keeps growing and is not reset by
// the purge.
void ManagerSqlLite::init_lock_sbl() {
  query(std::string(kLockSbl));
  purge("lock_sbl");
}

void ManagerSqlLite::init_intra_tradingrecord() {
  query(std::string(kIntraTradingRecord));
  purge("intra_tradingrecord");
}

void ManagerSqlLite::init_account_position() {
  query(std::string(kAccountPosition));
  purge("account_position");
}

// Not purged: funds rows stay across days and are overwritten in place by the node's upsert on
// account_id and currency_id.
void ManagerSqlLite::init_account_asset() { query(std::string(kAccountAsset)); }

void ManagerSqlLite::init_msg_sequence() {
  query(std::string(kMsgSequence));
  purge("msg_sequence");
}

// Applies the filters, then orders by rowid. For a rowid table this is normally insertion order,
// but a row rewritten by INSERT OR REPLACE moves to the end. An empty Table is returned when
// select_statement yields no statement.
Table ManagerSqlLite::select_table_in_stored_order(const std::string& table_name,
                                                   const Filters& filters,
                                                   const std::vector<std::string>& columns) {
  auto stmt = select_statement(table_name, filters, {}, columns);
  if (!stmt) return {};
  stmt->sql += " ORDER BY rowid";
  return _select_table(*stmt);
}

// The statement is built with no filters so that a WHERE clause can be appended here. BETWEEN is
// inclusive: first=10 and last=12 return rowids 10, 11 and 12 if they exist, and first greater
// than last returns no rows.
Table ManagerSqlLite::select_table_by_rowid(const std::string& table_name, std::int64_t first,
                                            std::int64_t last,
                                            const std::vector<std::string>& columns) {
  auto stmt = select_statement(table_name, {}, {}, columns);
  stmt->sql += " WHERE rowid BETWEEN ? AND ? ORDER BY rowid";
  stmt->params = {first, last};
  return _select_table(*stmt);
}

// Renders one Value as literal SQL text by visiting its variant. NaN and infinities become NULL,
// and Decimal, bytes and dates become quoted text.
std::string ManagerSqlLite::_sql_value(const Value& val) {
  struct Render {
    std::string operator()(Null) const { return "NULL"; }
    std::string operator()(bool b) const { return util::py_bool(b); }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      // A non-finite double has no SQL literal, so it is written as NULL; in a NOT NULL column the
      // statement is then refused.
      return std::isfinite(d) ? util::py_float(d) : std::string("NULL");
    }
    // A Decimal is kept as quoted text rather than a REAL, so its digits are not rounded to a
    // double.
    std::string operator()(const Decimal& d) const { return quoted_text(d.to_string()); }
    std::string operator()(const std::string& s) const { return quoted_text(s); }
    std::string operator()(const Bytes& b) const { return quoted_text(b.data); }
    std::string operator()(Date d) const { return quoted_text(format_date(d)); }
    std::string operator()(const DateTime& t) const {
      // The wall-clock time in the value's own zone, floored to whole seconds and written as
      // year-month-day hour:minute:second. Sub-second digits and the zone are dropped.
      return quoted_text(date::format("%F %T", date::floor<std::chrono::seconds>(t.local())));
    }
  };
  return std::visit(Render{}, val.storage());
}

}  // namespace vesmer::quex::node_sdk
