// What the text-statement operations of `Database` return: a list of row maps ("records"), a
// table ("dataframe"), or no result at all for a statement without a result set (INSERT, UPDATE,
// DELETE, CREATE ...). A plain value; any thread may read it.
//
// Example:
//   QueryResult r = db.query("SELECT a, b FROM t", "records");
//   for (const Row& row : r.records()) ...
//   Table t = db.query("SELECT a, b FROM t", "dataframe").dataframe();
//   if (db.query("DELETE FROM t").is_none()) ...
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "vesmer/sql/value.hpp"
#include "vesmer/table/table.hpp"

namespace vesmer {

class QueryResult {
 public:
  // No result.
  QueryResult() = default;
  explicit QueryResult(Rows rows) : v_(std::move(rows)) {}
  explicit QueryResult(Table table) : v_(std::move(table)) {}

  bool is_none() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  bool is_records() const noexcept { return std::holds_alternative<Rows>(v_); }
  bool is_dataframe() const noexcept { return std::holds_alternative<Table>(v_); }

  // The row maps / the table. Throw std::logic_error when the result holds the other form or
  // none.
  const Rows& records() const& { return get<Rows>(*this, "records"); }
  Rows& records() & { return get<Rows>(*this, "records"); }
  Rows records() && { return std::move(get<Rows>(*this, "records")); }
  const Table& dataframe() const& { return get<Table>(*this, "dataframe"); }
  Table& dataframe() & { return get<Table>(*this, "dataframe"); }
  Table dataframe() && { return std::move(get<Table>(*this, "dataframe")); }

 private:
  template <class T, class Self>
  static std::conditional_t<std::is_const_v<Self>, const T&, T&> get(Self& self, const char* what) {
    if (auto* p = std::get_if<T>(&self.v_)) return *p;
    throw std::logic_error(std::string("query result holds no ") + what);
  }

  std::variant<std::monostate, Rows, Table> v_;
};

}  // namespace vesmer
