// Keyword filters: how callers of `Database::select` and `Database::delete_` choose rows.
//
// A filter maps a column name to one of four kinds of value, tested in this order: null (IS NULL),
// an operator map (one condition per operator key), a collection (IN; an empty one matches no
// row) and any other value (equality). All filters of one call are joined with AND. Plain values;
// build them on any thread.
//
// Example:
//   Filters f{{"status", ValueList{1, 2}},
//             {"price", OpMap{{"GT", 5}, {"lte", 10}}},
//             {"note", nullptr},
//             {"venue", "XSHG"}};
//   // status IN (1, 2) AND price > 5 AND price <= 10 AND note IS NULL AND venue = 'XSHG'
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesmer/sql/value.hpp"

namespace vesmer {

// A collection of values: IN as a filter value, the list operand of "in", "notin", "between".
struct ValueList {
  std::vector<Value> values;

  ValueList() = default;
  ValueList(std::initializer_list<Value> v) : values(v) {}
  explicit ValueList(std::vector<Value> v) : values(std::move(v)) {}
};

// The operand of one operator key: a single value or a collection.
class FilterOperand {
 public:
  template <class T>
  requires std::is_constructible_v<Value, T> FilterOperand(T&& v) : v_(Value(std::forward<T>(v))) {}
  FilterOperand(ValueList list) : v_(std::move(list)) {}

  bool is_list() const noexcept { return std::holds_alternative<ValueList>(v_); }
  const Value& value() const { return std::get<Value>(v_); }
  const ValueList& list() const { return std::get<ValueList>(v_); }

 private:
  std::variant<Value, ValueList> v_;
};

// Operator key (matched without regard to letter case) to operand, in the caller's order.
struct OpMap {
  std::vector<std::pair<std::string, FilterOperand>> ops;

  OpMap() = default;
  OpMap(std::initializer_list<std::pair<std::string, FilterOperand>> v) : ops(v) {}
};

// One filter value of any of the four kinds.
class FilterValue {
 public:
  template <class T>
  requires std::is_constructible_v<Value, T> FilterValue(T&& v) : v_(Value(std::forward<T>(v))) {}
  FilterValue(ValueList list) : v_(std::move(list)) {}
  FilterValue(OpMap ops) : v_(std::move(ops)) {}

  const std::variant<Value, ValueList, OpMap>& storage() const noexcept { return v_; }

 private:
  std::variant<Value, ValueList, OpMap> v_;
};

// Column name to filter value, in the caller's order. Empty means "no filters given".
using Filters = std::vector<std::pair<std::string, FilterValue>>;

}  // namespace vesmer
