// ManagerSqlLite::batch_replace_update: read the stored rows of a batch's keys once, lay each
// record over its row in memory, write the merged rows back with multi-row INSERT OR REPLACE.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "quex/node_sdk/values.hpp"
#include "sql/internal/value_text.hpp"
#include "vesmer/quex/node_sdk/store.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using utils::logger::logger;

// A date-time as stored by a literal, with its microseconds kept when it has any.
void append_datetime_text(std::string& out, const DateTime& t) {
  const std::int64_t micros = t.has_zone() ? t.local().time_since_epoch().count() : t.micros;
  sql::internal::append_datetime(out, micros);
  if (micros % 1'000'000 == 0) out.resize(out.size() - 7);  // whole seconds: no fraction
}

std::string datetime_text(const DateTime& t) {
  std::string out;
  append_datetime_text(out, t);
  return out;
}

std::string date_text(Date d) {
  std::string out;
  sql::internal::append_date(out, d);
  return out;
}

// The value bound for `v`: what SQLite stores for its literal (a bool as 0/1, a date as text,
// a non-finite number as NULL, other kinds as their text).
Value bound(Value v) {
  if (const auto* b = v.get_if<bool>()) return std::int64_t{*b ? 1 : 0};
  if (const auto* d = v.get_if<double>()) return std::isfinite(*d) ? v : Value();
  if (const auto* dec = v.get_if<Decimal>()) return dec->to_string();
  if (const auto* by = v.get_if<Bytes>()) return by->data;
  if (const auto* date = v.get_if<Date>()) return date_text(*date);
  if (const auto* t = v.get_if<DateTime>()) return datetime_text(*t);
  return v;  // null, integers and texts as they are
}

// The text of one key value, by which records meet their stored rows: its length, ':', the text.
void append_key_text(std::string& out, const Value& v) {
  const auto append = [&out](std::string_view t) {
    out += std::to_string(t.size());
    out += ':';
    out += t;
  };
  if (const auto* s = v.get_if<std::string>()) {
    append(*s);
  } else if (const auto* dt = v.get_if<DateTime>()) {
    append(datetime_text(*dt));
  } else if (const auto* d = v.get_if<Date>()) {
    append(date_text(*d));
  } else {
    append(to_string(v));
  }
}

// The joined key text of a record; nullopt when a key is absent (null or missing).
std::optional<std::string> record_key(const Row& row, const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    const Value* v = row.find(k);
    if (v == nullptr || v->is_null()) return std::nullopt;
    append_key_text(out, *v);
  }
  return out;
}

bool non_finite(const Value& v) {
  const auto* d = v.get_if<double>();
  return d != nullptr && !std::isfinite(*d);
}

// Stored rows as plain value vectors in result-column order, without building row maps. (One
// vector per row: a flat buffer for a large batch would be fresh memory, faulted in on every
// call.)
class StoredRows final : public sql::ResultSink {
 public:
  explicit StoredRows(std::vector<std::size_t> key_positions)
      : key_positions_(std::move(key_positions)) {}

  void start(std::span<const sql::ResultColumn> columns) override {
    width_ = columns.size();
    current_.assign(width_, Value());
  }
  void reserve(std::int64_t rows) override {
    rows_.reserve(rows_.size() + static_cast<std::size_t>(rows));
  }
  // The driver sets every cell of a row before end_row, so no cell needs clearing between rows.
  void add_null(std::size_t c) override { current_[c] = Value(); }
  void add_bool(std::size_t c, bool v) override { current_[c] = v; }
  void add_int(std::size_t c, std::int64_t v) override { current_[c] = v; }
  void add_double(std::size_t c, double v) override { current_[c] = v; }
  void add_decimal(std::size_t c, const Decimal& v) override { current_[c] = v; }
  void add_text(std::size_t c, std::string_view v) override { current_[c] = v; }
  void add_bytes(std::size_t c, std::string_view v) override {
    current_[c] = Bytes{std::string(v)};
  }
  void add_date(std::size_t c, Date v) override { current_[c] = v; }
  void add_datetime(std::size_t c, std::int64_t micros, std::string_view zone) override {
    current_[c] = DateTime(micros, std::string(zone));
  }
  void end_row() override {
    std::string key;
    for (const auto pos : key_positions_) {
      if (current_[pos].is_null()) return;
      append_key_text(key, current_[pos]);
    }
    // When two stored rows share a key text, the one read later wins.
    const auto [it, inserted] = index_.try_emplace(std::move(key), rows_.size());
    if (inserted) {
      rows_.push_back(std::move(current_));
    } else {
      rows_[it->second] = std::move(current_);
    }
    current_.assign(width_, Value());
  }

  // The stored row of a key text, or null.
  std::vector<Value>* find(const std::string& key) {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &rows_[it->second];
  }

 private:
  std::vector<std::size_t> key_positions_;
  std::size_t width_ = 0;
  std::vector<Value> current_;
  std::vector<std::vector<Value>> rows_;
  std::unordered_map<std::string, std::size_t> index_;
};

