/*
 * Connection records the id of the process that created it, so its methods can refuse work in a
 * forked child. query runs execute into a RowCollector and packs the flags, column names and rows
 * into one QueryResult. execute_all adds up affected rows over several statements. connect picks a
 * driver by the URL's dialect name. check_float_params lets a driver reject NaN or infinite bound
 * doubles before they reach the server.
 */
#include "vesmer/sql/connection.hpp"

#include <unistd.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "sql/internal/drivers.hpp"

namespace vesmer::sql {

// The pid is taken once, at construction; inherited() compares it with the current pid on each
// call, so a copy of this object in a forked child reports true there.
Connection::Connection() : opener_(::getpid()) {}

bool Connection::inherited() const noexcept { return ::getpid() != opener_; }

void Connection::refuse_if_inherited(const char* what) const {
  if (inherited()) {
    // Throws only when inherited(); `what` is spliced after "cannot", so callers pass a verb
    // phrase.
    throw std::logic_error(std::string("cannot ") + what +
                           " in a forked child: the connection is the session of process " +
                           std::to_string(opener_));
  }
}

QueryResult Connection::query(const Statement& stmt) {
  RowCollector rows;
  // The flags come from execute's result; the column names and rows come from the collector it
  // filled.
  const ExecResult r = execute(stmt, &rows);
  QueryResult out;
  out.returns_rows = r.returns_rows;
  out.affected_rows = r.affected_rows;
  out.columns = rows.columns();
  out.rows = rows.take_rows();
  return out;
}

std::int64_t Connection::execute_all(const std::vector<Statement>& stmts) {
  std::int64_t total = 0;
  // Statements run in order; an exception from any one ends the loop, so earlier statements have
  // run and no total is returned.
  for (const auto& s : stmts) total += execute(s).affected_rows;
  return total;
}

std::unique_ptr<Connection> connect(const Url& url) {
  // Matching is exact and case-sensitive; mysql and starrocks share one driver and differ only in
  // the Dialect passed to it.
  if (url.dialect == "postgresql") return internal::open_postgres(url);
  if (url.dialect == "mysql") return internal::open_mysql(url, Dialect::mysql());
  if (url.dialect == "starrocks") return internal::open_mysql(url, Dialect::starrocks());
  if (url.dialect == "sqlite") return internal::open_sqlite(url);
  throw std::invalid_argument("no driver for the dialect '" + url.dialect + "'");
}

namespace internal {

void check_float_params(const Statement& stmt, std::string_view server, bool infinity_ok) {
  for (std::size_t i = 0; i < stmt.params.size(); ++i) {
    const double* d = stmt.params[i].get_if<double>();
    // Only double parameters are inspected; the message numbers parameters from 1 and quotes at
    // most the first 200 bytes of the SQL.
    if (d != nullptr && (std::isnan(*d) || (!infinity_ok && std::isinf(*d)))) {
      throw std::invalid_argument(
          "parameter " + std::to_string(i + 1) + " is " + (std::isnan(*d) ? "NaN" : "infinite") +
          ", which " + std::string(server) +
          " cannot store; bind null for a missing value (statement: " + stmt.sql.substr(0, 200) +
          ")");
    }
  }
}

}  // namespace internal
}  // namespace vesmer::sql
