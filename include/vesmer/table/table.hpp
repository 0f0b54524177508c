// `Table`: named columns of equal length, the value every data operation of the library returns.
//
// A table is immutable and cheap to copy: it holds column handles that share their buffers, so
// select, drop, rename, slice and horizontal concatenation copy no data. Operations return new
// tables. A table without columns (default-constructed) differs from a table with columns and no
// rows (`Table::empty(schema)`). Any thread may read a table; none can change it.
//
// Errors: unknown column names throw std::out_of_range naming the column; malformed arguments
// (duplicate names, length or type mismatches) throw std::invalid_argument.
//
// Example:
//   Table t = Table::from_rows(rows);
//   Table top = t.filter(t.column("volume").is_not_null())
//                .sort({{"trade_time"}, {"close", SortOrder::kDescending}})
//                .select({"instrument_id", "close"});
//   std::cout << top;  // a grid with shape, names, types and head/tail rows
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesmer/sql/value.hpp"
#include "vesmer/table/aggregate.hpp"
#include "vesmer/table/column.hpp"
#include "vesmer/table/matrix.hpp"
#include "vesmer/table/types.hpp"

namespace vesmer {

enum class SortOrder { kAscending, kDescending };
enum class NullOrder { kFirst, kLast };

struct SortKey {
  std::string column;
  SortOrder order = SortOrder::kAscending;
  NullOrder nulls = NullOrder::kFirst;
};

enum class JoinHow { kInner, kLeft, kFull };
enum class ConcatHow { kVertical, kDiagonal, kHorizontal };

class Table {
 public:
  // A table without columns.
  Table() = default;
  // Throws std::invalid_argument when names repeat, counts differ or lengths differ.
  Table(std::vector<std::string> names, std::vector<Column> columns);
  Table(std::initializer_list<std::pair<std::string, Column>> columns);

  // Columns of the schema's names and types, no rows.
  static Table empty(const Schema& schema);
  // One row per Row. Columns in order of first appearance over all rows; a missing key is null.
  // Each column's type is inferred over all its non-null values: int64 with float64 gives float64,
  // decimals take the largest scale, only nulls gives the null type; other mixtures throw
  // std::invalid_argument naming the column. Zoned date-times keep the first zone seen.
  static Table from_rows(const Rows& rows);
  // The same with the types given: listed columns come first in schema order and take its types,
  // other keys follow as inferred.
  static Table from_rows(const Rows& rows, const Schema& schema);
  // Columns named `names` from a row-major matrix.
  static Table from_matrix(const Float64Matrix& matrix, const std::vector<std::string>& names);

  // ---- shape and access
  std::int64_t num_rows() const noexcept { return num_rows_; }
  std::size_t num_columns() const noexcept { return columns_.size(); }
  bool empty() const noexcept { return num_rows_ == 0; }
  const std::vector<std::string>& column_names() const noexcept { return names_; }
  const std::vector<Column>& columns() const noexcept { return columns_; }
  Schema schema() const;
  bool has_column(std::string_view name) const { return column_index(name).has_value(); }
  std::optional<std::size_t> column_index(std::string_view name) const;
  const Column& column(std::string_view name) const;  // std::out_of_range when absent
  const Column& column(std::size_t i) const;          // std::out_of_range past the end
  Row row(std::int64_t i) const;
  Rows to_rows() const;
  // Calls `each` with every row in order, without holding them all: one row object, sharing its
  // names, is refilled for each row, so `each` must copy what it keeps past its call.
  void for_each_row(const std::function<void(const Row&)>& each) const;
  // Row-major float64 matrix of `columns` (all columns when empty); nulls become NaN. Columns
  // must be numeric or bool (std::invalid_argument otherwise).
  Float64Matrix to_matrix(const std::vector<std::string>& columns = {}) const;
  // A float64 matrix filled from this table by key: row i belongs to keys[i], column j to
  // columns[j], and cell (i, j) is column j of the first row whose `key_column` equals keys[i].
  // The cell is NaN when no row has that key (a null key matches nothing), the table has no
  // column of that name, or the value is null; rows for other keys are ignored.
  Float64Matrix to_matrix(const std::string& key_column, const std::vector<Value>& keys,
                          const std::vector<std::string>& columns) const;

