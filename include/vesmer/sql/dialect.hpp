// The SQL dialects: identifier quoting and the statements the gateway builds (SELECT, INSERT with
// the conflict forms, UPDATE, DELETE), rendered with every value as a bound parameter.
//
// Four dialects, named as the gateway branches on them: "postgresql", "mysql", "sqlite" and
// "starrocks" (the warehouse: MySQL syntax and quoting, but none of the conflict forms, so its
// callers take their generic path). Dialects are immutable singletons, safe from any thread.
//
// Identifiers are validated (non-empty, no quote characters or control characters, within the
// server's length limit) and quoted: "name" for PostgreSQL and SQLite, `name` for MySQL and the
// warehouse. Table names may be schema-qualified ("strategy.trade_calendar"); each part is quoted.
//
// Example:
//   const Dialect& d = Dialect::get("postgresql");
//   Statement s = d.select({.table = "strategy.trade_calendar", .where = eq("market", "SH"),
//                           .order_by = {{"trade_date", true}}});
//   // SELECT * FROM "strategy"."trade_calendar" WHERE "market" = $1 ORDER BY "trade_date" DESC
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesmer/sql/expression.hpp"
#include "vesmer/sql/statement.hpp"

namespace vesmer::sql {

enum class DialectKind { kPostgresql, kMysql, kSqlite, kStarrocks };

struct OrderBy {
  std::string column{};
  bool descending = false;
};

struct Select {
  std::string table{};                 // may be schema-qualified
  std::vector<std::string> columns{};  // empty: every column (*)
  std::optional<Expr> where{};
  std::vector<OrderBy> order_by{};
  std::optional<std::int64_t> limit{};
};

// What an INSERT does with a row that collides with a stored one.
struct OnConflict {
  enum class Action {
    kError,    // plain INSERT: the server refuses the statement
    kIgnore,   // PostgreSQL ON CONFLICT (keys) DO NOTHING, MySQL INSERT IGNORE,
               // SQLite INSERT OR IGNORE
    kUpdate,   // PostgreSQL/SQLite ON CONFLICT (keys) DO UPDATE SET ...,
               // MySQL ON DUPLICATE KEY UPDATE ...
    kReplace,  // SQLite INSERT OR REPLACE, MySQL REPLACE
  };
  Action action = Action::kError;
  // The conflict target (PostgreSQL, SQLite kUpdate; PostgreSQL kIgnore when not empty). MySQL
  // ignores it: any primary or unique key conflicts there.
  std::vector<std::string> keys{};
  // kUpdate: columns set to the value of the proposed row (EXCLUDED.c, VALUES(c)) ...
  std::vector<std::string> update_columns{};
  // ... and columns set to bound values, after those.
  std::vector<std::pair<std::string, Value>> update_values{};
};

struct Insert {
  std::string table{};
  std::vector<std::string> columns{};
  std::vector<std::vector<Value>> rows{};  // each one value per column
  OnConflict on_conflict{};
};

class Dialect {
 public:
  // The dialect of a name ("postgresql", "mysql", "sqlite", "starrocks"); throws
  // std::invalid_argument for any other.
  static const Dialect& get(std::string_view name);
  static const Dialect& postgresql();
  static const Dialect& mysql();
  static const Dialect& sqlite();
  static const Dialect& starrocks();

  DialectKind kind() const noexcept { return kind_; }
  std::string_view name() const noexcept { return name_; }
  // The most bound parameters one statement may carry on this server.
  std::size_t max_params() const noexcept { return max_params_; }
  // The placeholder of the index-th parameter, counted from 1: "$3" or "?".
  std::string placeholder(std::size_t index) const;
  void append_placeholder(std::string& sql, std::size_t index) const;

  // One identifier, validated and quoted. Throws std::invalid_argument naming the identifier.
  std::string quote_name(std::string_view name) const;
  // A table name, optionally schema-qualified: each dot-separated part validated and quoted.
  std::string quote_table(std::string_view name) const;

  // Appends the expression's SQL to `sql` and its values to `params` (placeholders are numbered
  // after the values already in `params`).
  void render(const Expr& expr, std::string& sql, std::vector<Value>& params) const;

  Statement select(const Select& request) const;
  // DELETE FROM table [WHERE ...]; without `where` every row goes.
  Statement delete_from(std::string_view table, const std::optional<Expr>& where) const;
  // UPDATE table SET c = ?, ... [WHERE ...]. Throws std::invalid_argument for an empty `set`.
  Statement update(std::string_view table, const std::vector<std::pair<std::string, Value>>& set,
                   const std::optional<Expr>& where) const;
  // One multi-row INSERT, or several when the rows' values exceed max_params(): every statement
  // carries whole rows, in order. Throws std::invalid_argument for no columns, a row of the
  // wrong width, a conflict action the dialect lacks (the warehouse has none; PostgreSQL has no
  // kReplace; kUpdate needs keys on PostgreSQL and SQLite and something to set).
  std::vector<Statement> insert(const Insert& request) const;
  // The same, moving the request's values into the statements instead of copying them.
  std::vector<Statement> insert(Insert&& request) const;

 private:
  // `take`: the request's own rows, whose values move into the statements; null: copy them.
  std::vector<Statement> build_insert(const Insert& request,
                                      std::vector<std::vector<Value>>* take) const;
  Dialect(DialectKind kind, std::string_view name, std::size_t max_params,
          std::size_t max_identifier);
  DialectKind kind_;
  std::string_view name_;
  std::size_t max_params_;
  std::size_t max_identifier_;
};

}  // namespace vesmer::sql