// How many key combinations one read statement carries: the next power of two, at most `limit`,
// so that batches of similar size read with the same statement text, which the connection keeps
// prepared. The list is filled up by repeating its last combination, which matches no other row.
std::size_t padded_count(std::size_t n, std::size_t limit) {
  std::size_t padded = 1;
  while (padded < n) padded *= 2;
  return std::min(padded, limit);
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
  const std::size_t ncols = table.columns.size();
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < ncols; ++i) position.emplace(table.columns[i].name, i);
  std::vector<std::size_t> key_positions;
  for (const auto& k : keys) key_positions.push_back(position.at(k));

  // Key combinations without an absent value, each once, with their values; and how many
  // records lay themselves over each, so the last of them may take the stored row instead of a
  // copy.
  std::vector<std::optional<std::string>> record_keys;
  record_keys.reserve(records.size());
  std::vector<const Row*> lookups;
  std::unordered_map<std::string, std::size_t> uses;
  for (const Row& r : records) {
    record_keys.push_back(keys.empty() ? std::nullopt : record_key(r, keys));
    if (!record_keys.back()) continue;
    if (++uses[*record_keys.back()] == 1) lookups.push_back(&r);
  }

  ConnectionScope conn = _get_connection();
  StoredRows stored(key_positions);
  stored.reserve(static_cast<std::int64_t>(lookups.size()));
  if (!lookups.empty()) {
    // One read for the whole batch (SELECT * gives the table's columns in table order); SQLite
    // takes a row value IN a list of row values. The list is cut only where it would pass
    // SQLite's limit on bound values.
    const std::size_t per_stmt = std::max<std::size_t>(1, 30000 / keys.size());
    std::string key_list;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i != 0) key_list += ", ";
      key_list += dialect.quote_name(keys[i]);
    }
    const std::string tuple =
        keys.size() == 1 ? "?"
                         : "(" + util::join(std::vector<std::string>(keys.size(), "?"), ", ") + ")";
    for (std::size_t begin = 0; begin < lookups.size(); begin += per_stmt) {
      const std::size_t end = std::min(lookups.size(), begin + per_stmt);
      const std::size_t count = padded_count(end - begin, per_stmt);
      sql::Statement stmt;
      stmt.sql = "SELECT * FROM " + table_sql + " WHERE (" + key_list + ") IN (";
      stmt.params.reserve(count * keys.size());
      for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) stmt.sql += ", ";
        stmt.sql += tuple;
        const Row& lookup = *lookups[std::min(begin + i, end - 1)];
        for (const auto& k : keys) stmt.params.push_back(bound(lookup.at(k)));
      }
      stmt.sql += ")";
      conn->execute(stmt, &stored);
    }
  }

  // Merge and write, in the order of the records: each record over a copy of its stored row
  // (or over NULLs), every column in table order.
  std::string head = "INSERT OR REPLACE INTO " + table_sql + " (";
  for (std::size_t i = 0; i < ncols; ++i) {
    if (i != 0) head += ", ";
    head += dialect.quote_name(table.columns[i].name);
  }
  head += ") VALUES ";
  const std::string row_sql = "(" + util::join(std::vector<std::string>(ncols, "?"), ", ") + ")";
  const auto size = static_cast<std::size_t>(chunk_size);
  std::int64_t statements = 0;
  std::vector<Value> merged(ncols);
  for (std::size_t begin = 0; begin < records.size(); begin += size) {
    const std::size_t end = std::min(records.size(), begin + size);
    sql::Statement stmt;
    stmt.sql = head;
    stmt.sql.reserve(head.size() + (end - begin) * (row_sql.size() + 2));
    stmt.params.reserve((end - begin) * ncols);
    for (std::size_t i = begin; i < end; ++i) {
      const Row& record = records[i];
      const auto& key = record_keys[i];
      std::vector<Value>* row = key ? stored.find(*key) : nullptr;
      if (row != nullptr) {
        // Every record starts from the row as read; the last one to use it may take it.
        if (--uses.at(*key) == 0) {
          std::move(row->begin(), row->end(), merged.begin());
        } else {
          std::copy(row->begin(), row->end(), merged.begin());
        }
      } else {
        std::fill(merged.begin(), merged.end(), Value());
      }
      for (const auto& [name, value] : record) {
        if (const auto it = position.find(name); it != position.end()) merged[it->second] = value;
      }
      if (i != begin) stmt.sql += ", ";
      stmt.sql += row_sql;
      for (std::size_t c = 0; c < ncols; ++c) {
        if (non_finite(merged[c]) && !table.columns[c].nullable) {
          std::vector<std::string> key_texts;
          for (std::size_t k = 0; k < keys.size(); ++k) {
            key_texts.push_back(keys[k] + "=" + repr(merged[key_positions[k]]));
          }
          throw std::invalid_argument("batch_replace_update " + table_name + ": " +
                                      repr(merged[c]) + " for NOT NULL column " +
                                      table.columns[c].name + " (" + util::join(key_texts, ", ") +
                                      ")");
        }
      }
      for (auto& v : merged) stmt.params.push_back(bound(std::move(v)));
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
