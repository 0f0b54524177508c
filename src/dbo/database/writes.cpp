#include "dbo/database/writes.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "vesmer/utils/logger.hpp"

namespace vesmer::dbo_internal {

using utils::logger::logger;

namespace {

bool is_key(const Keys& keys, std::string_view name) {
  return std::find(keys.begin(), keys.end(), name) != keys.end();
}

enum class Temporal { kNone, kDate, kDateTime };

Temporal temporal_of(const sql::ColumnInfo* column) {
  if (column == nullptr) return Temporal::kNone;
  std::string t = column->type;
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t.find("timestamp") != std::string::npos || t.find("datetime") != std::string::npos) {
    return Temporal::kDateTime;
  }
  return t == "date" ? Temporal::kDate : Temporal::kNone;
}

// A date-time written to a DATE column is its calendar day, and a date written to a date-time
// column is its midnight, as the servers with typed columns store them; SQLite, which stores
// whatever it is given, would otherwise keep a text that no longer compares as the column's
// other values do.
Value coerce(Temporal kind, const Value& v) {
  if (kind == Temporal::kDate) {
    if (const auto* t = v.get_if<DateTime>()) {
      return Date(date::floor<date::days>(t->local()).time_since_epoch());
    }
  } else if (kind == Temporal::kDateTime) {
    if (const auto* d = v.get_if<Date>()) return LocalTime(d->time_since_epoch());
  }
  return v;
}

Value coerce(const sql::TableInfo& table, std::string_view column, const Value& v) {
  if (!v.is<DateTime>() && !v.is<Date>()) return v;
  return coerce(temporal_of(table.find(column)), v);
}

}  // namespace

std::vector<std::string> row_columns(const sql::TableInfo& table, const Row& row) {
  std::vector<std::string> columns;
  for (const auto& c : table.columns) {
    if (row.contains(c.name)) columns.push_back(c.name);
  }
  return columns;
}

sql::Insert make_insert(const std::string& table_name, const sql::TableInfo& table,
                        std::span<const Row> rows, sql::OnConflict on_conflict) {
  sql::Insert request;
  request.table = table_name;
  request.columns = row_columns(table, rows.front());
  request.on_conflict = std::move(on_conflict);
  std::vector<Temporal> kinds;
  for (const auto& name : request.columns) kinds.push_back(temporal_of(table.find(name)));
  request.rows.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    std::vector<Value> values;
    values.reserve(request.columns.size());
    for (std::size_t c = 0; c < request.columns.size(); ++c) {
      const Value* v = row.find(request.columns[c]);
      if (v == nullptr || row.size() != request.columns.size()) {
        throw std::invalid_argument("row " + std::to_string(i + 1) +
                                    " of the chunk carries other "
                                    "columns than its first row; rows of one chunk must carry "
                                    "the same columns");
      }
      values.push_back(kinds[c] == Temporal::kNone ? *v : coerce(kinds[c], *v));
    }
    request.rows.push_back(std::move(values));
  }
  return request;
}

sql::Expr key_condition(const sql::TableInfo& table, const Row& row, const Keys& keys) {
  // Without keys the condition would hold for every stored row: a read-then-write would skip
  // every new row or overwrite the whole table.
  if (keys.empty()) throw std::invalid_argument("keys must name at least one column");
  std::vector<sql::Expr> terms;
  for (const auto& key : keys) {
    const sql::ColumnInfo* column = table.find(key);
    const Value* v = row.find(key);
    if (column == nullptr || v == nullptr) throw std::out_of_range(key);
    terms.push_back(sql::eq(column->name, coerce(table, key, *v)));  // null: IS NULL
  }
  return sql::and_(std::move(terms));
}

std::vector<std::pair<std::string, Value>> non_key_entries(const sql::TableInfo& table,
                                                           const Row& row, const Keys& keys) {
  std::vector<std::pair<std::string, Value>> set;
  for (const auto& c : table.columns) {
    if (is_key(keys, c.name)) continue;
    if (const Value* v = row.find(c.name)) set.emplace_back(c.name, coerce(table, c.name, *v));
  }
  return set;
}

std::int64_t run_all(sql::Connection& conn, const std::vector<sql::Statement>& stmts) {
  std::int64_t n = 0;
  for (const auto& s : stmts) n += conn.execute(s).affected_rows;
  return n;
}

std::int64_t run_logged(sql::Connection& conn, const std::vector<sql::Statement>& stmts) {
  std::int64_t n = 0;
  for (const auto& s : stmts) {
    logger.trace(std::string_view(s.sql));
    n += conn.execute(s).affected_rows;
  }
  return n;
}

}  // namespace vesmer::dbo_internal
