/*
 * Holds and manipulates columns: a Column is a view (offset, length, null count) over shared
 * immutable data made of a type, a values buffer, an optional validity bitmap and, for text and
 * binary, an offsets buffer. slice only moves the view and shares the data, while take, filter and
 * concat_columns build fresh buffers and pass them to Column::make. make checks that every buffer
 * covers the view and derives the null count from the bitmap. The make_column overloads turn plain
 * vectors into columns, either through make or through TextBuilder. aligned_validity supplies a
 * bitmap starting at row 0 for code that writes new values buffers.
 */
#include "vesmer/table/column.hpp"

#include <algorithm>
#include <cstring>

#include "table/internal/dispatch.hpp"
#include "vesmer/table/builder.hpp"

namespace vesmer {

using table_internal::dispatch_fixed;
using table_internal::is_fixed;
using table_internal::Tag;

// An empty column of default data, returned for example by concat_columns when given no columns.
Column::Column() : data_(std::make_shared<const Data>()) {}

Column Column::make(DataType type, std::int64_t length, std::shared_ptr<const Buffer> values,
                    std::shared_ptr<const Buffer> validity, std::shared_ptr<const Buffer> offsets,
                    bool large_offsets, std::int64_t offset) {
  if (length < 0 || offset < 0)
    throw std::invalid_argument("column length and offset must be >= 0");
  // `end` is one past the view's last row in buffer coordinates, so the buffers must cover rows
  // [offset, end).
  const auto end = static_cast<std::size_t>(offset + length);
  const std::string what =
      "column of type " + to_string(type) + " with " + std::to_string(length) + " rows: ";
  auto data = std::make_shared<Data>();
  // A null-typed column ignores every buffer: all its rows are null.
  if (type.id == TypeId::kNull) {
    data->type = std::move(type);
    return Column(std::move(data), offset, length, length);
  }
  // Bits up to offset + length must exist. A missing bitmap means every row is valid.
  if (validity && validity->size() < bits::bytes_for(offset + length)) {
    throw std::invalid_argument(what + "validity bitmap too short");
  }
  if (type.is_variable_width()) {
    const std::size_t width = large_offsets ? 8 : 4;
    // Offsets need end + 1 entries. For example, offset 2 and length 3 with 32-bit offsets need 6
    // × 4 = 24 bytes.
    if (!offsets || offsets->size() < (end + 1) * width) {
      throw std::invalid_argument(what + "offsets buffer too short");
    }
    const std::size_t bytes = values ? values->size() : 0;
    // Only offsets inside the view are checked: non-negative and never decreasing, with the last
    // one within the byte buffer.
    auto check = [&](const auto* o) {
      for (std::size_t i = static_cast<std::size_t>(offset); i < end; ++i) {
        if (o[i] < 0 || o[i + 1] < o[i]) throw std::invalid_argument(what + "offsets decrease");
      }
      if (static_cast<std::size_t>(o[end]) > bytes) {
        throw std::invalid_argument(what + "offsets run past the data");
      }
    };
    if (large_offsets) {
      check(offsets->as<std::int64_t>());
    } else {
      check(offsets->as<std::int32_t>());
    }
    // An empty buffer takes the place of a missing one, so readers such as value() can always
    // dereference values.
    if (!values) values = Buffer::zeroed(0);
  } else {
    // For example, int32 with offset 2 and length 3 needs at least 5 × 4 = 20 bytes. An empty view
    // needs no values at all.
    if (length > 0 && (!values || values->size() < end * type.byte_width())) {
      throw std::invalid_argument(what + "values buffer too short");
    }
    if (!values) values = Buffer::zeroed(0);
  }
  // The null count is the view length minus the set bits inside the view.
  const std::int64_t valid = validity ? bits::count_set(validity->data(), offset, length) : length;
  data->type = std::move(type);
  data->values = std::move(values);
  data->validity = std::move(validity);
  data->offsets = std::move(offsets);
  data->large_offsets = large_offsets;
  return Column(std::move(data), offset, length, length - valid);
}

Column Column::nulls(DataType type, std::int64_t length) {
  if (type.id == TypeId::kNull) return make(std::move(type), length, nullptr);
  // An all-zero bitmap marks every row null. The zeroed values and 32-bit offsets still satisfy
  // make's size checks, so every row reads as empty.
  auto validity = Buffer::zeroed(bits::bytes_for(length));
  if (type.is_variable_width()) {
    auto offsets = Buffer::zeroed(static_cast<std::size_t>(length + 1) * 4);
    return make(std::move(type), length, nullptr, std::move(validity), std::move(offsets));
  }
  auto values = Buffer::zeroed(static_cast<std::size_t>(length) * type.byte_width());
  return make(std::move(type), length, std::move(values), std::move(validity));
}

void Column::check_physical(std::size_t width, Physical tag) const {
  const auto& t = data_->type;
  // Bool reads as unsigned, floats as float and every other fixed type (integers, dates, decimals)
  // as signed. This way values<T> cannot reinterpret, say, int32 storage as float.
  Physical expected = Physical::kSigned;
  if (t.id == TypeId::kBool) expected = Physical::kUnsigned;
  if (t.is_float()) expected = Physical::kFloat;
  if (!is_fixed(t.id) || width != t.byte_width() || tag != expected) {
    throw std::invalid_argument("column of type " + to_string(t) +
                                " read as another physical type");
  }
}

Value Column::value(std::int64_t i) const {
  if (i < 0 || i >= length_) {
    throw std::out_of_range("row " + std::to_string(i) + " out of range for a column of " +
                            std::to_string(length_) + " rows");
  }
  if (is_null(i)) return Value{};
  // `i` counts rows of the view; `j` adds the view's offset to index the shared buffer.
  const std::int64_t j = offset_ + i;
  const Buffer& v = *data_->values;
  switch (data_->type.id) {
    case TypeId::kNull:
      return Value{};
    case TypeId::kBool:
      return Value{v.as<std::uint8_t>()[j] != 0};
    case TypeId::kInt16:
      // Every integer width comes out as int64 and float32 as double, so a Value never depends on
      // the storage width.
      return Value{std::int64_t{v.as<std::int16_t>()[j]}};
    case TypeId::kInt32:
      return Value{std::int64_t{v.as<std::int32_t>()[j]}};
    case TypeId::kInt64:
      return Value{v.as<std::int64_t>()[j]};
    case TypeId::kFloat32:
      return Value{static_cast<double>(v.as<float>()[j])};
    case TypeId::kFloat64:
      return Value{v.as<double>()[j]};
    case TypeId::kDecimal:
      return Value{Decimal{v.as<int128_t>()[j], data_->type.scale}};
    case TypeId::kText:
      return Value{std::string(view(i))};
    case TypeId::kBinary:
      return Value{Bytes{std::string(view(i))}};
    case TypeId::kDate:
      return Value{Date{date::days{v.as<std::int32_t>()[j]}}};
    case TypeId::kDateTime:
      return Value{DateTime{v.as<std::int64_t>()[j], data_->type.zone}};
  }
  return Value{};
}

std::vector<Value> Column::to_values() const {
  std::vector<Value> out;
  out.reserve(static_cast<std::size_t>(length_));
  for (std::int64_t i = 0; i < length_; ++i) out.push_back(value(i));
  return out;
}

Column Column::slice(std::int64_t offset, std::int64_t length) const {
  // Out-of-range arguments are clamped, not refused. For example, offset 5 and length 10 on 8 rows
  // give rows 5 to 7.
  offset = std::clamp<std::int64_t>(offset, 0, length_);
  length = std::clamp<std::int64_t>(length, 0, length_ - offset);
  const std::int64_t valid =
      data_->validity ? bits::count_set(data_->validity->data(), offset_ + offset, length)
                      : (data_->type.id == TypeId::kNull ? 0 : length);
  // The data is shared; only the view and its null count change.
  return Column(data_, offset_ + offset, length, length - valid);
}

Column Column::take(std::span<const std::int64_t> indices) const {
  const auto n = static_cast<std::int64_t>(indices.size());
  for (auto k : indices) {
    // An index of -1 marks a missing row, which comes out null; any other index must be a row of
    // the view.
    if (k < -1 || k >= length_) {
      throw std::out_of_range("row " + std::to_string(k) + " out of range for a column of " +
                              std::to_string(length_) + " rows");
    }
  }
  if (data_->type.id == TypeId::kNull) return nulls(data_->type, n);
  const bool any_missing = std::find(indices.begin(), indices.end(), -1) != indices.end();
  std::shared_ptr<const Buffer> validity;
  // A bitmap is built only when a null can occur in the result.
  if (null_count_ > 0 || any_missing) {
    ValidityBuilder vb;
    vb.reserve(n);
    for (auto k : indices) vb.append(k >= 0 && is_valid(k));
    validity = vb.finish();
  }
  if (data_->type.is_variable_width()) {
    // Summing the sizes first decides the offset width once, before any bytes are copied.
    std::int64_t total = 0;
    for (auto k : indices) {
      if (k >= 0) total += static_cast<std::int64_t>(view(k).size());
    }
    std::vector<char> bytes;
    bytes.reserve(static_cast<std::size_t>(total));
    const bool large = total > INT32_MAX;
    std::vector<std::int32_t> small_offsets;
    std::vector<std::int64_t> large_offsets;
    if (large) {
      large_offsets.reserve(indices.size() + 1);
      large_offsets.push_back(0);
    } else {
      small_offsets.reserve(indices.size() + 1);
      small_offsets.push_back(0);
    }
    for (auto k : indices) {
      if (k >= 0) {
        const auto s = view(k);
        bytes.insert(bytes.end(), s.begin(), s.end());
      }
      if (large) {
        large_offsets.push_back(static_cast<std::int64_t>(bytes.size()));
      } else {
        small_offsets.push_back(static_cast<std::int32_t>(bytes.size()));
      }
    }
    auto offsets =
        large ? Buffer::wrap(std::move(large_offsets)) : Buffer::wrap(std::move(small_offsets));
    return make(data_->type, n, Buffer::wrap(std::move(bytes)), std::move(validity),
                std::move(offsets), large);
  }
  return dispatch_fixed(data_->type.id, [&](auto tag) {
    using T = typename decltype(tag)::type;
    const T* src = data_->values->as<T>() + offset_;
    std::vector<T> out(indices.size());
    for (std::size_t r = 0; r < indices.size(); ++r) {
      const auto k = indices[r];
      // `src` already includes the view's offset, so `k` indexes view rows. Missing rows get a
      // zero value under their null bit.
      out[r] = k >= 0 ? src[k] : T{};
    }
    return make(data_->type, n, Buffer::wrap(std::move(out)), std::move(validity));
  });
}

Column Column::filter(const Column& mask) const {
  if (mask.type_id() != TypeId::kBool && mask.type_id() != TypeId::kNull) {
    throw std::invalid_argument("filter mask must be a bool column, not " + to_string(mask.type()));
  }
  if (mask.size() != length_) {
    throw std::invalid_argument("filter mask has " + std::to_string(mask.size()) +
                                " rows, the column " + std::to_string(length_));
  }
  std::vector<std::int64_t> picked;
  // A null-typed mask picks no row, and a null mask entry counts as false.
  if (mask.type_id() == TypeId::kBool) {
    const auto m = mask.values<std::uint8_t>();
    for (std::int64_t i = 0; i < length_; ++i) {
      if (m[static_cast<std::size_t>(i)] && mask.is_valid(i)) picked.push_back(i);
    }
  }
  // When every row is kept, the column itself is returned with its buffers shared. This also
  // covers an empty column.
  if (static_cast<std::int64_t>(picked.size()) == length_) return *this;
  return take(picked);
}

Column Column::is_not_null() const {
  // The result is a bool column of 0 and 1 bytes with no nulls of its own.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length_));
  for (std::int64_t i = 0; i < length_; ++i) out[static_cast<std::size_t>(i)] = is_valid(i);
  return make_column(DataType::boolean(), std::move(out));
}

Column Column::is_null_mask() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length_));
  for (std::int64_t i = 0; i < length_; ++i) out[static_cast<std::size_t>(i)] = !is_valid(i);
  return make_column(DataType::boolean(), std::move(out));
}

