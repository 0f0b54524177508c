/*
 * Builder functions produce immutable Expr trees whose nodes sit behind shared pointers to const,
 * so copies share structure. Leaf builders put one column and its values into a node, while and_,
 * or_ and not_ nest children. Several builders simplify as they build: a null value turns eq and
 * ne into IS NULL and IS NOT NULL, empty lists and junctions become constants, and a one-term
 * junction is that term. Dialect::render turns the finished tree into SQL.
 */
#include "vesmer/sql/expression.hpp"

#include <stdexcept>

namespace vesmer::sql {
namespace {

// Fields not passed keep their defaults, kEq and no escape; the renderer reads op only for
// kCompare nodes.
Expr column_node(Expr::Kind kind, std::string column, std::vector<Value> values = {},
                 Expr::Op op = Expr::Op::kEq, std::optional<char> escape = std::nullopt) {
  Expr::Node n;
  n.kind = kind;
  n.op = op;
  n.columns.push_back(std::move(column));
  n.values = std::move(values);
  n.escape = escape;
  return Expr(std::move(n));
}

Expr compare(Expr::Op op, std::string column, Value value) {
  return column_node(Expr::Kind::kCompare, std::move(column), {std::move(value)}, op);
}

Expr junction(Expr::Kind kind, std::vector<Expr> terms) {
  // A one-term AND or OR is just that term, so no extra node or parentheses appear.
  if (terms.size() == 1) return std::move(terms.front());
  Expr::Node n;
  n.kind = kind;
  n.children = std::move(terms);
  return Expr(std::move(n));
}

}  // namespace

// true_() below returns this default-built Expr as the constant true.
Expr::Expr() : node_(std::make_shared<const Node>()) {}
Expr::Expr(Node node) : node_(std::make_shared<const Node>(std::move(node))) {}

Expr true_() { return Expr(); }
Expr false_() {
  Expr::Node n;
  n.kind = Expr::Kind::kFalse;
  return Expr(std::move(n));
}

Expr eq(std::string column, Value value) {
  // In SQL, = NULL matches no row, so a null value becomes IS NULL here and IS NOT NULL in ne.
  if (value.is_null()) return is_null(std::move(column));
  return compare(Expr::Op::kEq, std::move(column), std::move(value));
}
Expr ne(std::string column, Value value) {
  if (value.is_null()) return is_not_null(std::move(column));
  return compare(Expr::Op::kNe, std::move(column), std::move(value));
}
Expr lt(std::string column, Value value) {
  return compare(Expr::Op::kLt, std::move(column), std::move(value));
}
Expr le(std::string column, Value value) {
  return compare(Expr::Op::kLe, std::move(column), std::move(value));
}
Expr gt(std::string column, Value value) {
  return compare(Expr::Op::kGt, std::move(column), std::move(value));
}
Expr ge(std::string column, Value value) {
  return compare(Expr::Op::kGe, std::move(column), std::move(value));
}

Expr in(std::string column, std::vector<Value> values) {
  // An empty IN list matches nothing and an empty NOT IN matches everything, and SQL has no empty
  // list, so both become constants.
  if (values.empty()) return false_();
  return column_node(Expr::Kind::kIn, std::move(column), std::move(values));
}
Expr not_in(std::string column, std::vector<Value> values) {
  if (values.empty()) return true_();
  return column_node(Expr::Kind::kNotIn, std::move(column), std::move(values));
}
Expr is_null(std::string column) { return column_node(Expr::Kind::kIsNull, std::move(column)); }
Expr is_not_null(std::string column) {
  return column_node(Expr::Kind::kIsNotNull, std::move(column));
}
Expr between(std::string column, Value low, Value high) {
  return column_node(Expr::Kind::kBetween, std::move(column), {std::move(low), std::move(high)});
}

Expr like(std::string column, std::string pattern, std::optional<char> escape) {
  return column_node(Expr::Kind::kLike, std::move(column), {std::move(pattern)}, Expr::Op::kEq,
                     escape);
}
Expr not_like(std::string column, std::string pattern, std::optional<char> escape) {
  return column_node(Expr::Kind::kNotLike, std::move(column), {std::move(pattern)}, Expr::Op::kEq,
                     escape);
}
Expr ilike(std::string column, std::string pattern, std::optional<char> escape) {
  return column_node(Expr::Kind::kILike, std::move(column), {std::move(pattern)}, Expr::Op::kEq,
                     escape);
}

// Each row must have exactly one value per column; rows are then flattened into one vector that
// the renderer splits again by width. An empty row list is false, as in in().
Expr tuple_in(std::vector<std::string> columns, std::vector<std::vector<Value>> rows) {
  if (columns.empty()) throw std::invalid_argument("tuple_in needs at least one column");
  if (rows.empty()) return false_();
  Expr::Node n;
  n.kind = Expr::Kind::kTupleIn;
  for (auto& row : rows) {
    if (row.size() != columns.size()) {
      throw std::invalid_argument("tuple_in: a row of " + std::to_string(row.size()) +
                                  " values for " + std::to_string(columns.size()) + " columns");
    }
    for (auto& v : row) n.values.push_back(std::move(v));
  }
  n.columns = std::move(columns);
  return Expr(std::move(n));
}

Expr and_(std::vector<Expr> terms) {
  // Empty AND is true and empty OR is false, the identity of each operator.
  if (terms.empty()) return true_();
  return junction(Expr::Kind::kAnd, std::move(terms));
}
Expr or_(std::vector<Expr> terms) {
  if (terms.empty()) return false_();
  return junction(Expr::Kind::kOr, std::move(terms));
}
Expr not_(Expr term) {
  Expr::Node n;
  n.kind = Expr::Kind::kNot;
  n.children.push_back(std::move(term));
  return Expr(std::move(n));
}

// Puts the escape before each %, _ and escape character: with '!', the text 50%_a! becomes
// 50!%!_a!! and matches only itself when given to like() with the same escape.
std::string escape_like(std::string_view text, char escape) {
  std::string out;
  out.reserve(text.size() + 4);
  for (const char c : text) {
    if (c == '%' || c == '_' || c == escape) out += escape;
    out += c;
  }
  return out;
}

}  // namespace vesmer::sql
