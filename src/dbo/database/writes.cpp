#include "dbo/database/writes.hpp"

#include <algorithm>
#include <stdexcept>

namespace vesmer::dbo_internal {

namespace {

bool is_key(const Keys& keys, std::string_view name) {
  return std::find(keys.begin(), keys.end(), name) != keys.end();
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
  sql::Insert spec;
  spec.table = table_name;
  spec.columns = row_columns(table, rows.front());
  spec.on_conflict = std::move(on_conflict);
  spec.rows.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    std::vector<Value> values;
    values.reserve(spec.columns.size());
    for (const auto& name : spec.columns) {
      const Value* v = row.find(name);
      if (v == nullptr || row.size() != spec.columns.size()) {
        throw std::invalid_argument("row " + std::to_string(i + 1) + " of the chunk carries other "
                                    "columns than its first row; rows of one chunk must carry "
                                    "the same columns");
      }
      values.push_back(*v);
    }
    spec.rows.push_back(std::move(values));
  }
  return spec;
}

sql::Expr key_condition(const sql::TableInfo& table, const Row& row, const Keys& keys) {
  std::vector<sql::Expr> terms;
  for (const auto& key : keys) {
    const sql::ColumnInfo* column = table.find(key);
    const Value* v = row.find(key);
    if (column == nullptr || v == nullptr) throw std::out_of_range(key);
    terms.push_back(sql::eq(column->name, *v));  // eq with null renders IS NULL
  }
  return sql::and_(std::move(terms));
}

std::vector<std::pair<std::string, Value>> non_key_entries(const sql::TableInfo& table,
                                                           const Row& row, const Keys& keys) {
  std::vector<std::pair<std::string, Value>> set;
  for (const auto& c : table.columns) {
    if (is_key(keys, c.name)) continue;
    if (const Value* v = row.find(c.name)) set.emplace_back(c.name, *v);
  }
  return set;
}

}  // namespace vesmer::dbo_internal