  // ---- columns
  Table select(const std::vector<std::string>& names) const;
  // Throws for an absent name unless `strict` is false.
  Table drop(const std::vector<std::string>& names, bool strict = true) const;
  Table rename(const std::vector<std::pair<std::string, std::string>>& mapping) const;
  // Replaces the column of that name in place, or appends it; its length must match (any length
  // for a table without columns).
  Table with_column(std::string name, Column column) const;
  Table cast(const std::vector<std::pair<std::string, DataType>>& casts) const;

  // ---- rows
  Table slice(std::int64_t offset, std::int64_t length) const;
  Table head(std::int64_t n = 5) const { return slice(0, n); }
  Table tail(std::int64_t n = 5) const;
  Table take(std::span<const std::int64_t> indices) const;
  Table filter(const Column& mask) const;
  // Rows without a null in `subset` (all columns when empty).
  Table drop_nulls(const std::vector<std::string>& subset = {}) const;
  // Stable: rows equal in every key keep their order.
  Table sort(const std::vector<SortKey>& keys) const;
  Table sort(const std::string& column, SortOrder order = SortOrder::kAscending) const {
    return sort(std::vector<SortKey>{{column, order}});
  }
  // The first row of each distinct combination of `subset` (all columns when empty), in order.
  Table unique(const std::vector<std::string>& subset = {}) const;

  // ---- combining
  // Joins on equal values of the `on` columns: null keys match nothing, NaN matches NaN, key
  // types are reconciled by common_type (std::invalid_argument when there is none). Output: the
  // left columns, then the right non-key columns, a name that clashes taking `suffix`. Rows in
  // left order, each left row once per matching right row in right order; a full join then
  // appends the unmatched right rows, its key columns taking the value from whichever side has
  // one.
  Table join(const Table& right, const std::vector<std::string>& on, JoinHow how = JoinHow::kInner,
             const std::string& suffix = "_right") const;
  // One row per distinct `index` combination (first-seen order), then one column per distinct
  // value of `columns` (first-seen order, named by the value's text), holding `values`. Two rows
  // for one cell throw std::invalid_argument unless `aggregate` is given; a missing cell is null.
  Table pivot(const std::vector<std::string>& index, const std::string& columns,
              const std::string& values, std::optional<AggKind> aggregate = std::nullopt) const;
  // One row per distinct `keys` combination in first-seen order: the keys, then each aggregation.
  Table group_by(const std::vector<std::string>& keys,
                 const std::vector<Aggregation>& aggregations) const;
  // The rows of each distinct `keys` combination as one table, groups in first-seen order.
  std::vector<Table> partition_by(const std::vector<std::string>& keys) const;
  // Each null cell of `columns` (all when empty) takes the last non-null value above it; with
  // `by`, only within rows of the same `by` values.
  Table forward_fill(const std::vector<std::string>& columns = {},
                     const std::vector<std::string>& by = {}) const;

  // Same names, types and values (null equals null, NaN equals NaN).
  bool equals(const Table& other) const;
  friend bool operator==(const Table& a, const Table& b) { return a.equals(b); }

  // A grid like data-frame libraries print: shape, names, types, rows; a table longer than
  // `max_rows` shows its first and last rows around a "…" line, one wider than `max_columns` its
  // first and last columns around a "…" column.
  std::string to_string(std::int64_t max_rows = 10, std::size_t max_columns = 8) const;

 private:
  std::vector<std::string> names_;
  std::vector<Column> columns_;
  std::int64_t num_rows_ = 0;
};

// Concatenation of tables.
//   vertical: every table has the same names and types in the same order; rows stacked. A column
//     of the null type (only nulls) takes the type of the others. Throws std::invalid_argument
//     naming the first difference; nothing is returned in part.
//   diagonal: columns are the union in first-seen order; a column missing from a table is null in
//     its rows; types of a shared column are reconciled by common_type (std::invalid_argument
//     when there is none).
//   horizontal: columns side by side; equal row counts and distinct names are required.
// Tables without columns are skipped.
Table concat(const std::vector<Table>& tables, ConcatHow how = ConcatHow::kVertical);

std::ostream& operator<<(std::ostream& os, const Table& table);

}  // namespace vesmer
