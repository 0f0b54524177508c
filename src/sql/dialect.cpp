/*
 * Dialect turns Expr trees and select, update, delete and insert requests into SQL text plus a
 * parallel params vector, with placeholders numbered by position in that vector. Four singletons
 * carry each backend's parameter cap and identifier length cap, and get() finds one by name. Every
 * identifier goes through quote_name, which rejects quotes and control characters instead of
 * escaping them. render walks an expression recursively, appending to the caller's sql and params,
 * so numbering continues after any values already bound. build_insert splits rows into as many
 * statements as the parameter cap requires.
 */
#include "vesmer/sql/dialect.hpp"

#include <stdexcept>
#include <utility>

#include "vesmer/util/text.hpp"

namespace vesmer::sql {
namespace {

// Every validation failure in this file leaves through here as std::invalid_argument.
[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

// Each operator carries its surrounding spaces; the return after the switch covers a value outside
// the enumeration.
std::string_view op_text(Expr::Op op) {
  switch (op) {
    case Expr::Op::kEq:
      return " = ";
    case Expr::Op::kNe:
      return " != ";
    case Expr::Op::kLt:
      return " < ";
    case Expr::Op::kLe:
      return " <= ";
    case Expr::Op::kGt:
      return " > ";
    case Expr::Op::kGe:
      return " >= ";
  }
  return " = ";
}

// StarRocks uses the MySQL protocol, so it shares MySQL's backtick quoting, backslash string
// escapes and conflict keywords.
bool mysql_like(DialectKind k) { return k == DialectKind::kMysql || k == DialectKind::kStarrocks; }

}  // namespace

Dialect::Dialect(DialectKind kind, std::string_view name, std::size_t max_params,
                 std::size_t max_identifier)
    : kind_(kind), name_(name), max_params_(max_params), max_identifier_(max_identifier) {}

const Dialect& Dialect::postgresql() {
  // Function-local statics are built once on first call, with thread-safe initialisation, so the
  // returned references stay valid for the program's life.
  static const Dialect d(DialectKind::kPostgresql, "postgresql", 65535, 63);
  return d;
}
const Dialect& Dialect::mysql() {
  static const Dialect d(DialectKind::kMysql, "mysql", 65535, 64);
  return d;
}
const Dialect& Dialect::sqlite() {
  // A zero identifier limit makes quote_name skip the length check.
  static const Dialect d(DialectKind::kSqlite, "sqlite", 32766, 0);
  return d;
}
const Dialect& Dialect::starrocks() {
  static const Dialect d(DialectKind::kStarrocks, "starrocks", 65535, 64);
  return d;
}

const Dialect& Dialect::get(std::string_view name) {
  // Linear search over the four singletons; the name must match exactly, and anything else throws.
  for (const Dialect* d : {&postgresql(), &mysql(), &sqlite(), &starrocks()}) {
    if (d->name() == name) return *d;
  }
  bad("unknown SQL dialect '" + std::string(name) + "'");
}

std::string Dialect::placeholder(std::size_t index) const {
  std::string s;
  append_placeholder(s, index);
  return s;
}

void Dialect::append_placeholder(std::string& sql, std::size_t index) const {
  // `index` is 1-based and only PostgreSQL uses it: the third parameter is $3 there and ? in the
  // others, where position alone binds it.
  if (kind_ == DialectKind::kPostgresql) {
    sql += '$';
    sql += std::to_string(index);
  } else {
    sql += '?';
  }
}

// Rejects instead of escaping: an empty name, one longer than the dialect's byte limit, or any
// quote or control character. No doubling is ever needed: order_id becomes `order_id` for
// MySQL-like dialects and "order_id" elsewhere.
std::string Dialect::quote_name(std::string_view name) const {
  if (name.empty()) bad("empty SQL identifier");
  if (max_identifier_ != 0 && name.size() > max_identifier_) {
    bad("SQL identifier longer than " + std::to_string(max_identifier_) +
        " bytes: " + std::string(name));
  }
  for (const char c : name) {
    if (c == '"' || c == '`' || c == '\'' || util::is_control(c)) {
      bad("invalid SQL identifier (quote or control character): " + std::string(name));
    }
  }
  const char q = mysql_like(kind_) ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out += q;
  out += name;
  out += q;
  return out;
}

std::string Dialect::quote_table(std::string_view name) const {
  const auto dot = name.find('.');
  // Without a dot the whole name is one identifier; with one dot, sales.orders becomes
  // "sales"."orders" with each part checked on its own; a second dot throws.
  if (dot == std::string_view::npos) return quote_name(name);
  if (name.find('.', dot + 1) != std::string_view::npos) {
    bad("invalid table name (more than schema.table): " + std::string(name));
  }
  return quote_name(name.substr(0, dot)) + "." + quote_name(name.substr(dot + 1));
}

// Value and placeholder are appended together: bind pushes the value first and then numbers its
// placeholder by the new params size, so numbering continues from whatever the caller already
// bound.
void Dialect::render(const Expr& expr, std::string& sql, std::vector<Value>& params) const {
  const Expr::Node& n = expr.node();
  auto bind = [&](const Value& v) {
    params.push_back(v);
    append_placeholder(sql, params.size());
  };
  auto bind_list = [&](std::size_t from, std::size_t count) {
    sql += '(';
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) sql += ", ";
      bind(n.values[from + i]);
    }
    sql += ')';
  };
  // The escape is written literally inside single quotes, so it must be printable, non-space ASCII
  // other than a quote; in MySQL-like dialects a backslash is doubled so the string literal still
  // holds a single backslash.
  auto escape_clause = [&] {
    if (!n.escape) return;
    const char e = *n.escape;
    if (e < 0x21 || e > 0x7e || e == '\'') bad("invalid LIKE escape character");
    sql += " ESCAPE '";
    if (e == '\\' && mysql_like(kind_)) sql += '\\';  // MySQL strings treat \ as an escape
    sql += e;
    sql += '\'';
  };
  // Only AND and OR children get parentheses, which keeps an OR nested in an AND grouped as it was
  // built; leaves and NOT, which brackets itself, go in bare.
  auto child = [&](const Expr& c) {
    const bool wrap = c.kind() == Expr::Kind::kAnd || c.kind() == Expr::Kind::kOr;
    if (wrap) sql += '(';
    render(c, sql, params);
    if (wrap) sql += ')';
  };
  switch (n.kind) {
    // The constants are written as comparisons so that they fit anywhere a condition can go.
    case Expr::Kind::kTrue:
      sql += "1 = 1";
      return;
    case Expr::Kind::kFalse:
      sql += "1 = 0";
      return;
    case Expr::Kind::kCompare:
      sql += quote_name(n.columns[0]);
      sql += op_text(n.op);
      bind(n.values[0]);
      return;
    // One placeholder per value; expression.cpp's in() and not_in() fold an empty list to a
    // constant before a node is built.
    case Expr::Kind::kIn:
    case Expr::Kind::kNotIn:
      sql += quote_name(n.columns[0]);
      sql += n.kind == Expr::Kind::kIn ? " IN " : " NOT IN ";
      bind_list(0, n.values.size());
      return;
    case Expr::Kind::kIsNull:
      sql += quote_name(n.columns[0]) + " IS NULL";
      return;
    case Expr::Kind::kIsNotNull:
      sql += quote_name(n.columns[0]) + " IS NOT NULL";
      return;
    case Expr::Kind::kLike:
    case Expr::Kind::kNotLike:
      sql += quote_name(n.columns[0]);
      sql += n.kind == Expr::Kind::kLike ? " LIKE " : " NOT LIKE ";
      bind(n.values[0]);
      escape_clause();
      return;
    case Expr::Kind::kILike:
      // Only PostgreSQL has ILIKE; elsewhere both sides are lowered, so the pattern placeholder
      // sits inside lower() and any ESCAPE follows the closing parenthesis.
      if (kind_ == DialectKind::kPostgresql) {
        sql += quote_name(n.columns[0]) + " ILIKE ";
        bind(n.values[0]);
      } else {
        sql += "lower(" + quote_name(n.columns[0]) + ") LIKE lower(";
        bind(n.values[0]);
        sql += ')';
      }
      escape_clause();
      return;
    case Expr::Kind::kBetween:
      sql += quote_name(n.columns[0]) + " BETWEEN ";
      bind(n.values[0]);
      sql += " AND ";
      bind(n.values[1]);
      return;
    case Expr::Kind::kTupleIn: {
      // Values are stored flat, row after row, and row r spans values[r*width] to
      // values[r*width+width-1]. With 2 columns and 4 values the loop runs for r = 0 and 1 and
      // gives ("a", "b") IN (($1, $2), ($3, $4)) on PostgreSQL.
      const std::size_t width = n.columns.size();
      sql += '(';
      for (std::size_t i = 0; i < width; ++i) {
        if (i > 0) sql += ", ";
        sql += quote_name(n.columns[i]);
      }
      // SQLite takes a list of row values only as a VALUES list.
      sql += kind_ == DialectKind::kSqlite ? ") IN (VALUES " : ") IN (";
      for (std::size_t r = 0; r * width < n.values.size(); ++r) {
        if (r > 0) sql += ", ";
        bind_list(r * width, width);
      }
      sql += ')';
      return;
    }
    case Expr::Kind::kAnd:
    case Expr::Kind::kOr:
      // Children are joined by the node's own keyword; a single child gets no keyword at all.
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        if (i > 0) sql += n.kind == Expr::Kind::kAnd ? " AND " : " OR ";
        child(n.children[i]);
      }
      return;
    case Expr::Kind::kNot:
      // NOT always brackets its operand, whatever the child's kind, so its scope cannot be
      // misread.
      sql += "NOT (";
      render(n.children[0], sql, params);
      sql += ')';
      return;
  }
}

