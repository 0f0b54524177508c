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
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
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

// The column names of rows that share one layout (the rows of one result set, of one table),
// with the lookup from name to position. Rows hold it shared and read-only: a row that gains or
// loses a column first takes a layout of its own, so no other row sees the change.
class RowLayout {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  RowLayout() = default;
  // `names` must be distinct.
  explicit RowLayout(std::vector<std::string> names);

  std::size_t size() const noexcept { return names_.size(); }
  const std::string& name(std::size_t i) const noexcept { return names_[i]; }
  const std::vector<std::string>& names() const noexcept { return names_; }
  // The position of `name`, or npos.
  std::size_t index_of(std::string_view name) const;

  // Changes, for a layout that no row shares yet.
  void append(std::string name);
  void erase(std::size_t i);

 private:
  void reindex();
  void index_slot(std::size_t entry);

  std::vector<std::string> names_;
  // Wide layouts (factor cross-sections, stored orders) look names up through an open-addressing
  // table of positions (0: free slot, else position + 1). Empty while the layout is narrow enough
  // to scan.
  std::vector<std::uint32_t> index_;
};

class Row {
 public:
  using Entry = std::pair<std::string, Value>;

  // Iteration yields (name, value) pairs of references, in column order:
  //   for (const auto& [name, value] : row) ...
  template <bool Const>
  class Iterator {
   public:
    using ValueRef = std::conditional_t<Const, const Value&, Value&>;
    using value_type = std::pair<const std::string&, ValueRef>;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;
    struct Arrow {
      value_type pair;
      const value_type* operator->() const noexcept { return &pair; }
    };

    Iterator() = default;
    value_type operator*() const { return {layout_->name(i_), values_[i_]}; }
    Arrow operator->() const { return Arrow{**this}; }
    Iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.i_ == b.i_; }

   private:
    friend class Row;
    using Values = std::conditional_t<Const, const Value*, Value*>;
    Iterator(const RowLayout* layout, Values values, std::size_t i)
        : layout_(layout), values_(values), i_(i) {}
    const RowLayout* layout_ = nullptr;
    Values values_ = nullptr;
    std::size_t i_ = 0;
  };
  using const_iterator = Iterator<true>;
  using iterator = Iterator<false>;

  Row() = default;
  Row(std::initializer_list<Entry> entries);
  // A row of `layout` (shared with the other rows built on it); `values` in its column order,
  // one per column. Throws std::invalid_argument when the counts differ.
  Row(std::shared_ptr<const RowLayout> layout, std::vector<Value> values);

  std::size_t size() const noexcept { return values_.size(); }
  bool empty() const noexcept { return values_.empty(); }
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
  void reserve(std::size_t columns);

  std::vector<std::string> keys() const;
  const_iterator begin() const noexcept { return {layout_.get(), values_.data(), 0}; }
  const_iterator end() const noexcept { return {layout_.get(), values_.data(), values_.size()}; }
  iterator begin() noexcept { return {layout_.get(), values_.data(), 0}; }
  iterator end() noexcept { return {layout_.get(), values_.data(), values_.size()}; }
  // The names (null for a row without columns) and the values in column order: rows built on
  // one layout (one result set, one table) share it, which lets a reader of many rows map
  // the columns once.
  const std::shared_ptr<const RowLayout>& layout() const noexcept { return layout_; }
  const std::vector<Value>& values() const noexcept { return values_; }
  // A copy of the (name, value) pairs.
  std::vector<Entry> entries() const;

  // Same columns in the same order with equal values.
  friend bool operator==(const Row& a, const Row& b);

 private:
  static constexpr std::size_t npos = RowLayout::npos;
  std::size_t index_of(std::string_view name) const {
    return layout_ == nullptr ? npos : layout_->index_of(name);
  }
  // The layout, made this row's own first when another row shares it.
  RowLayout& own_layout();

  std::shared_ptr<const RowLayout> layout_;
  std::vector<Value> values_;
  // The layout was made by a row (never by a caller), so a row holding it alone may change it.
  bool own_ = false;
};

using Rows = std::vector<Row>;

}  // namespace vesmer
