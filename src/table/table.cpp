/*
 * A table is held as parallel names_ and columns_ with a cached num_rows_. The main constructor
 * requires one name per column, no repeated name and equal column lengths. Operations either start
 * from a copy of the table and replace columns in place, or build new name and column vectors and
 * pass them back through that constructor so they are checked again. A table with no columns has
 * zero rows. Rows handed out by row, to_rows and for_each_row carry a RowLayout built from names_,
 * and to_rows shares one layout across all its rows.
 */
#include "vesmer/table/table.hpp"

#include <ostream>
#include <unordered_set>

namespace vesmer {

// Names {"a", "a"} throw as a duplicate. Columns of 3 and 4 rows throw, naming the second column,
// because the expected count comes from the first column.
Table::Table(std::vector<std::string> names, std::vector<Column> columns)
    : names_(std::move(names)), columns_(std::move(columns)) {
  if (names_.size() != columns_.size()) {
    throw std::invalid_argument(
        "table needs one name per column: " + std::to_string(names_.size()) + " names, " +
        std::to_string(columns_.size()) + " columns");
  }
  // The views point into names_, which is not modified while the set is in use.
  std::unordered_set<std::string_view> seen;
  for (const auto& n : names_) {
    if (!seen.insert(n).second) throw std::invalid_argument("duplicate column name: " + n);
  }
  num_rows_ = columns_.empty() ? 0 : columns_.front().size();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].size() != num_rows_) {
      throw std::invalid_argument("column " + names_[i] + " has " +
                                  std::to_string(columns_[i].size()) + " rows, expected " +
                                  std::to_string(num_rows_));
    }
  }
}

// The new table is built by the checked constructor and assigned, so the pairs go through the same
// checks.
Table::Table(std::initializer_list<std::pair<std::string, Column>> columns) {
  std::vector<std::string> names;
  std::vector<Column> cols;
  for (const auto& [n, c] : columns) {
    names.push_back(n);
    cols.push_back(c);
  }
  *this = Table(std::move(names), std::move(cols));
}

Table Table::empty(const Schema& schema) {
  std::vector<Column> cols;
  // Each field becomes a zero-length null column of the field's type.
  for (const auto& f : schema) cols.push_back(Column::nulls(f.type, 0));
  return Table(schema.names(), std::move(cols));
}

Schema Table::schema() const {
  std::vector<Field> fields;
  fields.reserve(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i)
    fields.push_back({names_[i], columns_[i].type()});
  return Schema(std::move(fields));
}

// The scan returns the first matching position; the constructor keeps names unique, so there is at
// most one match.
std::optional<std::size_t> Table::column_index(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
  }
  return std::nullopt;
}

const Column& Table::column(std::string_view name) const {
  if (auto i = column_index(name)) return columns_[*i];
  throw std::out_of_range("column not found: " + std::string(name));
}

const Column& Table::column(std::size_t i) const {
  if (i >= columns_.size()) {
    throw std::out_of_range("column index " + std::to_string(i) + " out of range for a table of " +
                            std::to_string(columns_.size()) + " columns");
  }
  return columns_[i];
}

namespace {

Row row_of(const std::shared_ptr<const RowLayout>& layout, const std::vector<Column>& columns,
           std::int64_t i) {
  std::vector<Value> values;
  values.reserve(columns.size());
  for (const Column& c : columns) values.push_back(c.value(i));
  return Row(layout, std::move(values));
}

}  // namespace

Row Table::row(std::int64_t i) const {
  if (i < 0 || i >= num_rows_) {
    throw std::out_of_range("row " + std::to_string(i) + " out of range for a table of " +
                            std::to_string(num_rows_) + " rows");
  }
  // Each call makes a new layout, so single rows fetched this way do not share one.
  return row_of(std::make_shared<const RowLayout>(names_), columns_, i);
}

Rows Table::to_rows() const {
  Rows rows;
  rows.reserve(static_cast<std::size_t>(num_rows_));
  // The rows share one set of names.
  const auto layout = std::make_shared<const RowLayout>(names_);
  for (std::int64_t i = 0; i < num_rows_; ++i) rows.push_back(row_of(layout, columns_, i));
  return rows;
}

void Table::for_each_row(const std::function<void(const Row&)>& each) const {
  if (num_rows_ == 0) return;
  // Row 0 is built once. For each later row the values are assigned through the row's iteration,
  // and the callback is handed the same Row object every time.
  Row row = row_of(std::make_shared<const RowLayout>(names_), columns_, 0);
  for (std::int64_t i = 0;;) {
    each(row);
    // The loop returns right after the last callback, so no value is ever read at num_rows_.
    if (++i == num_rows_) return;
    std::size_t c = 0;
    for (auto [name, value] : row) value = columns_[c++].value(i);
  }
}

Table Table::select(const std::vector<std::string>& names) const {
  std::vector<Column> cols;
  cols.reserve(names.size());
  for (const auto& n : names) cols.push_back(column(n));
  // Output columns follow the requested order. A name asked for twice throws as a duplicate in the
  // constructor, and an unknown name throws in column.
  Table out(names, std::move(cols));
  if (out.columns_.empty()) out.num_rows_ = 0;
  return out;
}

