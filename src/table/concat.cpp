// Vertical, diagonal and horizontal concatenation.
#include <unordered_map>

#include "vesmer/table/table.hpp"
#include "vesmer/util/text.hpp"

namespace vesmer {
namespace {

// Same names in the same order and the same types; a column of the null type (nothing but
// nulls, so nothing to convert) takes the type of the others.
Table vertical(const std::vector<const Table*>& tables) {
  // The first table fixes the column names and order and supplies the starting types.
  const Table& first = *tables.front();
  std::vector<DataType> types;
  for (const auto& c : first.columns()) types.push_back(c.type());
  for (std::size_t t = 1; t < tables.size(); ++t) {
    const Table& other = *tables[t];
    // Names are compared as ordered lists, so the same columns in a different order still throw.
    if (other.column_names() != first.column_names()) {
      throw std::invalid_argument(
          "cannot stack tables with different columns: " + util::py_list(first.column_names()) +
          " and " + util::py_list(other.column_names()));
    }
    for (std::size_t c = 0; c < first.num_columns(); ++c) {
      const DataType& type = other.column(c).type();
      // A null-typed column in a later table is skipped. A null-typed starting column adopts the
      // first other type it meets. Example: null, int64, then float64 sets int64 at the second
      // table and throws at the third.
      if (type == types[c] || type.id == TypeId::kNull) continue;
      if (types[c].id == TypeId::kNull) {
        types[c] = type;
        continue;
      }
      throw std::invalid_argument("cannot stack column " + first.column_names()[c] + " of type " +
                                  to_string(types[c]) + " and " + to_string(type));
    }
  }
  std::vector<Column> cols;
  for (std::size_t c = 0; c < first.num_columns(); ++c) {
    std::vector<Column> parts;
    // Every part is cast to the settled type, which is how null-typed parts take on the others'
    // type.
    for (const Table* t : tables) parts.push_back(t->column(c).cast(types[c]));
    cols.push_back(concat_columns(parts));
  }
  return Table(first.column_names(), std::move(cols));
}

Table diagonal(const std::vector<const Table*>& tables) {
  std::vector<std::string> names;
  std::vector<DataType> types;
  std::unordered_map<std::string, std::size_t> index;
  for (const Table* t : tables) {
    for (std::size_t c = 0; c < t->num_columns(); ++c) {
      const std::string& name = t->column_names()[c];
      const DataType& type = t->column(c).type();
      // emplace reports added = false for a repeated name and points at the name's first index, so
      // names keep first-seen order.
      auto [it, added] = index.emplace(name, names.size());
      if (added) {
        names.push_back(name);
        types.push_back(type);
        continue;
      }
      // No common type means the two tables' columns of this name cannot be merged, and that
      // throws.
      auto common = common_type(types[it->second], type);
      if (!common) {
        throw std::invalid_argument("cannot concatenate column " + name + " of types " +
                                    to_string(types[it->second]) + " and " + to_string(type));
      }
      types[it->second] = *common;
    }
  }
  std::vector<Column> cols;
  for (std::size_t c = 0; c < names.size(); ++c) {
    std::vector<Column> parts;
    for (const Table* t : tables) {
      if (auto i = t->column_index(names[c])) {
        parts.push_back(t->column(*i).cast(types[c]));
      } else {
        // A table without this column contributes nulls for each of its rows, so every output
        // column has the same total length.
        parts.push_back(Column::nulls(types[c], t->num_rows()));
      }
    }
    cols.push_back(concat_columns(parts));
  }
  return Table(std::move(names), std::move(cols));
}

Table horizontal(const std::vector<const Table*>& tables) {
  std::vector<std::string> names;
  std::vector<Column> cols;
  for (const Table* t : tables) {
    // Every table, the first included, is checked against the first table's row count.
    if (t->num_rows() != tables.front()->num_rows()) {
      throw std::invalid_argument("cannot put tables of " +
                                  std::to_string(tables.front()->num_rows()) + " and " +
                                  std::to_string(t->num_rows()) + " rows side by side");
    }
    names.insert(names.end(), t->column_names().begin(), t->column_names().end());
    cols.insert(cols.end(), t->columns().begin(), t->columns().end());
  }
  return Table(std::move(names), std::move(cols));  // throws on a repeated name
}

}  // namespace

Table concat(const std::vector<Table>& tables, ConcatHow how) {
  std::vector<const Table*> parts;
  for (const auto& t : tables) {
    // Tables with no columns are dropped before any check, so they never constrain names or row
    // counts.
    if (t.num_columns() > 0) parts.push_back(&t);
  }
  if (parts.empty()) return Table();
  // A single remaining table is returned as it is, with no checks for the chosen mode.
  if (parts.size() == 1) return *parts.front();
  switch (how) {
    case ConcatHow::kVertical:
      return vertical(parts);
    case ConcatHow::kDiagonal:
      return diagonal(parts);
    case ConcatHow::kHorizontal:
      return horizontal(parts);
  }
  // Reached only when how holds none of the three enumerators.
  return Table();
}

}  // namespace vesmer
