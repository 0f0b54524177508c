// Boolean expressions for WHERE clauses, built as values and rendered per dialect with every
// operand bound as a parameter (see Dialect::render). Expressions are immutable and cheap to copy
// (shared nodes); any thread may read one.
//
// Column names are validated and quoted when rendered, never pasted. Equality with null renders
// as IS NULL (inequality as IS NOT NULL); an empty IN list is the constant false and an empty
// NOT IN list the constant true.
//
// Example:
//   Expr e = in("status", {1, 2}) && gt("price", 5) && like("code", escape_like(p) + "%", '\\');
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesmer/sql/value.hpp"

namespace vesmer::sql {

class Expr {
 public:
  enum class Kind {
    kTrue,
    kFalse,
    kCompare,  // column op value
    kIn,       // column IN (values), values non-empty
    kNotIn,    // column NOT IN (values), values non-empty
    kIsNull,
    kIsNotNull,
    kLike,  // column LIKE pattern [ESCAPE c]
    kNotLike,
    kILike,    // case-insensitive LIKE
    kBetween,  // column BETWEEN values[0] AND values[1]
    kTupleIn,  // (columns...) IN ((row...), ...), rows non-empty
    kAnd,
    kOr,
    kNot,
  };
  enum class Op { kEq, kNe, kLt, kLe, kGt, kGe };

  struct Node {
    Kind kind = Kind::kTrue;
    Op op = Op::kEq;
    std::vector<std::string> columns;  // one for the column forms, several for kTupleIn
    std::vector<Value> values;         // operands; kTupleIn: rows flattened
    std::optional<char> escape;        // LIKE forms
    std::vector<Expr> children;        // kAnd, kOr, kNot
  };

  // The constant true.
  Expr();
  explicit Expr(Node node);

  Kind kind() const noexcept { return node_->kind; }
  const Node& node() const noexcept { return *node_; }

 private:
  std::shared_ptr<const Node> node_;
};

Expr true_();
Expr false_();

// column op value. eq with null gives IS NULL, ne with null IS NOT NULL; the ordering
// comparisons bind null as it is (they then match no row).
Expr eq(std::string column, Value value);
Expr ne(std::string column, Value value);
Expr lt(std::string column, Value value);
Expr le(std::string column, Value value);
Expr gt(std::string column, Value value);
Expr ge(std::string column, Value value);

Expr in(std::string column, std::vector<Value> values);      // empty: false
Expr not_in(std::string column, std::vector<Value> values);  // empty: true
Expr is_null(std::string column);
Expr is_not_null(std::string column);
Expr between(std::string column, Value low, Value high);

// LIKE with the caller's pattern. With `escape`, that character makes the next %, _ or itself
// literal; build such patterns with escape_like.
Expr like(std::string column, std::string pattern, std::optional<char> escape = std::nullopt);
Expr not_like(std::string column, std::string pattern, std::optional<char> escape = std::nullopt);
// Case-insensitive LIKE: ILIKE on PostgreSQL, lower(column) LIKE lower(pattern) elsewhere.
Expr ilike(std::string column, std::string pattern, std::optional<char> escape = std::nullopt);

// (c1, c2, ...) IN ((v11, v12, ...), ...). Each row must have one value per column (else
// std::invalid_argument); no rows gives false.
Expr tuple_in(std::vector<std::string> columns, std::vector<std::vector<Value>> rows);

// Conjunction and disjunction; an empty list gives true (and_) or false (or_).
Expr and_(std::vector<Expr> terms);
Expr or_(std::vector<Expr> terms);
Expr not_(Expr term);
inline Expr operator&&(Expr a, Expr b) { return and_({std::move(a), std::move(b)}); }
inline Expr operator||(Expr a, Expr b) { return or_({std::move(a), std::move(b)}); }
inline Expr operator!(Expr a) { return not_(std::move(a)); }

// `text` with %, _ and `escape` itself preceded by `escape`, so a LIKE with that escape
// character matches it literally: like("code", escape_like("50%") + "%", '\\') is startswith.
std::string escape_like(std::string_view text, char escape = '\\');

}  // namespace vesmer::sql
