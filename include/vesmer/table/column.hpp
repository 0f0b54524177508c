// A column: one typed, immutable run of values with a validity bitmap (Arrow's memory model).
//
// A `Column` is a cheap handle: a shared pointer to its buffers plus an offset and a length, so
// copying, selecting, renaming and slicing a column never copy data. Null and NaN differ: a null
// row is marked in the bitmap, a NaN is a float value. The null count is computed once when the
// column is made. Columns never change after construction and may be read from any thread.
//
// Buffers by type (`values` starts at the column's first row only after adding `offset()`):
//   fixed width: `values` holds length * byte_width bytes of the physical C type (types.hpp);
//   text/binary: `offsets` holds length + 1 int32 (or int64 when `large_offsets()`) offsets into
//   `values`, row i being bytes [offsets[i], offsets[i + 1]);
//   `validity`: a bitmap, or null when no row is null (a null-type column has no buffers).
//
// Example:
//   Column c = make_column(std::vector<double>{1.5, NAN, 3.0});   // zero-copy
//   double second = c.values<double>()[1];                          // NaN, not null
//   Value v = c.value(0);                                          // 1.5
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vesmer/sql/value.hpp"
#include "vesmer/table/buffer.hpp"
#include "vesmer/table/types.hpp"

namespace vesmer {

class Column {
 public:
  // An empty column of the null type.
  Column();

  // Builds a column over existing buffers, as decoders do. `values` and `offsets` are read from
  // row `offset`; `validity` from bit `offset`. Sizes are checked: throws std::invalid_argument
  // when a buffer is too short for `length` rows or a text offset runs past its bytes.
  static Column make(DataType type, std::int64_t length, std::shared_ptr<const Buffer> values,
                     std::shared_ptr<const Buffer> validity = nullptr,
                     std::shared_ptr<const Buffer> offsets = nullptr, bool large_offsets = false,
                     std::int64_t offset = 0);
  // `length` rows, all null, of any type.
  static Column nulls(DataType type, std::int64_t length);

  const DataType& type() const noexcept { return data_->type; }
  TypeId type_id() const noexcept { return data_->type.id; }
  std::int64_t size() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }
  std::int64_t null_count() const noexcept { return null_count_; }

  bool is_valid(std::int64_t i) const noexcept {
    if (data_->validity) return bits::get(data_->validity->data(), offset_ + i);
    return data_->type.id != TypeId::kNull;
  }
  bool is_null(std::int64_t i) const noexcept { return !is_valid(i); }

  // Values of a fixed-width column as its physical C type (uint8_t for bool, int32_t for date,
  // int64_t for datetime, int128_t for decimal). Throws std::invalid_argument when T does not
  // match the column's physical type. Null rows hold unspecified values.
  template <class T>
  std::span<const T> values() const {
    check_physical(sizeof(T), physical_tag<T>());
    if (!data_->values) return {};
    return {data_->values->as<T>() + offset_, static_cast<std::size_t>(length_)};
  }
  // Row i of a text or binary column (empty for a null row).
  std::string_view view(std::int64_t i) const noexcept {
    const std::int64_t j = offset_ + i;
    std::int64_t b;
    std::int64_t e;
    if (data_->large_offsets) {
      const auto* o = data_->offsets->as<std::int64_t>();
      b = o[j];
      e = o[j + 1];
    } else {
      const auto* o = data_->offsets->as<std::int32_t>();
      b = o[j];
      e = o[j + 1];
    }
    return {reinterpret_cast<const char*>(data_->values->data()) + b,
            static_cast<std::size_t>(e - b)};
  }

  // Row i as a Value: bool, int64 (all integer widths), double (both float widths), Decimal,
  // text, Bytes, Date, DateTime (carrying the column's zone) or null. Throws std::out_of_range
  // past the end.
  Value value(std::int64_t i) const;
  // Every row as Values.
  std::vector<Value> to_values() const;

