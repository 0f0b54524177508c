// Builders that fill a column row by row, as SQL drivers and decoders do.
//
// `FixedBuilder<T>` appends values of one physical type (uint8_t for bool, int16_t, int32_t for
// int32 and date, int64_t for int64 and datetime, float, double, int128_t for decimal);
// `TextBuilder` appends text or binary; `ColumnBuilder` takes a DataType and accepts any
// `Value` or typed appends, converting where a value fits the type. A builder belongs to one
// thread; `finish` hands the buffers to the column without copying and leaves the builder empty.
//
// Example:
//   ColumnBuilder b(DataType::float64());
//   b.reserve(rows);
//   b.append_double(1.5); b.append_null(); b.append(Value{std::int64_t{2}});
//   Column c = b.finish();
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "vesmer/sql/value.hpp"
#include "vesmer/table/column.hpp"

namespace vesmer {

template <class T>
class FixedBuilder {
 public:
  explicit FixedBuilder(DataType type) : type_(std::move(type)) {}

  void reserve(std::int64_t n) {
    values_.reserve(static_cast<std::size_t>(n));
    validity_.reserve(n);
  }
  void append(T v) {
    values_.push_back(v);
    validity_.append_valid();
  }
  void append_null() {
    values_.push_back(T{});
    validity_.append_null();
  }
  std::int64_t size() const noexcept { return static_cast<std::int64_t>(values_.size()); }
  const DataType& type() const noexcept { return type_; }
  Column finish() {
    const auto n = size();
    auto validity = validity_.finish();
    return Column::make(type_, n, Buffer::wrap(std::move(values_)), std::move(validity));
  }

 private:
  DataType type_;
  std::vector<T> values_;
  ValidityBuilder validity_;
};

class TextBuilder {
 public:
  explicit TextBuilder(DataType type = DataType::text());

  // `rows` rows holding `bytes` bytes in all.
  void reserve(std::int64_t rows, std::int64_t bytes = 0);
  void append(std::string_view v);
  void append_null();
  std::int64_t size() const noexcept;
  const DataType& type() const noexcept { return type_; }
  // Offsets are int32 while the bytes fit, int64 beyond 2 GiB.
  Column finish();

 private:
  void widen();

  DataType type_;
  std::vector<std::int32_t> offsets_{0};
  std::vector<std::int64_t> large_offsets_;  // used instead of offsets_ once widened
  std::vector<char> bytes_;
  ValidityBuilder validity_;
};

// A null-type builder only counts rows.
class NullBuilder {
 public:
  void reserve(std::int64_t) {}
  void append_null() { ++size_; }
  std::int64_t size() const noexcept { return size_; }
  Column finish();

 private:
  std::int64_t size_ = 0;
};

class ColumnBuilder {
 public:
  explicit ColumnBuilder(const DataType& type);

  const DataType& type() const noexcept { return type_; }
  std::int64_t size() const noexcept;
  void reserve(std::int64_t rows, std::int64_t text_bytes = 0);

  // Appends a value converted to the column's type. Integers go into any numeric column (checked
  // against the range of narrower ones), floats into float columns (and into integer columns when
  // whole), decimals are rescaled to the column's scale, text into text and binary, Bytes into
  // binary, dates into date (and datetime as midnight), date-times into datetime when zoned-ness
  // matches. Throws std::invalid_argument (std::overflow_error for out-of-range integers) naming
  // the value and the type when it does not fit.
  void append(const Value& v);
  void append_null();
  void append_bool(bool v);
  void append_int(std::int64_t v);
  void append_double(double v);
  void append_decimal(const Decimal& v);
  void append_text(std::string_view v);  // text or binary columns
  void append_days(std::int32_t days);   // date columns
  void append_micros(std::int64_t us);   // datetime columns, in the column's own convention

  // The typed builder underneath, for loops that skip the dispatch. Throws
  // std::invalid_argument when the column's physical type is not T.
  template <class T>
  FixedBuilder<T>& fixed() {
    if (auto* b = std::get_if<FixedBuilder<T>>(&impl_)) return *b;
    throw std::invalid_argument("column builder of type " + to_string(type_) +
                                " has another physical type");
  }
  TextBuilder& text();

  Column finish();

 private:
  [[noreturn]] void mismatch(const Value& v) const;

  DataType type_;
  std::variant<NullBuilder, FixedBuilder<std::uint8_t>, FixedBuilder<std::int16_t>,
               FixedBuilder<std::int32_t>, FixedBuilder<std::int64_t>, FixedBuilder<float>,
               FixedBuilder<double>, FixedBuilder<int128_t>, TextBuilder>
      impl_;
};

}  // namespace vesmer
