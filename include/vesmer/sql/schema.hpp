// A table's definition as the database reports it: columns in table order with their types,
// nullability, defaults and primary-key membership. Read by Connection::reflect; a plain value.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesmer::sql {

struct ColumnInfo {
  std::string name;
  std::string type;  // the server's type name, lower case: "bigint", "varchar(32)", "numeric(18,4)"
  bool nullable = true;
  std::optional<std::string> default_value;  // the default's SQL text, absent when none
  bool primary_key = false;
};

struct TableInfo {
  std::string schema;  // as asked, or the connection's default schema/database when not asked
  std::string name;
  std::vector<ColumnInfo> columns;       // in the table's column order
  std::vector<std::string> primary_key;  // in key order

  // The column of that exact name, or nullptr.
  const ColumnInfo* find(std::string_view column) const;
  bool has_column(std::string_view column) const { return find(column) != nullptr; }
  std::vector<std::string> column_names() const;
};

// Reflection of a table that does not exist. what(): "no such table: " + the (qualified) name.
class NoSuchTableError : public std::runtime_error {
 public:
  explicit NoSuchTableError(const std::string& table)
      : std::runtime_error("no such table: " + table), table_(table) {}
  const std::string& table() const noexcept { return table_; }

 private:
  std::string table_;
};

}  // namespace vesmer::sql
