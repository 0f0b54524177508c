// Pivot: index groups become rows, distinct values of the key column become columns.
#include "table/internal/aggregate.hpp"
#include "table/internal/keys.hpp"
#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

std::string column_name_of(const Column& keys, std::int64_t row) {
  if (keys.is_null(row)) return "null";
  return to_string(keys.value(row));
}

}  // namespace

// Dense row ids from the index tuples and dense key ids from the key column give an nrow×nkey
// grid, filled with one source position per cell, and each output column is a take of one grid
// column. A cell that no source row reaches keeps -1 and is passed to take as -1.
Table Table::pivot(const std::vector<std::string>& index, const std::string& columns,
                   const std::string& values, std::optional<AggKind> aggregate) const {
  // With no index columns there would be no grouping to form output rows, so this is rejected
  // before any column lookup.
  if (index.empty()) throw std::invalid_argument("pivot needs at least one index column");
  std::vector<Column> index_cols;
  for (const auto& n : index) index_cols.push_back(column(n));
  const Column& key_col = column(columns);
  const Column& value_col = column(values);

  // The grid indexing below relies on every rows.ids entry being below rows.count and every
  // keys.ids entry being below keys.count.
  const auto rows = table_internal::encode_keys(index_cols);
  const auto keys = table_internal::encode_keys({key_col});
  const auto key_first = table_internal::first_rows(keys);
  const std::size_t nrow = rows.count;
  const std::size_t nkey = keys.count;

  // cell[r * nkey + k]: the source row (no aggregate) or the aggregated entry holding the cell.
  std::vector<std::int64_t> cell(nrow * nkey, -1);
  Column cell_values = value_col;
  if (!aggregate) {
    for (std::size_t i = 0; i < rows.ids.size(); ++i) {
      // Row-major cell number: with nkey = 3, row id 1 and key id 2 land in slot 1 * 3 + 2 = 5.
      auto& slot = cell[std::size_t{rows.ids[i]} * nkey + keys.ids[i]];
      // Without an aggregate, a second source row reaching a filled cell is an error that names
      // the index values and the key value of that row.
      if (slot >= 0) {
        std::string where;
        for (std::size_t c = 0; c < index.size(); ++c) {
          where += (c ? ", " : "") + index[c] + "=" +
                   repr(index_cols[c].value(static_cast<std::int64_t>(i)));
        }
        throw std::invalid_argument("pivot found more than one value for " + where + " and " +
                                    columns + "=" +
                                    repr(key_col.value(static_cast<std::int64_t>(i))) +
                                    "; pass an aggregate to combine them");
      }
      slot = static_cast<std::int64_t>(i);
    }
  } else {
    // Aggregate over (row, key) pairs, then place each pair's result in its cell.
    table_internal::KeyIds pairs;
    // One pair number per source row, as aggregate expects one group id per input row.
    pairs.ids.resize(rows.ids.size());
    std::vector<std::int64_t> pair_of_cell(nrow * nkey, -1);
    for (std::size_t i = 0; i < rows.ids.size(); ++i) {
      auto& p = pair_of_cell[std::size_t{rows.ids[i]} * nkey + keys.ids[i]];
      // Pair numbers are handed out in order of first appearance, so source rows reaching cells 5,
      // 2, 5 get pairs 0, 1, 0 and pairs.count ends at 2.
      if (p < 0) p = pairs.count++;
      pairs.ids[i] = static_cast<std::uint32_t>(p);
    }
    // cell_values then holds one entry per pair, which is why the grid can switch to holding pair
    // numbers instead of source rows.
    cell_values = table_internal::aggregate(&value_col, *aggregate, pairs);
    cell = std::move(pair_of_cell);
  }

  // Taking the index columns at first_rows(rows) gives one output row per index group, using that
  // group's first source row.
  const Table head = select(index).take(table_internal::first_rows(rows));
  std::vector<std::string> names = head.column_names();
  std::vector<Column> cols = head.columns();
  std::vector<std::int64_t> pick(nrow);
  for (std::size_t k = 0; k < nkey; ++k) {
    for (std::size_t r = 0; r < nrow; ++r) pick[r] = cell[r * nkey + k];
    // The header comes from the row where key k was first seen; a null key is named "null".
    names.push_back(column_name_of(key_col, key_first[k]));
    cols.push_back(cell_values.take(pick));
  }
  return Table(std::move(names), std::move(cols));
}

}  // namespace vesmer
