// `Database`: the SQL table gateway over one pooled engine. It runs SQL text, reads, inserts,
// updates, upserts and deletes rows given as row maps, per database dialect, in chunks and in
// one explicit transaction at a time. `Postgres`, the warehouse store and the node's SQLite store
// derive from it.
//
// Ownership: a gateway owns its engine (pool) and at most one open transaction; it opens no
// connection until its first statement. Threads: any thread may call any operation. Outside a
// transaction each takes its own pooled connection. While a transaction is open every operation,
// from whichever thread, runs on its one connection: the gateway lets one operation at a time
// use it (the others wait their turn), and begin, commit and rollback wait for the operation in
// progress.
//
// Example:
//   Database db("postgresql://u:pw@127.0.0.1:5432/quant");
//   db.insert_many("fills", rows);
//   db.transaction([&](Database& tx) {
//     tx.update("orders", {{"order_id", 7}, {"status", 2}}, {"order_id"});
//     tx.delete_("fills", {{"order_id", 7}});
//   });  // committed, or rolled back if the body threw
//   Rows open = db.select("orders", {{"status", ValueList{0, 1}}}, {"-order_time"});
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesmer/dbo/database/filters.hpp"
#include "vesmer/dbo/database/query_result.hpp"
#include "vesmer/dbo/database/session.hpp"
#include "vesmer/sql/engine.hpp"
#include "vesmer/sql/expression.hpp"
#include "vesmer/sql/schema.hpp"
#include "vesmer/sql/statement.hpp"
#include "vesmer/sql/value.hpp"

namespace vesmer {

// The gateway's constructor settings beside the URL.
struct DatabaseOptions {
  int pool_size = 1;        // connections the pool keeps open for reuse
  int max_overflow = 10;    // connections opened beyond pool_size while all are in use
  int pool_timeout = 30;    // seconds a request waits when every connection is in use
  int pool_recycle = 3600;  // seconds: the greatest age of a pooled connection
  int chunk_size = 1000;    // rows per chunk of the batch writes
};

// Order fields of `select`: a column name, optionally preceded by "-" for descending order.
using OrderBy = std::vector<std::string>;
// Column names that identify a row (conflict target, key condition).
using Keys = std::vector<std::string>;

class Transaction;

class Database {
 public:
  // Builds the engine for `connection_string` (postgresql://, mysql://, starrocks://,
  // sqlite:///path); opens nothing, so an unreachable server surfaces at the first statement.
  // Throws std::invalid_argument for a malformed URL.
  explicit Database(const std::string& connection_string, DatabaseOptions options = {});
  // Rolls back an open transaction and closes the pool (errors are swallowed here; call
  // close() to see them). In a forked child (inherited()) it does neither: the transaction and
  // the pool's sessions are the parent's, and a thread of the parent's may have held the
  // transaction's turn at the fork; nothing is sent and no file of the parent's is touched.
  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // True in a process forked from the one that built this Database: there it may be destroyed,
  // not used.
  bool inherited() const noexcept;

  // ---- transactions
  // Opens the explicit transaction on a dedicated connection at READ COMMITTED and logs
  // "Transaction started". Throws std::runtime_error "事务已开启，请先 commit 或 rollback" when
  // one is open (left untouched), and the back end's error when it refuses the transaction.
  Database& begin();
  // End the transaction, logging "Transaction committed" / "Transaction rolled back" on
  // success. Throw std::runtime_error "没有活跃的事务" when none is open. The transaction is
  // released also when the database refuses, and that error reaches the caller.
  void commit();
  void rollback();
  bool in_transaction() const noexcept { return transaction_open_.load(); }
  // Runs `body(*this)` in a transaction: committed when it returns, rolled back when it throws
  // (the body's error then reaches the caller; a refused rollback reports its own error).
  // Returns what the body returns.
  template <class F>
  decltype(auto) transaction(F&& body);
  // The scoped form: begins now, commit() or rollback() explicitly; a guard destroyed while its
  // transaction is still open rolls it back.
  Transaction transaction();

  // Rolls back an open transaction (with its log line) and closes the pool's idle connections.
  // The gateway stays usable: the next statement opens a new connection.
  virtual void close();

