// Tables from rows of Values: type inference over all rows, then one builder per column.
#include <unordered_map>

#include "vesmer/table/builder.hpp"
#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

// What one column's non-null values were, gathered over all rows before any type is chosen.
struct Kinds {
  bool boolean = false;
  bool integer = false;
  bool floating = false;
  bool decimal = false;
  bool text = false;
  bool bytes = false;
  bool date = false;
  bool zoned = false;
  bool wall_clock = false;
  // The largest decimal scale seen, so that every decimal value fits the resolved type.
  std::int32_t scale = 0;
  std::string zone;  // the first zone seen

  // Nulls add nothing, so an all-null column resolves to the null type. Each other value sets the
  // one flag for its kind, and values of kinds not listed here set none.
  void add(const Value& v) {
    if (v.is_null()) return;
    if (v.is<bool>())
      boolean = true;
    else if (v.is<std::int64_t>())
      integer = true;
    else if (v.is<double>())
      floating = true;
    else if (const auto* d = v.get_if<Decimal>()) {
      decimal = true;
      scale = std::max(scale, d->scale);
    } else if (v.is<std::string>())
      text = true;
    else if (v.is<Bytes>())
      bytes = true;
    else if (v.is<Date>())
      date = true;
    else if (const auto* t = v.get_if<DateTime>()) {
      // Only the first zone is kept, so later datetimes in other zones do not change the resolved
      // type.
      if (t->has_zone()) {
        if (!zoned) zone = t->zone;
        zoned = true;
      } else {
        wall_clock = true;
      }
    }
  }

  // No kinds gives the null type and a single kind gives its own type. int64 mixed with float64 or
  // decimal widens, and float64 wins over decimal because it is tested first. Every other mix
  // throws, listing all the kinds seen.
  DataType resolve(const std::string& column) const {
    std::vector<std::string> seen;
    if (boolean) seen.push_back("bool");
    if (integer) seen.push_back("int64");
    if (floating) seen.push_back("float64");
    if (decimal) seen.push_back("decimal");
    if (text) seen.push_back("text");
    if (bytes) seen.push_back("bytes");
    if (date) seen.push_back("date");
    if (zoned) seen.push_back("zoned datetime");
    if (wall_clock) seen.push_back("datetime");
    if (seen.empty()) return DataType::null();
    if (seen.size() == 1) {
      if (boolean) return DataType::boolean();
      if (integer) return DataType::int64();
      if (floating) return DataType::float64();
      if (decimal) return DataType::decimal(38, scale);
      if (text) return DataType::text();
      if (bytes) return DataType::binary();
      if (date) return DataType::date();
      return DataType::datetime(zoned ? zone : std::string());
    }
    const bool numbers_only = !boolean && !text && !bytes && !date && !zoned && !wall_clock;
    // For example, int64 values mixed with decimals of scale 2 resolve to decimal(38, 2).
    if (numbers_only && floating) return DataType::float64();
    if (numbers_only && decimal) return DataType::decimal(38, scale);
    std::string mix;
    for (std::size_t i = 0; i < seen.size(); ++i) mix += (i ? " and " : "") + seen[i];
    throw std::invalid_argument("column " + column + " mixes " + mix + " values");
  }
};

// Schema columns come first in schema order and keep their schema types. Keys not in the schema
// follow in order of first appearance across the rows, and their types are inferred.
Table build(const Rows& rows, const Schema* schema) {
  std::vector<std::string> names;
  std::unordered_map<std::string_view, std::size_t> index;
  if (schema) {
    for (const auto& f : *schema) {
      index.emplace(f.name, names.size());
      names.push_back(f.name);
    }
  }
  const std::size_t given = names.size();
  for (const auto& r : rows) {
    for (const auto& [name, v] : r) {
      // emplace succeeds only for a name not seen yet, so each name gets a single column.
      if (index.emplace(name, names.size()).second) names.push_back(name);
    }
  }
  // Keys into `index` must outlive the map: re-point them at the stable `names` strings.
  index.clear();
  for (std::size_t i = 0; i < names.size(); ++i) index.emplace(names[i], i);

  // Rows usually repeat one key order, so the column of a row's j-th entry is first guessed from
  // the row before and looked up only when the guess is wrong.
  std::vector<std::size_t> guess;
  // guess[j] caches the column of position j, so rows that repeat a key order avoid the hash
  // lookup.
  auto column_of = [&](std::size_t j, const std::string& name) {
    if (j < guess.size() && names[guess[j]] == name) return guess[j];
    const std::size_t c = index.at(name);
    if (j >= guess.size()) guess.resize(j + 1);
    guess[j] = c;
    return c;
  };
  // Rows built on one layout (a result set's, a table's) have their columns mapped once.
  const RowLayout* mapped = nullptr;
  std::vector<std::size_t> map;  // position in the row -> column
  // The returned map is rebuilt whenever a row has a different layout, so each caller finishes
  // with it before asking for the next row. Rows from Table::to_rows share one layout and are
  // mapped once.
  auto columns_of = [&](const Row& r) -> const std::vector<std::size_t>& {
    if (mapped == nullptr || r.layout().get() != mapped) {
      map.clear();
      std::size_t j = 0;
      for (const auto& [name, v] : r) map.push_back(column_of(j++, name));
      mapped = r.layout().get();
    }
    return map;
  };
  std::vector<Kinds> kinds(names.size());
  for (const auto& r : rows) {
    const auto& at = columns_of(r);
    const auto& values = r.values();
    for (std::size_t j = 0; j < values.size(); ++j) {
      // Only inferred columns collect kinds; schema columns keep their declared type.
      if (at[j] >= given) kinds[at[j]].add(values[j]);
    }
  }
  std::vector<ColumnBuilder> builders;
  builders.reserve(names.size());
  for (std::size_t c = 0; c < names.size(); ++c) {
    builders.emplace_back(c < given ? (*schema)[c].type : kinds[c].resolve(names[c]));
    builders.back().reserve(static_cast<std::int64_t>(rows.size()));
  }
  std::vector<const Value*> slots(names.size());
  for (const auto& r : rows) {
    // Clearing the slots makes a key that a row lacks become a null in that column.
    std::fill(slots.begin(), slots.end(), nullptr);
    const auto& at = columns_of(r);
    const auto& values = r.values();
    for (std::size_t j = 0; j < values.size(); ++j) slots[at[j]] = &values[j];
    for (std::size_t c = 0; c < names.size(); ++c) {
      if (!slots[c]) {
        builders[c].append_null();
        continue;
      }
      try {
        builders[c].append(*slots[c]);
      } catch (const std::invalid_argument& e) {
        // The builder's message gets the column name added, so the failing column can be
        // identified.
        throw std::invalid_argument("column " + names[c] + ": " + e.what());
      }
    }
  }
  std::vector<Column> columns;
  columns.reserve(names.size());
  for (auto& b : builders) columns.push_back(b.finish());
  return Table(std::move(names), std::move(columns));
}

}  // namespace

Table Table::from_rows(const Rows& rows) { return build(rows, nullptr); }

Table Table::from_rows(const Rows& rows, const Schema& schema) { return build(rows, &schema); }

// The column type is inferred from the single value, so a null value gives a null-typed column.
Column repeat(const Value& value, std::int64_t length) {
  Kinds k;
  k.add(value);
  ColumnBuilder b(k.resolve("value"));
  b.reserve(length);
  for (std::int64_t i = 0; i < length; ++i) b.append(value);
  return b.finish();
}

}  // namespace vesmer
