// ManagerSqlLite::batch_replace_update: read the stored rows of a batch's keys once, lay each
// record over its row in memory, write the merged rows back with multi-row INSERT OR REPLACE.
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "quex/node_sdk/values.hpp"
#include "vesmer/quex/node_sdk/store.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using utils::logger::logger;

// A date-time as stored by a literal, with its microseconds kept when it has any.
std::string datetime_text(const DateTime& t) {
  const LocalTime local = t.local();
  const auto whole = date::floor<std::chrono::seconds>(local);
  if (whole == local) return date::format("%F %T", whole);
  return date::format("%F %T", local);
}

// The value bound for `v`: what SQLite stores for its literal (a bool as 0/1, a date as text,
// a non-finite number as NULL, other kinds as their text).
Value bound(const Value& v) {
  struct Bind {
    Value operator()(Null) const { return {}; }
    Value operator()(bool b) const { return std::int64_t{b ? 1 : 0}; }
    Value operator()(std::int64_t i) const { return i; }
    Value operator()(double d) const { return std::isfinite(d) ? Value(d) : Value(); }
    Value operator()(const Decimal& d) const { return d.to_string(); }
    Value operator()(const std::string& s) const { return s; }
    Value operator()(const Bytes& b) const { return b.data; }
    Value operator()(Date d) const { return format_date(d); }
    Value operator()(const DateTime& t) const { return datetime_text(t); }
  };
  return std::visit(Bind{}, v.storage());
}

// The text of one key value, by which records meet their stored rows.
std::string key_text(const Value& v) {
  if (const auto* s = v.get_if<std::string>()) return *s;
  if (const auto* t = v.get_if<DateTime>()) return datetime_text(*t);
  if (const auto* d = v.get_if<Date>()) return format_date(*d);
  return to_string(v);
}

// Key values of `row` in the order of `keys`; nullopt when one is absent (null or missing).
std::optional<std::vector<Value>> key_values(const Row& row, const std::vector<std::string>& keys) {
  std::vector<Value> out;
  out.reserve(keys.size());
  for (const auto& k : keys) {
    const Value* v = row.find(k);
    if (v == nullptr || v->is_null()) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

std::string joined_key(const std::vector<Value>& values) {
  std::string out;
  for (const auto& v : values) {
    const std::string t = key_text(v);
    out += std::to_string(t.size());
    out += ':';
    out += t;
  }
  return out;
}

bool non_finite(const Value& v) {
  const auto* d = v.get_if<double>();
  return d != nullptr && !std::isfinite(*d);
}

}  // namespace

bool ManagerSqlLite::batch_replace_update(const std::string& table_name, const Rows& records,
                                          const std::vector<std::string>& keys,
                                          std::int64_t chunk_size) {
  if (records.empty()) return false;
  if (chunk_size < 1) {
    throw std::invalid_argument("batch_replace_update: chunk_size must be at least 1, got " +
                                std::to_string(chunk_size));
  }
  const sql::TableInfo table = _get_table(table_name);
  for (const auto& k : keys) {
    if (!table.has_column(k)) throw std::out_of_range(k);
  }
  const SysTime start = system_clock().now();
  const sql::Dialect& dialect = engine->dialect();
  const std::string table_sql = dialect.quote_table(table.name);

  // Key combinations without an absent value, each once.
  std::vector<std::vector<Value>> combos;
  {
    std::set<std::string> seen;
    for (const Row& r : records) {
      auto kv = key_values(r, keys);
      if (kv && seen.insert(joined_key(*kv)).second) combos.push_back(std::move(*kv));
    }
  }

  ConnectionScope conn = _get_connection();
  std::map<std::string, Row> stored;
  if (!combos.empty() && !keys.empty()) {
    // One read for the whole batch; SQLite takes a row value IN a list of row values. The list
    // is cut only where it would pass SQLite's limit on bound values.
    const std::size_t per_stmt = std::max<std::size_t>(1, 30000 / keys.size());
    std::string key_list;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i != 0) key_list += ", ";
      key_list += dialect.quote_name(keys[i]);
    }
    const std::string tuple =
        keys.size() == 1 ? "?"
                         : "(" + util::join(std::vector<std::string>(keys.size(), "?"), ", ") + ")";
    for (std::size_t begin = 0; begin < combos.size(); begin += per_stmt) {
      const std::size_t end = std::min(combos.size(), begin + per_stmt);
      sql::Statement stmt;
      stmt.sql = "SELECT * FROM " + table_sql + " WHERE (" + key_list + ") IN (";
      for (std::size_t i = begin; i < end; ++i) {
        if (i != begin) stmt.sql += ", ";
        stmt.sql += tuple;
        for (const auto& v : combos[i]) stmt.params.push_back(bound(v));
      }
      stmt.sql += ")";
      for (Row& row : conn->query(stmt).rows) {
        auto kv = key_values(row, keys);
        if (kv) stored[joined_key(*kv)] = std::move(row);
      }
    }
  }

  // Merge, in the order of the records.
  const auto columns = table.column_names();
  Rows merged;
  merged.reserve(records.size());
  for (const Row& r : records) {
    Row m;
    if (auto kv = key_values(r, keys)) {
      if (auto it = stored.find(joined_key(*kv)); it != stored.end()) m = it->second;
    }
    for (const auto& [name, value] : r) {
      if (table.has_column(name)) m[name] = value;
    }
    merged.push_back(std::move(m));
  }

  // Write.
  std::string head = "INSERT OR REPLACE INTO " + table_sql + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) head += ", ";
    head += dialect.quote_name(columns[i]);
  }
  head += ") VALUES ";
  const std::string row_sql =
      "(" + util::join(std::vector<std::string>(columns.size(), "?"), ", ") + ")";
  const auto size = static_cast<std::size_t>(chunk_size);
  std::int64_t statements = 0;
  for (std::size_t begin = 0; begin < merged.size(); begin += size) {
    const std::size_t end = std::min(merged.size(), begin + size);
    sql::Statement stmt;
    stmt.sql = head;
    stmt.params.reserve((end - begin) * columns.size());
    for (std::size_t i = begin; i < end; ++i) {
      if (i != begin) stmt.sql += ", ";
      stmt.sql += row_sql;
      for (const auto& col : table.columns) {
        const Value* v = merged[i].find(col.name);
        if (v != nullptr && non_finite(*v) && !col.nullable) {
          std::vector<std::string> key_texts;
          for (const auto& k : keys) {
            const Value* kv = merged[i].find(k);
            key_texts.push_back(k + "=" + (kv ? repr(*kv) : std::string("None")));
          }
          throw std::invalid_argument("batch_replace_update " + table_name + ": " + repr(*v) +
                                      " for NOT NULL column " + col.name + " (" +
                                      util::join(key_texts, ", ") + ")");
        }
        stmt.params.push_back(v != nullptr ? bound(*v) : Value());
      }
    }
    conn->execute(stmt);
    ++statements;
  }

  const double elapsed = internal::seconds_of(system_clock().now()) - internal::seconds_of(start);
  logger.info("batch_replace_update " + table_name + ": " + std::to_string(records.size()) +
              " rows, " + std::to_string(statements) + " chunks, " +
              internal::round3_text(elapsed) + "s");
  return true;
}

}  // namespace vesmer::quex::node_sdk
