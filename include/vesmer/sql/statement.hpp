// A SQL statement with its bound values: the unit every driver runs.
//
// `sql` holds the dialect's own placeholders ($1, $2 ... for PostgreSQL, ? for MySQL and SQLite)
// and never a caller's value, so it is safe to log; `params` holds the values in placeholder
// order. `bind_named` turns a text with :name placeholders (the form callers write by hand) into
// such a statement for one dialect.
//
// Example:
//   Statement s = bind_named(dialect, "SELECT * FROM t WHERE d >= :start AND d < :end",
//                            Row{{"start", make_date(2024, 1, 1)}, {"end", make_date(2024, 2,
//                            1)}});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vesmer/sql/value.hpp"

namespace vesmer::sql {

class Dialect;

struct Statement {
  std::string sql;
  std::vector<Value> params;
};

// Replaces each :name placeholder of `sql` by the dialect's placeholder and binds the value of
// `params` named so (a name may occur several times). Text inside quotes, quoted identifiers,
// comments and PostgreSQL "::" casts is left alone. Throws std::invalid_argument naming a
// placeholder that `params` lacks. Entries of `params` that the text does not use are ignored.
Statement bind_named(const Dialect& dialect, std::string_view sql, const Row& params);

}  // namespace vesmer::sql