bool Column::equals(const Column& other) const {
  // Cheap checks come first: type (so zone, scale and precision too), length and null count.
  if (type() != other.type() || length_ != other.length_ || null_count_ != other.null_count_) {
    return false;
  }
  if (type_id() == TypeId::kNull) return true;
  for (std::int64_t i = 0; i < length_; ++i) {
    if (is_valid(i) != other.is_valid(i)) return false;
  }
  if (type().is_variable_width()) {
    for (std::int64_t i = 0; i < length_; ++i) {
      // Values are compared only at valid rows, so whatever lies under a null never affects
      // equality.
      if (is_valid(i) && view(i) != other.view(i)) return false;
    }
    return true;
  }
  return dispatch_fixed(type_id(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    const auto a = values<T>();
    const auto b = other.values<T>();
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (is_valid(static_cast<std::int64_t>(i)) && !table_internal::same_value(a[i], b[i])) {
        return false;
      }
    }
    return true;
  });
}

std::shared_ptr<const Buffer> make_validity(const std::vector<std::uint8_t>& flags,
                                            std::int64_t* null_count) {
  // Returns no buffer when no flag is zero, since ValidityBuilder::finish builds one only when a
  // null was appended. The null count is reported only if asked for.
  ValidityBuilder vb;
  vb.reserve(static_cast<std::int64_t>(flags.size()));
  for (auto f : flags) vb.append(f != 0);
  if (null_count) *null_count = vb.null_count();
  return vb.finish();
}

