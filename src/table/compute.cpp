/*
 * Element-wise arithmetic and boolean mask logic over columns, plus null filling. Arithmetic turns
 * each input into a double vector through as_doubles. It applies the operator to every row and
 * marks a row null when either input is null there, building the result from the doubles and that
 * validity. Mask operations read each bool column through truth, where a null counts as false, and
 * build a boolean result from plain values with no validity vector. fill_null appends the fill
 * value as one extra row and gathers from it.
 */
#include "vesmer/table/compute.hpp"

#include "table/internal/dispatch.hpp"
#include "vesmer/table/builder.hpp"

namespace vesmer {
namespace {

// The column as float64 values (nulls hold an unspecified value) plus its validity.
std::vector<double> as_doubles(const Column& c) {
  // Bool and null-type columns are accepted alongside numeric ones; any other type throws before
  // any conversion.
  if (!c.type().is_numeric() && c.type_id() != TypeId::kBool && c.type_id() != TypeId::kNull) {
    throw std::invalid_argument("arithmetic needs numeric columns, not " + to_string(c.type()));
  }
  // A null-type column has nothing to cast, so it yields zeros of the same length.
  if (c.type_id() == TypeId::kNull) return std::vector<double>(static_cast<std::size_t>(c.size()));
  const Column f = c.cast(DataType::float64());
  const auto v = f.values<double>();
  return std::vector<double>(v.begin(), v.end());
}

void check_lengths(const Column& a, const Column& b) {
  if (a.size() != b.size()) {
    throw std::invalid_argument("columns of " + std::to_string(a.size()) + " and " +
                                std::to_string(b.size()) + " rows");
  }
}

template <class Op>
Column binary(const Column& a, const Column& b, Op op) {
  // Both inputs are indexed by the same row number below, so a length mismatch must throw first.
  check_lengths(a, b);
  std::vector<double> x = as_doubles(a);
  const std::vector<double> y = as_doubles(b);
  std::vector<std::uint8_t> valid;
  // The validity vector stays empty when neither side has nulls. Otherwise a row is valid only if
  // both inputs are valid, e.g. a valid and b null at row 1 gives valid[1] = 0.
  if (a.null_count() > 0 || b.null_count() > 0) {
    valid.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const auto r = static_cast<std::int64_t>(i);
      valid[i] = a.is_valid(r) && b.is_valid(r);
    }
  }
  // The operator also runs on null rows; their values are hidden by validity. Division follows
  // IEEE rules, so 1/0 gives infinity and 0/0 gives NaN rather than throwing.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = op(x[i], y[i]);
  return make_column(std::move(x), std::move(valid));
}

template <class Op>
Column with_scalar(const Column& a, double b, Op op) {
  std::vector<double> x = as_doubles(a);
  std::vector<std::uint8_t> valid;
  // Only the column's own nulls matter, because the scalar is never null.
  if (a.null_count() > 0) {
    valid.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) valid[i] = a.is_valid(static_cast<std::int64_t>(i));
  }
  for (auto& v : x) v = op(v, b);
  return make_column(std::move(x), std::move(valid));
}

// The mask's truth per row: a null entry counts as false.
std::vector<std::uint8_t> truth(const Column& m) {
  // A null-type mask has no stored values and reads as all false.
  if (m.type_id() == TypeId::kNull)
    return std::vector<std::uint8_t>(static_cast<std::size_t>(m.size()), 0);
  if (m.type_id() != TypeId::kBool) {
    throw std::invalid_argument("mask logic needs bool columns, not " + to_string(m.type()));
  }
  const auto v = m.values<std::uint8_t>();
  std::vector<std::uint8_t> out(v.size());
  // A row is true only when its stored byte is nonzero and it is valid, so a null slot holding 1
  // still reads false.
  for (std::size_t i = 0; i < v.size(); ++i)
    out[i] = v[i] && m.is_valid(static_cast<std::int64_t>(i));
  return out;
}

}  // namespace

Column add(const Column& a, const Column& b) {
  return binary(a, b, [](double x, double y) { return x + y; });
}
Column subtract(const Column& a, const Column& b) {
  return binary(a, b, [](double x, double y) { return x - y; });
}
Column multiply(const Column& a, const Column& b) {
  return binary(a, b, [](double x, double y) { return x * y; });
}
Column divide(const Column& a, const Column& b) {
  return binary(a, b, [](double x, double y) { return x / y; });
}
Column multiply(const Column& a, double b) {
  return with_scalar(a, b, [](double x, double y) { return x * y; });
}
Column divide(const Column& a, double b) {
  return with_scalar(a, b, [](double x, double y) { return x / y; });
}

Column mask_and(const Column& a, const Column& b) {
  check_lengths(a, b);
  auto x = truth(a);
  const auto y = truth(b);
  // Nulls are already false, so null AND true is false; this is not three-valued logic.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = x[i] && y[i];
  return make_column(DataType::boolean(), std::move(x));
}

Column mask_or(const Column& a, const Column& b) {
  check_lengths(a, b);
  auto x = truth(a);
  const auto y = truth(b);
  // null OR true is true, and null OR null is false.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = x[i] || y[i];
  return make_column(DataType::boolean(), std::move(x));
}

Column mask_not(const Column& a) {
  auto x = truth(a);
  // Negation happens after nulls became false, so a null row comes out true.
  for (auto& v : x) v = !v;
  return make_column(DataType::boolean(), std::move(x));
}

Column Column::fill_null(const Value& value) const {
  // The column is returned unchanged when it has no nulls or when the fill value is itself null.
  if (null_count_ == 0 || value.is_null()) return *this;
  ColumnBuilder one(type());
  one.append(value);
  // The fill value becomes row index length_ of this combined column, one past the original rows.
  const Column filler = concat_columns({*this, one.finish()});
  std::vector<std::int64_t> from(static_cast<std::size_t>(length_));
  for (std::int64_t i = 0; i < length_; ++i) {
    // Example: length 3 with row 1 null gives from = {0, 3, 2}, so take copies the filler into row
    // 1.
    from[static_cast<std::size_t>(i)] = is_valid(i) ? i : length_;
  }
  return filler.take(from);
}

}  // namespace vesmer