Statement Dialect::select(const Select& request) const {
  // Clauses go in a fixed order: columns (or * when none are named), FROM, WHERE, ORDER BY, LIMIT;
  // only WHERE binds parameters, and LIMIT is written as a literal.
  Statement s;
  s.sql = "SELECT ";
  if (request.columns.empty()) {
    s.sql += '*';
  } else {
    for (std::size_t i = 0; i < request.columns.size(); ++i) {
      if (i > 0) s.sql += ", ";
      s.sql += quote_name(request.columns[i]);
    }
  }
  s.sql += " FROM " + quote_table(request.table);
  if (request.where) {
    s.sql += " WHERE ";
    render(*request.where, s.sql, s.params);
  }
  for (std::size_t i = 0; i < request.order_by.size(); ++i) {
    s.sql += i == 0 ? " ORDER BY " : ", ";
    s.sql += quote_name(request.order_by[i].column);
    s.sql += request.order_by[i].descending ? " DESC" : " ASC";
  }
  if (request.limit) {
    if (*request.limit < 0) bad("negative LIMIT");
    s.sql += " LIMIT " + std::to_string(*request.limit);
  }
  return s;
}

Statement Dialect::delete_from(std::string_view table, const std::optional<Expr>& where) const {
  Statement s;
  s.sql = "DELETE FROM " + quote_table(table);
  if (where) {
    s.sql += " WHERE ";
    render(*where, s.sql, s.params);
  }
  return s;
}