namespace {

template <class T>
DataType default_type() {
  // Bytes map to bool, and int128 maps to decimal(38, 0).
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return DataType::boolean();
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return DataType::int16();
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return DataType::int32();
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return DataType::int64();
  else if constexpr (std::is_same_v<T, float>)
    return DataType::float32();
  else if constexpr (std::is_same_v<T, double>)
    return DataType::float64();
  else
    return DataType::decimal(38, 0);
}

std::shared_ptr<const Buffer> validity_for(const std::vector<std::uint8_t>& validity,
                                           std::size_t rows) {
  // An empty flag vector means every value is valid; otherwise there is one flag per value.
  if (validity.empty()) return nullptr;
  if (validity.size() != rows) {
    throw std::invalid_argument("validity has " + std::to_string(validity.size()) +
                                " entries for " + std::to_string(rows) + " values");
  }
  return make_validity(validity, nullptr);
}

}  // namespace

template <class T>
Column make_column(DataType type, std::vector<T> values, std::vector<std::uint8_t> validity) {
  const auto n = values.size();
  auto bitmap = validity_for(validity, n);
  // Only the width and float-ness are checked. An int32 vector, for example, can make a date
  // column.
  if (type.byte_width() != sizeof(T) || type.is_float() != std::is_floating_point_v<T>) {
    throw std::invalid_argument("values of another width than the column type " + to_string(type));
  }
  return Column::make(std::move(type), static_cast<std::int64_t>(n),
                      Buffer::wrap(std::move(values)), std::move(bitmap));
}

