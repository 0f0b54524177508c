// Tables to and from row-major float64 matrices.
#include <algorithm>
#include <limits>

#include "table/internal/dispatch.hpp"
#include "table/internal/keys.hpp"
#include "vesmer/table/builder.hpp"
#include "vesmer/table/table.hpp"
#include "vesmer/util/decimal.hpp"

namespace vesmer {

Float64Matrix Table::to_matrix(const std::vector<std::string>& columns) const {
  // An empty list means every column, in table order.
  const std::vector<std::string>& names = columns.empty() ? names_ : columns;
  const std::size_t rows = static_cast<std::size_t>(num_rows_);
  const std::size_t cols = names.size();
  // The matrix is row-major: value (i, j) sits at i * cols + j.
  Float64Matrix m(rows, cols, std::vector<double>(rows * cols));
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t j = 0; j < cols; ++j) {
    const Column& c = column(names[j]);
    // A column that holds only nulls becomes NaN throughout.
    if (c.type_id() == TypeId::kNull) {
      for (std::size_t i = 0; i < rows; ++i) m.values[i * cols + j] = kNaN;
      continue;
    }
    if (!c.type().is_numeric() && c.type_id() != TypeId::kBool) {
      throw std::invalid_argument("column " + names[j] + " of type " + vesmer::to_string(c.type()) +
                                  " cannot go into a float64 matrix");
    }
    const int scale = c.type().scale;
    table_internal::dispatch_fixed(c.type_id(), [&](auto tag) {
      using T = typename decltype(tag)::type;
      const auto v = c.values<T>();
      for (std::size_t i = 0; i < rows; ++i) {
        double x;
        if constexpr (std::is_same_v<T, table_internal::int128_t>) {
          // Decimals are stored as 128-bit integers with the type's scale.
          x = Decimal{v[i], scale}.to_double();  // one rounding, as every decimal reads
        } else {
          x = static_cast<double>(v[i]);
        }
        // x is computed for every row; a null entry becomes NaN instead.
        m.values[i * cols + j] = c.is_valid(static_cast<std::int64_t>(i)) ? x : kNaN;
      }
    });
  }
  return m;
}

Float64Matrix Table::to_matrix(const std::string& key_column, const std::vector<Value>& keys,
                               const std::vector<std::string>& columns) const {
  const Column& key = column(key_column);
  // The wanted keys as a column of the key's type; a key that cannot take the type, or is null,
  // matches no row.
  ColumnBuilder wanted(key.type());
  // usable stays 0 for a null key or for one the key type cannot take. Both still append a null,
  // so row i of `wanted` stays key i.
  std::vector<std::uint8_t> usable(keys.size(), 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    try {
      wanted.append(keys[i]);
      usable[i] = !keys[i].is_null();
    } catch (const std::invalid_argument&) {
      wanted.append_null();
    } catch (const std::overflow_error&) {
      wanted.append_null();
    }
  }
  // The key column is the build side, so ids.probe[i] is the id of the table rows equal to key i.
  const auto ids = table_internal::encode_probe({key}, {wanted.finish()});
  const auto first = table_internal::first_rows(ids.build);
  std::vector<std::int64_t> rows(keys.size(), -1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // When the table holds a key more than once, the first row with it is used. An unmatched key
    // keeps -1, the row index join also passes to take for a missing partner.
    if (usable[i] && ids.probe[i] != table_internal::kNoMatch) rows[i] = first[ids.probe[i]];
  }

  // The asked-for columns the table has, each once, gathered in key order.
  std::vector<std::string> present;
  for (const auto& c : columns) {
    if (has_column(c) && std::find(present.begin(), present.end(), c) == present.end()) {
      present.push_back(c);
    }
  }
  // Only columns the table has go through to_matrix, so a name it lacks cannot throw there; `part`
  // has one row per key.
  const Float64Matrix part = select(present).take(rows).to_matrix(present);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The matrix starts as all NaN, and columns the table lacks stay that way. For example, with
  // columns ["a","z","a"] and no z, present is ["a"]: output columns 0 and 2 copy part column 0,
  // and column 1 stays NaN.
  Float64Matrix m(keys.size(), columns.size(),
                  std::vector<double>(keys.size() * columns.size(), kNaN));
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const auto it = std::find(present.begin(), present.end(), columns[j]);
    if (it == present.end()) continue;
    const auto p = static_cast<std::size_t>(it - present.begin());
    for (std::size_t i = 0; i < keys.size(); ++i) m.at(i, j) = part.at(i, p);
  }
  return m;
}

Table Table::from_matrix(const Float64Matrix& matrix, const std::vector<std::string>& names) {
  // The names must match the columns, and the values must fill rows * cols exactly, before any
  // indexing.
  if (names.size() != matrix.cols) {
    throw std::invalid_argument("matrix has " + std::to_string(matrix.cols) + " columns, " +
                                std::to_string(names.size()) + " names given");
  }
  if (matrix.values.size() != matrix.rows * matrix.cols) {
    throw std::invalid_argument("matrix holds " + std::to_string(matrix.values.size()) +
                                " values for " + std::to_string(matrix.rows) + " x " +
                                std::to_string(matrix.cols));
  }
  std::vector<Column> cols;
  cols.reserve(matrix.cols);
  for (std::size_t j = 0; j < matrix.cols; ++j) {
    std::vector<double> v(matrix.rows);
    // Column j gathers every cols-th value, starting at index j.
    for (std::size_t i = 0; i < matrix.rows; ++i) v[i] = matrix.values[i * matrix.cols + j];
    cols.push_back(make_column(std::move(v)));
  }
  return Table(names, std::move(cols));
}

}  // namespace vesmer
