// The values that cross the SQL gateway, build tables from rows and come back out of them.
//
// `Value` is one of: null, bool, int64, double, Decimal, text, Bytes, Date, DateTime. Null and NaN
// are different values; a Date is not a DateTime. `Row` maps column names to values and keeps the
// order in which columns were inserted (the order of a record as the caller wrote it).
//
// Example:
//   Row r{{"instrument_id", "600000.SH"}, {"close", 10.5}, {"volume", std::int64_t{100}}};
//   r["close"] = 10.6;               // assign or append
//   if (const Value* v = r.find("volume")) ...
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vesmer/util/decimal.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer {

// Binary data, kept apart from text so a BLOB never turns into a string column.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

using Null = std::monostate;

class Value {
 public:
  using Storage =
      std::variant<Null, bool, std::int64_t, double, Decimal, std::string, Bytes, Date, DateTime>;

  Value() = default;
  Value(Null) {}
  Value(std::nullptr_t) {}
  Value(bool v) : v_(v) {}
  Value(int v) : v_(std::int64_t{v}) {}
  Value(long v) : v_(std::int64_t{v}) {}
  Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : v_(std::int64_t{v}) {}
  Value(double v) : v_(v) {}
  Value(Decimal v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Bytes v) : v_(std::move(v)) {}
  Value(Date v) : v_(v) {}
  Value(DateTime v) : v_(std::move(v)) {}
  Value(LocalTime v) : v_(DateTime(v)) {}

  bool is_null() const noexcept { return std::holds_alternative<Null>(v_); }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(v_);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&v_);
  }
  const Storage& storage() const noexcept { return v_; }

  // Numeric view: bool, int64, double and Decimal as double; throws std::invalid_argument
  // for other kinds.
  double to_double() const;
  // The name of the held kind: "null", "bool", "int64", "float64", "decimal", "text", "bytes",
  // "date", "datetime".
  std::string_view kind_name() const noexcept;

  // NaN equals NaN here, so rows compare by content; null equals only null.
  friend bool operator==(const Value& a, const Value& b);

 private:
  Storage v_;
};

// Python-style representation, as the system's messages quote values: 'text', 1.5, True, None,
// datetime/date as their ISO text in quotes.
std::string repr(const Value& v);
// Plain text form: text unquoted, numbers as repr, null as "None".
std::string to_string(const Value& v);

class Row {
 public:
  using Entry = std::pair<std::string, Value>;

  Row() = default;
  Row(std::initializer_list<Entry> entries);

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  bool contains(std::string_view name) const { return index_of(name) != npos; }
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  // Throws std::out_of_range with the column name when absent.
  const Value& at(std::string_view name) const;
  // Assigns to an existing column or appends a new one.
  Value& operator[](std::string_view name);
  void set(std::string_view name, Value v) { (*this)[name] = std::move(v); }
  bool erase(std::string_view name);
  // Room for `columns` columns without reallocating.
  void reserve(std::size_t columns) { entries_.reserve(columns); }

  std::vector<std::string> keys() const;
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  // Same columns in the same order with equal values.
  friend bool operator==(const Row& a, const Row& b) { return a.entries_ == b.entries_; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t index_of(std::string_view name) const;
  void reindex();
  void index_slot(std::size_t entry);

  std::vector<Entry> entries_;
  // Wide rows (factor cross-sections, stored orders) look names up through an open-addressing
  // table of entry positions (0: free slot, else position + 1), so building or copying a row
  // allocates no node or key per column. Empty while the row is narrow enough to scan.
  std::vector<std::uint32_t> index_;
};

using Rows = std::vector<Row>;

}  // namespace vesmer