template <class T>
Column make_column(std::vector<T> values, std::vector<std::uint8_t> validity) {
  return make_column<T>(default_type<T>(), std::move(values), std::move(validity));
}

template Column make_column<std::uint8_t>(DataType, std::vector<std::uint8_t>,
                                          std::vector<std::uint8_t>);
template Column make_column<std::uint8_t>(std::vector<std::uint8_t>, std::vector<std::uint8_t>);
template Column make_column<std::int16_t>(DataType, std::vector<std::int16_t>,
                                          std::vector<std::uint8_t>);
template Column make_column<std::int16_t>(std::vector<std::int16_t>, std::vector<std::uint8_t>);
template Column make_column<std::int32_t>(DataType, std::vector<std::int32_t>,
                                          std::vector<std::uint8_t>);
template Column make_column<std::int32_t>(std::vector<std::int32_t>, std::vector<std::uint8_t>);
template Column make_column<std::int64_t>(DataType, std::vector<std::int64_t>,
                                          std::vector<std::uint8_t>);
template Column make_column<std::int64_t>(std::vector<std::int64_t>, std::vector<std::uint8_t>);
template Column make_column<float>(DataType, std::vector<float>, std::vector<std::uint8_t>);
template Column make_column<float>(std::vector<float>, std::vector<std::uint8_t>);
template Column make_column<double>(DataType, std::vector<double>, std::vector<std::uint8_t>);
template Column make_column<double>(std::vector<double>, std::vector<std::uint8_t>);
template Column make_column<int128_t>(DataType, std::vector<int128_t>, std::vector<std::uint8_t>);
template Column make_column<int128_t>(std::vector<int128_t>, std::vector<std::uint8_t>);

Column make_column(std::vector<bool> values, std::vector<std::uint8_t> validity) {
  // vector<bool> is unpacked into one 0 or 1 byte per row, matching bool storage.
  std::vector<std::uint8_t> bytes(values.begin(), values.end());
  return make_column(DataType::boolean(), std::move(bytes), std::move(validity));
}

Column make_column(std::vector<std::string> values, std::vector<std::uint8_t> validity) {
  return make_column(DataType::text(), values, std::move(validity));
}