  // ---- text statements
  // Runs `sql` unchanged with `params` bound to its :name placeholders, in the open
  // transaction if any. `return_format` is "records" (row maps) or "dataframe" (a table, every
  // column's type inferred over all rows); a statement without a result set gives no result.
  // Throws std::invalid_argument for another format.
  virtual QueryResult query(const std::string& sql, std::string_view return_format,
                            const Row& params = {});
  // The same in the gateway's default format ("records"; "dataframe" for the stores that say so,
  // through default_return_format). A store overriding the form above adds
  // `using Database::query;` to keep this one visible.
  QueryResult query(const std::string& sql) { return query(sql, default_return_format(), {}); }
  // Runs `sql` and returns the affected-row count the driver reports; commits nothing itself.
  std::int64_t execute(const std::string& sql, const Row& params = {});
  // A new session on this gateway's engine (see session.hpp).
  Session get_session() { return Session(*engine); }
  QueryResult query_with_session(const std::string& sql, Session& session,
                                 std::string_view return_format = "records",
                                 const Row& params = {});

  // ---- table operations. Table definitions are read afresh on every call.
  // Rows of `table_name` meeting every filter, all columns in table order. Filters that yield
  // no condition (an empty list, an empty operator map) give an empty list without a statement.
  // Throws std::out_of_range naming a filter or order column the table lacks,
  // std::invalid_argument "Unsupported: " + key for an unknown operator.
  Rows select(const std::string& table_name, const Filters& filters = {},
              const OrderBy& order_by = {});
  // The same rows as a table, read straight into typed columns (types from the columns'
  // declarations, see sql/table_sink.hpp) without a row map per row: for large reads. `columns`
  // names the columns to read, in that order (empty: all, in table order); std::out_of_range
  // names one the table lacks. No rows (or no condition): a table without columns.
  Table select_table(const std::string& table_name, const Filters& filters = {},
                     const OrderBy& order_by = {}, const std::vector<std::string>& columns = {});
  // Deletes the rows meeting every filter (no filters: every row); returns the count.
  std::int64_t delete_(const std::string& table_name, const Filters& filters = {});

  // Inserts; keys of `data` that are not columns of the table are dropped. No rows: 0 / false
  // without touching the database. `chunk_size` absent or 0: the gateway's chunk_size.
  std::int64_t insert(const std::string& table_name, const Row& data);
  std::int64_t insert_many(const std::string& table_name, const Rows& data,
                           std::optional<std::int64_t> chunk_size = std::nullopt);
  bool insert_ignore(const std::string& table_name, const Row& data, const Keys& keys);
  bool insert_many_ignore(const std::string& table_name, const Rows& data, const Keys& keys,
                          std::optional<std::int64_t> chunk_size = std::nullopt);

  // Updates the rows whose `keys` columns equal the row's values; never writes a key column.
  std::int64_t update(const std::string& table_name, const Row& data, const Keys& keys);
  bool update_many(const std::string& table_name, const Rows& rows, const Keys& keys,
                   std::optional<std::int64_t> chunk_size = std::nullopt);

  // Insert-or-update by the dialect's native statement, or a read-then-write fallback on
  // dialects without one. On SQLite it is INSERT OR REPLACE: the stored row is replaced whole,
  // so a column `data` does not carry becomes NULL or its default; the others keep it.
  bool upsert(const std::string& table_name, const Row& data, const Keys& keys);
  bool upsert_many(const std::string& table_name, const Rows& data, const Keys& keys,
                   std::optional<std::int64_t> chunk_size = std::nullopt);

  // ---- table definitions and helpers shared with the derived stores
  // The definition of `table_name` in `schema`, read on a connection of its own (never the
  // transaction's). Throws sql::NoSuchTableError naming a missing table.
  sql::TableInfo _get_table(const std::string& table_name);
  // "postgresql", "mysql", "sqlite" or "starrocks".
  std::string _get_dialect_name() const { return std::string(engine->dialect_name()); }
  // Keeps only the entries whose key is exactly a column name of `table`, in the row's order.
  static Row _filter_valid_columns(const sql::TableInfo& table, const Row& data);
  static Rows _filter_valid_columns(const sql::TableInfo& table, const Rows& data);
  // The WHERE conditions of keyword filters, in the order built (see filters.hpp).
  static std::vector<sql::Expr> _build_conditions(const sql::TableInfo& table,
                                                  const Filters& filters);
  // Successive slices of `data` of `size` rows, the last one shorter.
  static std::vector<std::span<const Row>> _chunked(const Rows& data, std::size_t size);