Statement Dialect::update(std::string_view table,
                          const std::vector<std::pair<std::string, Value>>& set,
                          const std::optional<Expr>& where) const {
  // SET values are bound before WHERE is rendered, so with two SET columns the WHERE's first value
  // is $3 on PostgreSQL.
  if (set.empty()) bad("UPDATE of " + std::string(table) + " with nothing to set");
  Statement s;
  s.sql = "UPDATE " + quote_table(table) + " SET ";
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i > 0) s.sql += ", ";
    s.sql += quote_name(set[i].first) + " = ";
    s.params.push_back(set[i].second);
    append_placeholder(s.sql, s.params.size());
  }
  if (where) {
    s.sql += " WHERE ";
    render(*where, s.sql, s.params);
  }
  return s;
}

std::vector<Statement> Dialect::insert(const Insert& request) const {
  return build_insert(request, nullptr);
}

std::vector<Statement> Dialect::insert(Insert&& request) const {
  // This overload moves values out of its own rows instead of copying them; the const overload
  // passes null and copies each value.
  return build_insert(request, &request.rows);
}

// Checks the whole request before producing anything, then builds one shared head of verb, table
// and columns, and emits batches of rows, each followed by the conflict clause.
std::vector<Statement> Dialect::build_insert(const Insert& request,
                                             std::vector<std::vector<Value>>* take) const {
  using Action = OnConflict::Action;
  const OnConflict& oc = request.on_conflict;
  const std::size_t width = request.columns.size();
  if (width == 0) bad("INSERT into " + request.table + " without columns");
  for (const auto& row : request.rows) {
    if (row.size() != width) {
      bad("INSERT into " + request.table + ": a row of " + std::to_string(row.size()) +
          " values for " + std::to_string(width) + " columns");
    }
  }
  const bool mysql = mysql_like(kind_);
  // Combinations with no SQL form are refused up front: any conflict handling on StarRocks,
  // replace on PostgreSQL, and an update on conflict with nothing to set or, outside MySQL-like
  // dialects, without the key columns that ON CONFLICT names.
  if (kind_ == DialectKind::kStarrocks && oc.action != Action::kError) {
    bad("the starrocks dialect has no conflict clause for INSERT");
  }
  if (oc.action == Action::kReplace && kind_ == DialectKind::kPostgresql) {
    bad("postgresql has no INSERT OR REPLACE; use an update on conflict");
  }
  if (oc.action == Action::kUpdate) {
    if (oc.update_columns.empty() && oc.update_values.empty()) {
      bad("INSERT into " + request.table + ": an update on conflict with nothing to set");
    }
    if (!mysql && oc.keys.empty()) {
      bad("INSERT into " + request.table + ": an update on conflict needs the conflict keys");
    }
  }

  std::string head;
  // The verb expresses replace and ignore for MySQL-like dialects and SQLite; PostgreSQL's ignore
  // is added later as ON CONFLICT DO NOTHING, so its head stays plain.
  if (oc.action == Action::kReplace) {
    head = mysql ? "REPLACE INTO " : "INSERT OR REPLACE INTO ";
  } else if (oc.action == Action::kIgnore && mysql) {
    head = "INSERT IGNORE INTO ";
  } else if (oc.action == Action::kIgnore && kind_ == DialectKind::kSqlite) {
    head = "INSERT OR IGNORE INTO ";
  } else {
    head = "INSERT INTO ";
  }
  head += quote_table(request.table) + " (";
  for (std::size_t i = 0; i < width; ++i) {
    if (i > 0) head += ", ";
    head += quote_name(request.columns[i]);
  }
  head += ") VALUES ";

  // The conflict clause, with `first` the number of the first of its own placeholders.
  auto tail = [&](std::string& sql, std::vector<Value>& params) {
    auto target = [&] {
      // The conflict target is written only when keys are given; DO NOTHING is accepted without
      // one.
      if (oc.keys.empty()) return;
      sql += " (";
      for (std::size_t i = 0; i < oc.keys.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += quote_name(oc.keys[i]);
      }
      sql += ')';
    };
    if (oc.action == Action::kIgnore && kind_ == DialectKind::kPostgresql) {
      sql += " ON CONFLICT";
      target();
      sql += " DO NOTHING";
    } else if (oc.action == Action::kUpdate) {
      if (mysql) {
        sql += " ON DUPLICATE KEY UPDATE ";
      } else {
        sql += " ON CONFLICT";
        target();
        sql += " DO UPDATE SET ";
      }
      bool first = true;
      for (const auto& c : oc.update_columns) {
        if (!first) sql += ", ";
        first = false;
        const std::string q = quote_name(c);
        // These assignments take the value from the row being inserted, VALUES(col) in MySQL-like
        // dialects and excluded.col elsewhere, and bind no parameter.
        sql += q + (mysql ? " = VALUES(" + q + ")" : " = excluded." + q);
      }
      for (const auto& [c, v] : oc.update_values) {
        if (!first) sql += ", ";
        first = false;
        sql += quote_name(c) + " = ";
        // Fixed values are bound after the statement's row values, which is why each batch keeps
        // room for `extra` parameters.
        params.push_back(v);
        append_placeholder(sql, params.size());
      }
    }
  };

  // A statement binds rows times width plus the fixed update values. With PostgreSQL's 65535,
  // width 3 and no extra there are 21845 rows per statement, so 50000 rows become statements of
  // 21845, 21845 and 6310 rows.
  const std::size_t extra = oc.action == Action::kUpdate ? oc.update_values.size() : 0;
  if (extra + width > max_params_) bad("INSERT into " + request.table + ": too many columns");
  const std::size_t per_statement = (max_params_ - extra) / width;

  std::vector<Statement> out;
  // With zero rows the loop never runs, and an empty vector is returned instead of any statement.
  for (std::size_t begin = 0; begin < request.rows.size(); begin += per_statement) {
    const std::size_t end = std::min(request.rows.size(), begin + per_statement);
    Statement s;
    // The reserve assumes about six characters of placeholder and separator per value.
    s.sql.reserve(head.size() + (end - begin) * width * 6);
    s.sql = head;
    s.params.reserve((end - begin) * width + extra);
    for (std::size_t r = begin; r < end; ++r) {
      if (r > begin) s.sql += ", ";
      s.sql += '(';
      for (std::size_t c = 0; c < width; ++c) {
        if (c > 0) s.sql += ", ";
        if (take != nullptr) {
          s.params.push_back(std::move((*take)[r][c]));
        } else {
          s.params.push_back(request.rows[r][c]);
        }
        append_placeholder(s.sql, s.params.size());
      }
      s.sql += ')';
    }
    tail(s.sql, s.params);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vesmer::sql