Column make_column(DataType type, const std::vector<std::string>& values,
                   std::vector<std::uint8_t> validity) {
  if (!type.is_variable_width()) {
    throw std::invalid_argument("strings make a text or binary column, not " + to_string(type));
  }
  if (!validity.empty() && validity.size() != values.size()) {
    throw std::invalid_argument("validity has " + std::to_string(validity.size()) +
                                " entries for " + std::to_string(values.size()) + " values");
  }
  // The byte total lets the builder reserve once. TextBuilder still switches to 64-bit offsets by
  // itself if the total passes INT32_MAX.
  std::int64_t bytes = 0;
  for (const auto& s : values) bytes += static_cast<std::int64_t>(s.size());
  TextBuilder b(std::move(type));
  b.reserve(static_cast<std::int64_t>(values.size()), bytes);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!validity.empty() && !validity[i]) {
      b.append_null();
    } else {
      b.append(values[i]);
    }
  }
  return b.finish();
}

Column make_column(std::vector<Date> values, std::vector<std::uint8_t> validity) {
  std::vector<std::int32_t> days(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    days[i] = static_cast<std::int32_t>(values[i].time_since_epoch().count());
  }
  return make_column(DataType::date(), std::move(days), std::move(validity));
}

Column make_column(std::vector<DateTime> values, std::vector<std::uint8_t> validity) {
  // The first value sets the zone, and every other value must match it. An empty vector gives a
  // zoneless type.
  std::string zone = values.empty() ? std::string() : values.front().zone;
  std::vector<std::int64_t> micros(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].zone != zone) {
      throw std::invalid_argument("date-times of one column must share one zone: '" + zone +
                                  "' and '" + values[i].zone + "'");
    }
    micros[i] = values[i].micros;
  }
  return make_column(DataType::datetime(std::move(zone)), std::move(micros), std::move(validity));
}

Column make_column(const DataType& type, const std::vector<Value>& values) {
  // Each Value goes through ColumnBuilder::append, so values that do not fit the type throw there.
  ColumnBuilder b(type);
  b.reserve(static_cast<std::int64_t>(values.size()));
  for (const auto& v : values) b.append(v);
  return b.finish();
}

Column concat_columns(const std::vector<Column>& columns) {
  if (columns.empty()) return Column();
  const DataType& type = columns.front().type();
  std::int64_t total = 0;
  bool any_null = false;
  for (const auto& c : columns) {
    if (c.type() != type) {
      throw std::invalid_argument("cannot concatenate columns of types " + to_string(type) +
                                  " and " + to_string(c.type()));
    }
    total += c.size();
    any_null = any_null || c.null_count() > 0;
  }
  // A single column is returned as it is, keeping its view and sharing its buffers.
  if (columns.size() == 1) return columns.front();
  if (type.id == TypeId::kNull) return Column::nulls(type, total);
  std::shared_ptr<const Buffer> validity;
  // The combined bitmap is built only when some input has a null.
  if (any_null) {
    ValidityBuilder vb;
    vb.reserve(total);
    for (const auto& c : columns) {
      for (std::int64_t i = 0; i < c.size(); ++i) vb.append(c.is_valid(i));
    }
    validity = vb.finish();
  }
  if (type.is_variable_width()) {
    std::int64_t bytes = 0;
    for (const auto& c : columns) {
      for (std::int64_t i = 0; i < c.size(); ++i)
        bytes += static_cast<std::int64_t>(c.view(i).size());
    }
    // The builder sees every row as valid; the combined bitmap is attached by make afterwards, in
    // place of the builder's own.
    TextBuilder b(type);
    b.reserve(total, bytes);
    for (const auto& c : columns) {
      for (std::int64_t i = 0; i < c.size(); ++i) b.append(c.view(i));
    }
    Column plain = b.finish();
    return Column::make(type, total, plain.values_buffer(), std::move(validity),
                        plain.offsets_buffer(), plain.large_offsets());
  }
  return dispatch_fixed(type.id, [&](auto tag) {
    using T = typename decltype(tag)::type;
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(total));
    for (const auto& c : columns) {
      // values<T>() covers only each column's view, so sliced inputs add just their own rows.
      const auto v = c.values<T>();
      out.insert(out.end(), v.begin(), v.end());
    }
    return Column::make(type, total, Buffer::wrap(std::move(out)), std::move(validity));
  });
}

}  // namespace vesmer

namespace vesmer::table_internal {

std::shared_ptr<const Buffer> aligned_validity(const Column& c) {
  if (c.null_count() == 0) return nullptr;
  // The bitmap can be reused only at offset 0, where bit i is row i. A sliced column is repacked
  // so that its first row lands on bit 0.
  if (c.offset() == 0 && c.validity_buffer()) return c.validity_buffer();
  ValidityBuilder vb;
  vb.reserve(c.size());
  for (std::int64_t i = 0; i < c.size(); ++i) vb.append(c.is_valid(i));
  return vb.finish();
}

}  // namespace vesmer::table_internal