  // Rows [offset, offset + length), clamped to the column; shares the buffers.
  Column slice(std::int64_t offset, std::int64_t length) const;
  // Rows picked by index, in index order; an index of -1 gives a null row. Throws
  // std::out_of_range for another index outside the column.
  Column take(std::span<const std::int64_t> indices) const;
  // Rows whose mask entry is true; the mask is a bool column of the same length whose null
  // entries count as false. Throws std::invalid_argument on a length or type mismatch.
  Column filter(const Column& mask) const;
  // The column as another type; see cast.cpp for the conversions. A value the target cannot hold
  // (out of range, NaN into an integer, unparsable text) throws std::invalid_argument naming it.
  Column cast(const DataType& to) const;
  // A bool column: true where this row equals one of `values` (null rows give false; NaN
  // matches NaN). Values are compared after conversion to this column's type.
  Column is_in(const std::vector<Value>& values) const;
  // A bool column: true where the row is not null.
  Column is_not_null() const;
  Column is_null_mask() const;
  // The distinct values in order of first appearance (one null if any row is null).
  Column unique() const;
  // Null rows replaced by `value`, converted to this column's type (std::invalid_argument when it
  // does not fit). Columns without nulls come back as they are.
  Column fill_null(const Value& value) const;

  // Same type and values row by row (null equals null, NaN equals NaN).
  bool equals(const Column& other) const;

  // Raw access for codecs: the buffers as given to `make`, and the row offset into them.
  const std::shared_ptr<const Buffer>& values_buffer() const noexcept { return data_->values; }
  const std::shared_ptr<const Buffer>& offsets_buffer() const noexcept { return data_->offsets; }
  const std::shared_ptr<const Buffer>& validity_buffer() const noexcept { return data_->validity; }
  bool large_offsets() const noexcept { return data_->large_offsets; }
  std::int64_t offset() const noexcept { return offset_; }

 private:
  struct Data {
    DataType type;
    std::shared_ptr<const Buffer> values;
    std::shared_ptr<const Buffer> validity;
    std::shared_ptr<const Buffer> offsets;
    bool large_offsets = false;
  };
  enum class Physical { kUnsigned, kSigned, kFloat };

  template <class T>
  static constexpr Physical physical_tag() {
    if constexpr (std::is_floating_point_v<T>)
      return Physical::kFloat;
    else if constexpr (std::is_same_v<T, int128_t> || std::is_signed_v<T>)
      return Physical::kSigned;
    else
      return Physical::kUnsigned;
  }
  void check_physical(std::size_t width, Physical tag) const;
  Column cast_checked(const DataType& to) const;

  Column(std::shared_ptr<const Data> data, std::int64_t offset, std::int64_t length,
         std::int64_t null_count)
      : data_(std::move(data)), offset_(offset), length_(length), null_count_(null_count) {}

  std::shared_ptr<const Data> data_;
  std::int64_t offset_ = 0;
  std::int64_t length_ = 0;
  std::int64_t null_count_ = 0;
};

// Zero-copy factories: the column takes over `values`. `validity` (one entry per row, nonzero =
// valid) is optional; an empty one means no nulls. The type follows the element type (int16_t,
// int32_t, int64_t, float, double) unless given; a given type must have that physical type
// (int32_t for date, int64_t for datetime, int128_t for decimal, uint8_t for bool).
// Throws std::invalid_argument on a size or type mismatch.
template <class T>
Column make_column(std::vector<T> values, std::vector<std::uint8_t> validity = {});
template <class T>
Column make_column(DataType type, std::vector<T> values, std::vector<std::uint8_t> validity = {});
Column make_column(std::vector<bool> values, std::vector<std::uint8_t> validity = {});
// Text (or binary, with that type) from strings; copies the bytes into one buffer.
Column make_column(std::vector<std::string> values, std::vector<std::uint8_t> validity = {});
Column make_column(DataType type, const std::vector<std::string>& values,
                   std::vector<std::uint8_t> validity = {});
Column make_column(std::vector<Date> values, std::vector<std::uint8_t> validity = {});
// Date-times with one zone for all (empty: wall-clock).
Column make_column(std::vector<DateTime> values, std::vector<std::uint8_t> validity = {});
// A column of the given type from Values; throws std::invalid_argument for a Value that does not
// fit the type.
Column make_column(const DataType& type, const std::vector<Value>& values);
// A column of `length` copies of `value` (its type inferred as from rows).
Column repeat(const Value& value, std::int64_t length);

// Concatenates columns of one type into a new column; throws std::invalid_argument when types
// differ.
Column concat_columns(const std::vector<Column>& columns);

// Builds a validity bitmap from per-row flags (nonzero = valid); nullptr when all are valid.
std::shared_ptr<const Buffer> make_validity(const std::vector<std::uint8_t>& flags,
                                            std::int64_t* null_count);

}  // namespace vesmer
