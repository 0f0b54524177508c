// Database: select and delete by keyword filters.
#include <stdexcept>
#include <string>

#include "dbo/database/timing.hpp"
#include "vesmer/dbo/database.hpp"
#include "vesmer/sql/dialect.hpp"
#include "vesmer/sql/table_sink.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {

using dbo_internal::Stopwatch;
using utils::logger::logger;

namespace {

// Returns a view into s without the surrounding blanks, or an empty view when s holds only blanks;
// e.g. "  -age " gives "-age".
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(first, last - first + 1);
}

// Each field: blanks around it dropped, one leading "-" for descending, then the exact column
// name (no second trim).
std::vector<sql::OrderBy> order_terms(const sql::TableInfo& table, const OrderBy& order_by) {
  std::vector<sql::OrderBy> terms;
  for (const std::string& field : order_by) {
    std::string_view name = trim(field);
    bool descending = false;
    if (!name.empty() && name.front() == '-') {
      descending = true;
      name.remove_prefix(1);
    }
    // E.g. " -created_at" becomes created_at descending, while "- created_at" looks up "
    // created_at" and throws out_of_range with that text.
    const sql::ColumnInfo* column = table.find(name);
    if (column == nullptr) throw std::out_of_range(std::string(name));
    // The table's own spelling of the column goes into the statement, not the caller's text.
    terms.push_back({column->name, descending});
  }
  return terms;
}

}  // namespace

// Returns nullopt when filters are given but _build_conditions yields no condition, so callers
// return an empty result instead of running without a WHERE; empty filters add no WHERE and match
// every row.
std::optional<sql::Statement> Database::select_statement(const std::string& table_name,
                                                         const Filters& filters,
                                                         const OrderBy& order_by,
                                                         const std::vector<std::string>& columns) {
  const sql::TableInfo table = _get_table(table_name);
  sql::Select request;
  request.table = qualified(table);
  // An unknown requested column throws out_of_range before any connection is taken.
  for (const auto& name : columns) {
    const sql::ColumnInfo* column = table.find(name);
    if (column == nullptr) throw std::out_of_range(name);
    request.columns.push_back(column->name);
  }
  if (!filters.empty()) {
    std::vector<sql::Expr> conditions = _build_conditions(table, filters);
    if (conditions.empty()) return std::nullopt;
    request.where = sql::and_(std::move(conditions));
  }
  request.order_by = order_terms(table, order_by);
  return engine->dialect().select(request);
}

Rows Database::select(const std::string& table_name, const Filters& filters,
                      const OrderBy& order_by) {
  const auto stmt = select_statement(table_name, filters, order_by);
  if (!stmt) return {};
  logger.trace(std::string_view(stmt->sql));
  const Stopwatch sw;
  Rows rows;
  {
    ConnectionScope conn = _get_connection();
    rows = conn->query(*stmt).rows;
  }
  logger.trace(sw.elapsed_line());
  return rows;
}

Table Database::select_table(const std::string& table_name, const Filters& filters,
                             const OrderBy& order_by, const std::vector<std::string>& columns) {
  const auto stmt = select_statement(table_name, filters, order_by, columns);
  if (!stmt) return {};
  return _select_table(*stmt);
}

Table Database::_select_table(const sql::Statement& stmt) {
  logger.trace(std::string_view(stmt.sql));
  const Stopwatch sw;
  Table table;
  {
    ConnectionScope conn = _get_connection();
    sql::TableCollector sink;
    conn->execute(stmt, &sink);
    table = sink.finish();
  }
  logger.trace(sw.elapsed_line());
  // A result without rows comes back as a default Table with no columns, the same as the table
  // form of _query.
  return table.num_rows() == 0 ? Table() : table;
}

std::int64_t Database::delete_(const std::string& table_name, const Filters& filters) {
  const sql::TableInfo table = _get_table(table_name);
  std::optional<sql::Expr> where;
  // Empty filters leave where unset, so delete_from gets no condition and every row of the table
  // is deleted.
  if (!filters.empty()) {
    std::vector<sql::Expr> conditions = _build_conditions(table, filters);
    // Filters that yield no condition delete nothing and return 0.
    if (conditions.empty()) return 0;
    where = sql::and_(std::move(conditions));
  }
  const sql::Statement stmt = engine->dialect().delete_from(qualified(table), where);
  logger.trace(std::string_view(stmt.sql));
  const Stopwatch sw;
  std::int64_t deleted = 0;
  {
    ConnectionScope conn = _get_connection();
    deleted = conn->execute(stmt).affected_rows;
  }
  logger.trace(sw.elapsed_line());
  return deleted;
}

}  // namespace vesmer
