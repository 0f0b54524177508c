// Group-by, unique and partitioning over dense key ids (internal/keys.hpp): groups come out in
// the order in which their first row appears.
#include <cmath>

#include "table/internal/aggregate.hpp"
#include "table/internal/keys.hpp"
#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

// Gathers the named key columns in the caller's order for encode_keys.
std::vector<Column> key_columns(const Table& t, const std::vector<std::string>& names) {
  std::vector<Column> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(t.column(n));
  return out;
}

}  // namespace

Column Column::unique() const {
  const auto keys = table_internal::encode_keys({*this});
  // When the distinct count equals the row count every row is distinct, so the column is returned
  // without a take.
  if (static_cast<std::int64_t>(keys.count) == length_) return *this;
  return take(table_internal::first_rows(keys));
}

Table Table::unique(const std::vector<std::string>& subset) const {
  // An empty subset makes every column part of the key.
  const auto keys =
      table_internal::encode_keys(subset.empty() ? columns_ : key_columns(*this, subset));
  if (static_cast<std::int64_t>(keys.count) == num_rows_) return *this;
  return take(table_internal::first_rows(keys));
}

Table Table::group_by(const std::vector<std::string>& keys,
                      const std::vector<Aggregation>& aggregations) const {
  if (keys.empty()) throw std::invalid_argument("group_by needs at least one key column");
  const auto ids = table_internal::encode_keys(key_columns(*this, keys));
  // The first row of each group gives the key values, in group-id order, which is the same order
  // as the aggregated columns.
  const Table head = select(keys).take(table_internal::first_rows(ids));
  std::vector<std::string> names = head.column_names();
  std::vector<Column> cols = head.columns();
  for (const auto& a : aggregations) {
    // An empty column name passes a null source to aggregate, which the aggregate header allows
    // only for a row count.
    const Column* src = a.column.empty() ? nullptr : &column(a.column);
    names.push_back(a.output_name());
    cols.push_back(table_internal::aggregate(src, a.kind, ids));
  }
  return Table(std::move(names), std::move(cols));
}

std::vector<Table> Table::partition_by(const std::vector<std::string>& keys) const {
  if (keys.empty()) throw std::invalid_argument("partition_by needs at least one key column");
  const auto ids = table_internal::encode_keys(key_columns(*this, keys));
  const auto groups = table_internal::group_rows(ids);
  std::vector<Table> out;
  out.reserve(ids.count);
  for (std::uint32_t g = 0; g < ids.count; ++g) {
    // Group g's rows are rows[starts[g], starts[g+1]), so starts has one more entry than there are
    // groups.
    const auto b = static_cast<std::size_t>(groups.starts[g]);
    const auto e = static_cast<std::size_t>(groups.starts[g + 1]);
    out.push_back(take(std::span<const std::int64_t>(groups.rows.data() + b, e - b)));
  }
  return out;
}

Table Table::forward_fill(const std::vector<std::string>& columns,
                          const std::vector<std::string>& by) const {
  table_internal::KeyIds ids;
  if (!by.empty()) ids = table_internal::encode_keys(key_columns(*this, by));
  Table out = *this;
  // An empty column list fills every column.
  const std::vector<std::string>& targets = columns.empty() ? names_ : columns;
  for (const auto& name : targets) {
    const auto i = column_index(name);
    if (!i) throw std::out_of_range("column not found: " + name);
    const Column& c = columns_[*i];
    // A column with no nulls or with only nulls has nothing to fill from, so it is left as it is.
    if (c.null_count() == 0 || c.null_count() == c.size()) continue;
    // Each slot holds the last valid row seen for that group, starting at -1; without by, all rows
    // share one slot.
    std::vector<std::int64_t> last(by.empty() ? 1 : ids.count, -1);
    std::vector<std::int64_t> source(static_cast<std::size_t>(num_rows_));
    for (std::int64_t r = 0; r < num_rows_; ++r) {
      const std::size_t g = by.empty() ? 0 : ids.ids[static_cast<std::size_t>(r)];
      if (c.is_valid(r)) last[g] = r;
      // Example without by: values [null, 5, null] give source [-1, 1, 1]; a null before any valid
      // row in its group gets -1.
      source[static_cast<std::size_t>(r)] = c.is_valid(r) ? r : last[g];
    }
    // Only this column is replaced in the copy; the other columns are kept as they are.
    out.columns_[*i] = c.take(source);
  }
  return out;
}

}  // namespace vesmer
