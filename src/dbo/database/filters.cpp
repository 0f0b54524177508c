// Database: narrowing row maps to a table's columns, and turning keyword filters into WHERE
// conditions. Pure functions of the table definition: no connection, no log line.
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "vesmer/dbo/database.hpp"

namespace vesmer {

namespace {

// Each byte is lowered with std::tolower through unsigned char, so bytes above 127 are passed as
// valid values and operator keys match in any case, such as "GT" or "Gt".
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The text of an operand as a LIKE pattern is built from it: text unchanged, numbers in their
// shortest form.
std::string text_of(const Value& v) { return to_string(v); }

// A scalar operand throws here, and the message names the operator and shows the value given.
const std::vector<Value>& list_of(const FilterOperand& operand, std::string_view key) {
  if (!operand.is_list()) {
    throw std::invalid_argument("operator '" + std::string(key) + "' needs a list of values, not " +
                                repr(operand.value()));
  }
  return operand.list().values;
}

// "in" and "notin": a null operand counts as an empty list.
bool null_or_empty(const FilterOperand& operand) {
  if (operand.is_list()) return operand.list().values.empty();
  // A non-null scalar is not empty here, so list_of then throws for it.
  return operand.value().is_null();
}

const Value& scalar_of(const FilterOperand& operand, std::string_view key) {
  if (operand.is_list()) {
    throw std::invalid_argument("operator '" + std::string(key) + "' takes one value, not a list");
  }
  return operand.value();
}

sql::Expr build_operator(const std::string& column, const std::string& key,
                         const FilterOperand& operand) {
  // Keys are matched lower-cased, but error messages quote the key as the caller gave it.
  const std::string op = lower(key);
  if (op == "gt" || op == ">") return sql::gt(column, scalar_of(operand, key));
  if (op == "lt" || op == "<") return sql::lt(column, scalar_of(operand, key));
  if (op == "gte" || op == ">=") return sql::ge(column, scalar_of(operand, key));
  if (op == "lte" || op == "<=") return sql::le(column, scalar_of(operand, key));
  // "not" with one value means inequality, the same as "!=" and "<>".
  if (op == "!=" || op == "<>" || op == "not") return sql::ne(column, scalar_of(operand, key));
  if (op == "=") return sql::eq(column, scalar_of(operand, key));
  if (op == "in") {
    // An empty or null list gives a constant false instead of an IN with no values, and notin
    // gives a constant true.
    if (null_or_empty(operand)) return sql::false_();
    return sql::in(column, list_of(operand, key));
  }
  if (op == "notin") {
    if (null_or_empty(operand)) return sql::true_();
    return sql::not_in(column, list_of(operand, key));
  }
  // like, ilike and notlike pass the operand's text unescaped, so its own % and _ act as
  // wildcards.
  if (op == "like") return sql::like(column, text_of(scalar_of(operand, key)));
  if (op == "ilike") return sql::ilike(column, text_of(scalar_of(operand, key)));
  if (op == "notlike") return sql::not_like(column, text_of(scalar_of(operand, key)));
  if (op == "between" || op == "..") {
    const auto& bounds = list_of(operand, key);
    // Only the first two entries are used and any further ones are ignored: [1, 5, 9] gives
    // BETWEEN 1 AND 5.
    if (bounds.size() < 2) {
      throw std::out_of_range("operator '" + key + "' needs two bounds, got " +
                              std::to_string(bounds.size()));
    }
    return sql::between(column, bounds[0], bounds[1]);
  }
  // The caller's value is matched literally: its own % and _ are escaped, so startswith "A_1"
  // never matches "AB1".
  if (op == "startswith") {
    return sql::like(column, sql::escape_like(text_of(scalar_of(operand, key))) + "%", '\\');
  }
  if (op == "endswith") {
    return sql::like(column, "%" + sql::escape_like(text_of(scalar_of(operand, key))), '\\');
  }
  // A key that none of the known operators matches throws with the key as given.
  throw std::invalid_argument("Unsupported: " + key);
}

}  // namespace

Row Database::_filter_valid_columns(const sql::TableInfo& table, const Row& data) {
  if (data.empty()) return data;
  Row out;
  for (const auto& [key, value] : data) {
    // A key that is not a column of the table is dropped silently.
    if (table.has_column(key)) out.set(key, value);
  }
  return out;
}

Rows Database::_filter_valid_columns(const sql::TableInfo& table, const Rows& data) {
  if (data.empty()) return data;
  // The column names are gathered once into views of table.columns for all rows. A row with no
  // matching keys stays in the result as an empty row, so the output has one row per input row.
  std::unordered_set<std::string_view> names;
  for (const auto& c : table.columns) names.insert(c.name);
  Rows out;
  out.reserve(data.size());
  for (const Row& row : data) {
    Row kept;
    for (const auto& [key, value] : row) {
      if (names.contains(key)) kept.set(key, value);
    }
    out.push_back(std::move(kept));
  }
  return out;
}

std::vector<sql::Expr> Database::_build_conditions(const sql::TableInfo& table,
                                                   const Filters& filters) {
  std::vector<sql::Expr> conditions;
  for (const auto& [name, filter] : filters) {
    const sql::ColumnInfo* column = table.find(name);
    // An unknown column throws std::out_of_range with the filter's name, and the conditions built
    // so far are discarded.
    if (column == nullptr) throw std::out_of_range(name);
    const auto& kind = filter.storage();
    // An operator map adds one condition per operator; a plain list becomes IN, or a constant
    // false when empty; a single value becomes equality, or IS NULL when null, since = NULL
    // matches no row.
    if (const auto* ops = std::get_if<OpMap>(&kind)) {
      for (const auto& [key, operand] : ops->ops) {
        // The condition uses the column name as the table definition holds it.
        conditions.push_back(build_operator(column->name, key, operand));
      }
    } else if (const auto* list = std::get_if<ValueList>(&kind)) {
      conditions.push_back(list->values.empty() ? sql::false_()
                                                : sql::in(column->name, list->values));
    } else {
      const Value& v = std::get<Value>(kind);
      conditions.push_back(v.is_null() ? sql::is_null(column->name) : sql::eq(column->name, v));
    }
  }
  return conditions;
}

}  // namespace vesmer