Table Table::drop(const std::vector<std::string>& names, bool strict) const {
  std::unordered_set<std::string_view> gone;
  for (const auto& n : names) {
    // Without strict, names missing from the table are ignored.
    if (strict && !has_column(n)) throw std::out_of_range("column not found: " + n);
    gone.insert(n);
  }
  std::vector<std::string> keep_names;
  std::vector<Column> keep;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (gone.count(names_[i])) continue;
    keep_names.push_back(names_[i]);
    keep.push_back(columns_[i]);
  }
  return Table(std::move(keep_names), std::move(keep));
}

Table Table::rename(const std::vector<std::pair<std::string, std::string>>& mapping) const {
  std::vector<std::string> names = names_;
  for (const auto& [from, to] : mapping) {
    // Lookups use the original names_, not the names already renamed. For {a, b}, the mapping a→b
    // then b→c yields {b, b} and then {b, c}.
    const auto i = column_index(from);
    if (!i) throw std::out_of_range("column not found: " + from);
    names[*i] = to;
  }
  // A rename that leaves two columns with one name throws in the constructor.
  return Table(std::move(names), columns_);
}

Table Table::with_column(std::string name, Column column) const {
  // A table with no columns accepts a column of any length, and its row count is taken from that
  // column.
  if (!columns_.empty() && column.size() != num_rows_) {
    throw std::invalid_argument("column " + name + " has " + std::to_string(column.size()) +
                                " rows, the table " + std::to_string(num_rows_));
  }
  Table out = *this;
  if (auto i = column_index(name)) {
    out.columns_[*i] = std::move(column);
  } else {
    out.names_.push_back(std::move(name));
    out.columns_.push_back(std::move(column));
  }
  out.num_rows_ = out.columns_.front().size();
  return out;
}

Table Table::cast(const std::vector<std::pair<std::string, DataType>>& casts) const {
  Table out = *this;
  for (const auto& [name, type] : casts) {
    const auto i = column_index(name);
    if (!i) throw std::out_of_range("column not found: " + name);
    try {
      // Each cast starts from the original column, so when one name is listed twice only the last
      // cast takes effect.
      out.columns_[*i] = columns_[*i].cast(type);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("column " + name + ": " + e.what());
    }
  }
  return out;
}

Table Table::slice(std::int64_t offset, std::int64_t length) const {
  Table out = *this;
  for (auto& c : out.columns_) c = c.slice(offset, length);
  // The row count is whatever Column::slice returned, so a range past the end gives a shorter
  // table.
  if (!out.columns_.empty()) out.num_rows_ = out.columns_.front().size();
  return out;
}

Table Table::tail(std::int64_t n) const {
  // Out-of-range counts are clamped: -1 gives an empty table and a count above num_rows_ gives all
  // rows.
  n = std::clamp<std::int64_t>(n, 0, num_rows_);
  return slice(num_rows_ - n, n);
}

Table Table::take(std::span<const std::int64_t> indices) const {
  Table out = *this;
  for (auto& c : out.columns_) c = c.take(indices);
  // A table with no columns keeps its row count of zero.
  if (!out.columns_.empty()) out.num_rows_ = static_cast<std::int64_t>(indices.size());
  return out;
}

Table Table::filter(const Column& mask) const {
  if (mask.size() != num_rows_) {
    throw std::invalid_argument("filter mask has " + std::to_string(mask.size()) +
                                " rows, the table " + std::to_string(num_rows_));
  }
  // A null-typed mask is allowed and selects no rows.
  if (mask.type_id() != TypeId::kBool && mask.type_id() != TypeId::kNull) {
    throw std::invalid_argument("filter mask must be a bool column, not " +
                                vesmer::to_string(mask.type()));
  }
  std::vector<std::int64_t> picked;
  if (mask.type_id() == TypeId::kBool) {
    const auto m = mask.values<std::uint8_t>();
    for (std::int64_t i = 0; i < num_rows_; ++i) {
      // A row is picked only when its mask entry is true and not null.
      if (m[static_cast<std::size_t>(i)] && mask.is_valid(i)) picked.push_back(i);
    }
  }
  // When every row passes, the table is returned as it is and take is skipped.
  if (static_cast<std::int64_t>(picked.size()) == num_rows_) return *this;
  return take(picked);
}

Table Table::drop_nulls(const std::vector<std::string>& subset) const {
  std::vector<const Column*> cols;
  // An empty subset means every column is checked.
  if (subset.empty()) {
    for (const auto& c : columns_) cols.push_back(&c);
  } else {
    for (const auto& n : subset) cols.push_back(&column(n));
  }
  std::vector<std::int64_t> picked;
  picked.reserve(static_cast<std::size_t>(num_rows_));
  for (std::int64_t i = 0; i < num_rows_; ++i) {
    bool keep = true;
    // A row is kept only when it is non-null in every chosen column.
    for (const Column* c : cols) keep = keep && c->is_valid(i);
    if (keep) picked.push_back(i);
  }
  if (static_cast<std::int64_t>(picked.size()) == num_rows_) return *this;
  return take(picked);
}

bool Table::equals(const Table& other) const {
  // Equal name lists also mean equal column counts, so the loop below can index other.columns_ by
  // the same position.
  if (names_ != other.names_ || num_rows_ != other.num_rows_) return false;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].equals(other.columns_[i])) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const Table& table) { return os << table.to_string(); }

}  // namespace vesmer
