// One open database connection behind the driver interface: runs statements with bound values,
// controls transactions and reflects tables. Drivers: PostgreSQL (libpq), MySQL protocol
// (MariaDB Connector/C; also the warehouse) and SQLite.
//
// A Connection owns its C handle; it is not thread-safe: one thread at a time. Outside an explicit
// transaction every statement commits when it completes (autocommit). Errors of the server reach
// the caller as std::runtime_error with the server's text; the password never appears in one.
// A forked child's copy shares the parent's socket or database file: the child may destroy it,
// which sends the server nothing and ends nothing of the parent's, but not use it (see
// inherited()). A server connection closes only the child's descriptor. A SQLite one is closed
// when it was idle at the fork that made it a copy and no thread of its process was inside SQLite
// then, else kept, untouched, until the child ends; the child's own open of a file the copy has
// open closes the copy first on the same terms, or fails saying why, and its connect to a shared
// in-memory database the copy has open joins it, or fails saying why (src/sql/README.md,
// "Threads and forks").
//
// Example:
//   auto conn = connect(parse_url("postgresql://u:p%40ss@127.0.0.1:5432/quant"));
//   QueryResult r = conn->query({"SELECT * FROM t WHERE id = $1", {42}});
//   conn->begin();  // READ COMMITTED
//   conn->execute({"UPDATE t SET x = $1", {1}});
//   conn->commit();
#pragma once

#include <sys/types.h>

#include <memory>
#include <string_view>

#include "vesmer/sql/dialect.hpp"
#include "vesmer/sql/result.hpp"
#include "vesmer/sql/schema.hpp"
#include "vesmer/sql/statement.hpp"
#include "vesmer/sql/url.hpp"

namespace vesmer::sql {

class Connection {
 public:
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual const Dialect& dialect() const noexcept = 0;

  // Runs one statement (`stmt.sql` in the dialect's placeholders, `stmt.params` bound). When the
  // statement produces a result set, its columns and cells go to `sink` (dropped when null).
  // A NaN bound for MySQL or SQLite, and an infinity for MySQL, which these servers cannot store
  // (SQLite would store NULL), is refused with std::invalid_argument before anything is sent.
  // Several statements in one text run only on PostgreSQL, and only without parameters.
  virtual ExecResult execute(const Statement& stmt, ResultSink* sink = nullptr) = 0;
  // Runs one statement and gathers its rows as Row maps.
  QueryResult query(const Statement& stmt);
  // Runs each statement in order (a split insert, say) and returns the summed row count.
  std::int64_t execute_all(const std::vector<Statement>& stmts);

  // Explicit transaction. begin() opens one at READ COMMITTED (SQLite: a plain deferred BEGIN;
  // its transactions are serializable); commit()/rollback() end it. Each throws the server's
  // error; begin() inside a transaction and commit()/rollback() outside one throw
  // std::logic_error.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual bool in_transaction() const = 0;

  // A cheap round trip to the server; false when the connection is no longer usable (broken, or
  // inherited by a forked child).
  virtual bool ping() = 0;
  // True once the driver knows the link is lost (the server closed it, a network error).
  virtual bool broken() const = 0;

  // True in a forked child of the process that opened the connection. Such a copy is the
  // parent's session: in the child rollback() throws std::logic_error and ping() returns false,
  // both without sending, and destroying it sends nothing.
  bool inherited() const noexcept;

  // The definition of `table` in `schema` (empty: the connection's default schema or database;
  // SQLite: "main"). The names are bound as parameters (SQLite: validated and quoted, since
  // PRAGMA binds nothing). Throws NoSuchTableError when the table does not exist.
  virtual TableInfo reflect(std::string_view table, std::string_view schema = {}) = 0;

 protected:
  Connection();

  // Refuses a call that would speak for the parent's session in a forked child.
  void refuse_if_inherited(const char* what) const;

 private:
  pid_t opener_;  // the process that opened the connection
};

// Opens a connection for a parsed URL. Throws std::runtime_error with the server's text and the
// URL with its password masked when the connection fails.
std::unique_ptr<Connection> connect(const Url& url);

}  // namespace vesmer::sql
