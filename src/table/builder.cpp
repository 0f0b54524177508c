/*
 * Builds columns row by row. ColumnBuilder picks, from the column's type id, one builder held in a
 * variant (a null counter, a fixed-width value builder or a TextBuilder) and forwards size,
 * reserve, append_null and finish to it through std::visit. Each typed append (bool, integer,
 * double, decimal, text, days, micros or a whole Value) is converted into the stored form of the
 * column's type. A type that does not fit throws invalid_argument, and a number out of range
 * throws overflow_error. TextBuilder keeps one byte buffer plus end offsets, which switch from 32
 * to 64 bits once the bytes pass INT32_MAX; its finish hands the buffers to Column::make and
 * resets it for the next column.
 */
#include "vesmer/table/builder.hpp"

#include <cmath>
#include <limits>

#include "vesmer/util/text.hpp"

namespace vesmer {

TextBuilder::TextBuilder(DataType type) : type_(std::move(type)) {
  // Only text and binary are accepted here, so later appends never have to check the type.
  if (!type_.is_variable_width()) {
    throw std::invalid_argument("text builder for type " + to_string(type_));
  }
}

void TextBuilder::reserve(std::int64_t rows, std::int64_t bytes) {
  // A column of n rows needs n + 1 offsets, because the leading zero offset comes before the first
  // row's end.
  offsets_.reserve(static_cast<std::size_t>(rows) + 1);
  bytes_.reserve(static_cast<std::size_t>(bytes));
  validity_.reserve(rows);
}

void TextBuilder::widen() {
  // After this, a non-empty large_offsets_ is the flag telling every other method which offset
  // vector is live. The small vector is released, so widening happens at most once per column.
  large_offsets_.assign(offsets_.begin(), offsets_.end());
  offsets_ = {};
}

void TextBuilder::append(std::string_view v) {
  // The bytes go in first, so `end` is already this row's end offset.
  bytes_.insert(bytes_.end(), v.begin(), v.end());
  const auto end = static_cast<std::int64_t>(bytes_.size());
  // Switch before pushing: an end of 2147483648 would wrap negative as int32. It is then stored as
  // int64 instead, and all earlier offsets are carried over by widen.
  if (large_offsets_.empty() && end > std::numeric_limits<std::int32_t>::max()) widen();
  if (large_offsets_.empty()) {
    offsets_.push_back(static_cast<std::int32_t>(end));
  } else {
    large_offsets_.push_back(end);
  }
  validity_.append_valid();
}

void TextBuilder::append_null() {
  if (large_offsets_.empty()) {
    // A null row repeats the previous end, so it spans zero bytes. back() relies on the leading
    // zero offset always being present.
    offsets_.push_back(offsets_.back());
  } else {
    large_offsets_.push_back(large_offsets_.back());
  }
  validity_.append_null();
}

std::int64_t TextBuilder::size() const noexcept {
  // The offset count minus the leading zero gives the number of rows.
  return static_cast<std::int64_t>(large_offsets_.empty() ? offsets_.size()
                                                          : large_offsets_.size()) -
         1;
}

Column TextBuilder::finish() {
  const auto n = size();
  const bool large = !large_offsets_.empty();
  // The large flag passed to make tells it to read the offsets as 64-bit.
  auto offsets =
      large ? Buffer::wrap(std::move(large_offsets_)) : Buffer::wrap(std::move(offsets_));
  // validity_.finish() yields no bitmap at all when no null was appended.
  auto column = Column::make(type_, n, Buffer::wrap(std::move(bytes_)), validity_.finish(),
                             std::move(offsets), large);
  // Restores the leading zero offset that append_null and size rely on for the next column.
  offsets_ = {0};
  large_offsets_ = {};
  bytes_ = {};
  return column;
}

Column NullBuilder::finish() {
  // A null-typed column needs no buffers, only a row count.
  auto column = Column::nulls(DataType::null(), size_);
  size_ = 0;
  return column;
}

namespace {

// Merges several lambdas into one visitor. In reserve, the TextBuilder overload wins over the
// generic one because a non-template exact match is preferred.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

ColumnBuilder::ColumnBuilder(const DataType& type) : type_(type) {
  switch (type.id) {
    case TypeId::kNull:
      impl_.emplace<NullBuilder>();
      break;
    case TypeId::kBool:
      // Bool is stored as one byte per row (0 or 1), not as packed bits.
      impl_.emplace<FixedBuilder<std::uint8_t>>(type);
      break;
    case TypeId::kInt16:
      impl_.emplace<FixedBuilder<std::int16_t>>(type);
      break;
    case TypeId::kInt32:
    // Dates share int32 storage (days), and date-times share int64 (microseconds).
    case TypeId::kDate:
      impl_.emplace<FixedBuilder<std::int32_t>>(type);
      break;
    case TypeId::kInt64:
    case TypeId::kDateTime:
      impl_.emplace<FixedBuilder<std::int64_t>>(type);
      break;
    case TypeId::kFloat32:
      impl_.emplace<FixedBuilder<float>>(type);
      break;
    case TypeId::kFloat64:
      impl_.emplace<FixedBuilder<double>>(type);
      break;
    case TypeId::kDecimal:
      // Decimals store only the 128-bit unscaled integer; the scale stays in the type.
      impl_.emplace<FixedBuilder<int128_t>>(type);
      break;
    case TypeId::kText:
    case TypeId::kBinary:
      impl_.emplace<TextBuilder>(type);
      break;
  }
}

std::int64_t ColumnBuilder::size() const noexcept {
  return std::visit([](const auto& b) { return b.size(); }, impl_);
}

void ColumnBuilder::reserve(std::int64_t rows, std::int64_t text_bytes) {
  // text_bytes matters only to text builders; the others reserve rows alone.
  std::visit(Overloaded{[&](TextBuilder& b) { b.reserve(rows, text_bytes); },
                        [&](auto& b) { b.reserve(rows); }},
             impl_);
}

void ColumnBuilder::append_null() {
  std::visit([](auto& b) { b.append_null(); }, impl_);
}

TextBuilder& ColumnBuilder::text() {
  if (auto* b = std::get_if<TextBuilder>(&impl_)) return *b;
  throw std::invalid_argument("column builder of type " + to_string(type_) + " takes no text");
}

Column ColumnBuilder::finish() {
  return std::visit([](auto& b) { return b.finish(); }, impl_);
}

void ColumnBuilder::mismatch(const Value& v) const {
  throw std::invalid_argument("value " + repr(v) + " does not fit a column of type " +
                              to_string(type_));
}

void ColumnBuilder::append_bool(bool v) {
  if (type_.id == TypeId::kBool) return fixed<std::uint8_t>().append(v ? 1 : 0);
  mismatch(Value{v});
}

namespace {

// Both limits are compared as int64. For example, 40000 for int16 exceeds 32767 and throws
// overflow_error instead of wrapping.
template <class T>
T checked_narrow(std::int64_t v, const DataType& type) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    throw std::overflow_error("integer " + std::to_string(v) + " out of range for " +
                              to_string(type));
  }
  return static_cast<T>(v);
}

int128_t pow10(int n) {
  int128_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

}  // namespace

void ColumnBuilder::append_int(std::int64_t v) {
  switch (type_.id) {
    case TypeId::kInt16:
      return fixed<std::int16_t>().append(checked_narrow<std::int16_t>(v, type_));
    case TypeId::kInt32:
      return fixed<std::int32_t>().append(checked_narrow<std::int32_t>(v, type_));
    case TypeId::kInt64:
      // Floats accept any int64, but values past 2^24 (float) or 2^53 (double) are rounded.
      return fixed<std::int64_t>().append(v);
    case TypeId::kFloat32:
      return fixed<float>().append(static_cast<float>(v));
    case TypeId::kFloat64:
      return fixed<double>().append(static_cast<double>(v));
    case TypeId::kDecimal:
      // Goes through append_decimal at scale 0, so the column's rescale and precision check apply.
      return append_decimal(Decimal{v, 0});
    default:
      mismatch(Value{v});
  }
}

void ColumnBuilder::append_double(double v) {
  switch (type_.id) {
    case TypeId::kFloat32:
      return fixed<float>().append(static_cast<float>(v));
    case TypeId::kFloat64:
      return fixed<double>().append(v);
    case TypeId::kInt16:
    case TypeId::kInt32:
    case TypeId::kInt64:
      // Only whole values within int64 range: anything else would change the value silently.
      if (std::isfinite(v) && std::trunc(v) == v && v >= -9223372036854775808.0 &&
          v < 9223372036854775808.0) {
        // append_int then applies the narrower int16 or int32 range check.
        return append_int(static_cast<std::int64_t>(v));
      }
      break;
    default:
      break;
  }
  mismatch(Value{v});
}

void ColumnBuilder::append_decimal(const Decimal& v) {
  switch (type_.id) {
    case TypeId::kDecimal: {
      const Decimal d = v.rescale(type_.scale);
      // A decimal of precision p holds unscaled values strictly between -10^p and 10^p. For
      // example, with precision 5 and scale 2, 123.45 is stored as 12345 (below 100000), while
      // 1234.50 is 123450 and throws.
      const int128_t limit = pow10(type_.precision);
      if (d.unscaled >= limit || d.unscaled <= -limit) {
        throw std::overflow_error("decimal " + v.to_string() + " does not fit " + to_string(type_));
      }
      return fixed<int128_t>().append(d.unscaled);
    }
    case TypeId::kFloat32:
      return fixed<float>().append(static_cast<float>(v.to_double()));
    case TypeId::kFloat64:
      return fixed<double>().append(v.to_double());
    default:
      mismatch(Value{v});
  }
}

void ColumnBuilder::append_text(std::string_view v) {
  // std::get cannot fail here, since every variable-width type was given a TextBuilder.
  if (type_.is_variable_width()) return std::get<TextBuilder>(impl_).append(v);
  mismatch(Value{v});
}

void ColumnBuilder::append_days(std::int32_t days) {
  if (type_.id == TypeId::kDate) return fixed<std::int32_t>().append(days);
  if (type_.id == TypeId::kDateTime && type_.zone.empty()) {
    // A day count becomes midnight in microseconds, so day 1 is 86400000000. Zoned columns refuse,
    // since midnight there would first need a zone.
    return fixed<std::int64_t>().append(std::int64_t{days} * 86'400'000'000LL);
  }
  mismatch(Value{Date{date::days{days}}});
}

void ColumnBuilder::append_micros(std::int64_t us) {
  // Any date-time column takes raw micros; the zone agreement is checked by append(const Value&).
  if (type_.id == TypeId::kDateTime) return fixed<std::int64_t>().append(us);
  mismatch(Value{DateTime{us, type_.zone}});
}

void ColumnBuilder::append(const Value& v) {
  std::visit(
      Overloaded{
          [&](Null) { append_null(); },
          [&](bool b) { append_bool(b); },
          [&](std::int64_t i) { append_int(i); },
          [&](double d) { append_double(d); },
          [&](const Decimal& d) { append_decimal(d); },
          [&](const std::string& s) { append_text(s); },
          [&](const Bytes& b) {
            // Without this, bytes would also be accepted by text columns, because append_text
            // accepts any variable-width type.
            if (type_.id != TypeId::kBinary) mismatch(v);
            append_text(b.data);
          },
          [&](Date d) { append_days(static_cast<std::int32_t>(d.time_since_epoch().count())); },
          [&](const DateTime& t) {
            // A zoned column holds instants and a plain one wall-clock times; mixing the
            // two would shift values by the zone offset, so it is refused.
            if (type_.id != TypeId::kDateTime || t.has_zone() != !type_.zone.empty()) {
              mismatch(v);
            }
            append_micros(t.micros);
          },
      },
      v.storage());
}

}  // namespace vesmer