  // ---- fields
  std::unique_ptr<sql::Engine> engine;
  std::optional<std::string> schema;  // where _get_table looks tables up; absent: the default
  std::int64_t chunk_size;

 protected:
  // The connection one operation runs its statements on: the transaction's while one is open
  // (left open at the end of the scope), otherwise a pooled autocommit connection returned to
  // the pool at the end of the scope. A scope on the transaction's connection holds it for this
  // thread alone until the scope ends (the same thread may open further scopes inside it).
  class ConnectionScope {
   public:
    sql::Connection& operator*() const noexcept { return *conn_; }
    sql::Connection* operator->() const noexcept { return conn_; }

   private:
    friend class Database;
    std::unique_lock<std::recursive_mutex> turn_;
    sql::Connection* conn_ = nullptr;
    sql::PooledConnection owned_;
  };
  ConnectionScope _get_connection();

  // Runs one text statement on `conn` and converts its result; logs the text and the elapsed
  // time at TRACE.
  static QueryResult _query(sql::Connection& conn, std::string_view sql,
                            std::string_view return_format = "records", const Row& params = {});
  static std::unique_ptr<sql::Engine> _create_engine(const std::string& connection_string,
                                                     const DatabaseOptions& options);
  // Read-then-write upsert of one row for dialects without a native statement.
  bool _generic_upsert(sql::Connection& conn, const sql::TableInfo& table, const Row& data,
                       const Keys& keys);
  void _cleanup() noexcept;

  // The format of query(sql): "records" here.
  virtual std::string_view default_return_format() const { return "records"; }
  // The table name as statements write it: qualified with `schema` when one is set.
  std::string qualified(const sql::TableInfo& table) const;
  // The SELECT of `select`; none when the filters yield no condition.
  std::optional<sql::Statement> select_statement(const std::string& table_name,
                                                 const Filters& filters, const OrderBy& order_by,
                                                 const std::vector<std::string>& columns = {});
  // Runs a SELECT into typed columns; a result without rows is the empty table. Logs the text
  // and the elapsed time at TRACE.
  Table _select_table(const sql::Statement& stmt);
  std::int64_t effective_chunk_size(std::optional<std::int64_t> chunk_size) const;

 private:
  // The explicit transaction: both present from a successful begin() until commit/rollback.
  std::optional<sql::PooledConnection> conn_;
  std::atomic<bool> transaction_open_ = false;
  // Held by whoever uses conn_ (an operation's scope, begin, commit, rollback): a driver
  // connection serves one thread at a time.
  std::recursive_mutex transaction_mutex_;
  // Table definitions read so far, by name; _get_table replaces an entry on every read.
  std::mutex metadata_mutex_;
  std::map<std::string, sql::TableInfo> metadata_;
  pid_t opener_;
};

// A scoped transaction: begins in the constructor; commit() or rollback() end it; destroyed
// while still open, it rolls back (an error of that rollback is swallowed, the transaction is
// released all the same). Move-only.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(&db.begin()) {}
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  void commit() { std::exchange(db_, nullptr)->commit(); }
  void rollback() { std::exchange(db_, nullptr)->rollback(); }
  bool active() const noexcept { return db_ != nullptr; }

 private:
  Database* db_;
};

inline Transaction Database::transaction() { return Transaction(*this); }

template <class F>
decltype(auto) Database::transaction(F&& body) {
  begin();
  // A transaction whose commit failed is already released: only an open one is rolled back.
  const auto roll_back_open = [this] {
    if (in_transaction()) rollback();
  };
  if constexpr (std::is_void_v<std::invoke_result_t<F, Database&>>) {
    try {
      std::forward<F>(body)(*this);
      commit();
    } catch (...) {
      roll_back_open();
      throw;
    }
  } else {
    try {
      auto result = std::forward<F>(body)(*this);
      commit();
      return result;
    } catch (...) {
      roll_back_open();
      throw;
    }
  }
}

}  // namespace vesmer
