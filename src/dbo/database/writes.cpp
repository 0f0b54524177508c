#include "dbo/database/writes.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "vesmer/utils/logger.hpp"

namespace vesmer::dbo_internal {

using utils::logger::logger;

namespace {

bool is_key(const Keys& keys, std::string_view name) {
  return std::find(keys.begin(), keys.end(), name) != keys.end();
}

enum class Temporal { kNone, kDate, kDateTime };

Temporal temporal_of(const sql::ColumnInfo* column) {
  if (column == nullptr) return Temporal::kNone;
  std::string t = column->type;
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t.find("timestamp") != std::string::npos || t.find("datetime") != std::string::npos) {
    return Temporal::kDateTime;
  }
  return t == "date" ? Temporal::kDate : Temporal::kNone;
}

// A date-time written to a DATE column is its calendar day, and a date written to a date-time
// column is its midnight, as the servers with typed columns store them; SQLite, which stores
// whatever it is given, would otherwise keep a text that no longer compares as the column's
// other values do.
Value coerce(Temporal kind, const Value& v) {
  if (kind == Temporal::kDate) {
    if (const auto* t = v.get_if<DateTime>()) {
      return Date(date::floor<date::days>(t->local()).time_since_epoch());
    }
  } else if (kind == Temporal::kDateTime) {
    if (const auto* d = v.get_if<Date>()) return LocalTime(d->time_since_epoch());
  }
  return v;
}

Value coerce(const sql::TableInfo& table, std::string_view column, const Value& v) {
  if (!v.is<DateTime>() && !v.is<Date>()) return v;
  return coerce(temporal_of(table.find(column)), v);
}

}  // namespace

std::vector<std::string> row_columns(const sql::TableInfo& table, const Row& row) {
  std::vector<std::string> columns;
  for (const auto& c : table.columns) {
    if (row.contains(c.name)) columns.push_back(c.name);
  }
  return columns;
}

namespace {

// Reads the values that the rows of one chunk write, in the order of the chunk's columns (the
// table columns its first row carries, in table order).
class ChunkReader {
 public:
  ChunkReader(const sql::TableInfo& table, const Row& first)
      : table_(table), first_(first), columns_(row_columns(table, first)) {
    // Where each column sits among the first row's entries: the rows of a batch usually share
    // one layout, and such a row is read by position instead of by a lookup per value.
    for (const auto& name : columns_) {
      kinds_.push_back(temporal_of(table.find(name)));
      std::size_t k = 0;
      for (const auto& [entry, value] : first) {
        if (entry == name) at_.push_back(k);
        ++k;
      }
    }
  }

  const std::vector<std::string>& columns() const noexcept { return columns_; }

  // Appends the values of `row`, the chunk's row number `index` (from 0), to `out`.
  void append(const Row& row, std::size_t index, std::vector<Value>& out) const {
    if (same_layout(row)) {
      const auto& values = row.values();
      for (std::size_t c = 0; c < columns_.size(); ++c) put(c, values[at_[c]], out);
      return;
    }
    if (!same_columns(row)) refuse("chunk", index);
    for (std::size_t c = 0; c < columns_.size(); ++c) put(c, *row.find(columns_[c]), out);
  }

  // The row carries the first row's table columns: in any order, and entries naming no column
  // of the table are dropped, as everywhere in the gateway.
  bool same_columns(const Row& row) const {
    if (same_layout(row)) return true;
    std::size_t count = 0;
    for (const auto& [name, value] : row) count += table_.has_column(name) ? 1 : 0;
    return count == columns_.size() &&
           std::all_of(columns_.begin(), columns_.end(),
                       [&](const std::string& name) { return row.contains(name); });
  }

  [[noreturn]] static void refuse(std::string_view group, std::size_t index) {
    throw std::invalid_argument("row " + std::to_string(index + 1) + " of the " +
                                std::string(group) +
                                " carries other columns than its first row; rows of one " +
                                std::string(group) + " must carry the same columns");
  }

 private:
  // The row's names are the first row's, in the same order.
  bool same_layout(const Row& row) const {
    const auto& mine = row.layout();
    const auto& first = first_.layout();
    if (mine == first) return true;
    if (mine == nullptr || first == nullptr) return false;
    return mine->names() == first->names();
  }
  void put(std::size_t c, const Value& v, std::vector<Value>& out) const {
    if (kinds_[c] == Temporal::kNone) {
      out.push_back(v);
    } else {
      out.push_back(coerce(kinds_[c], v));
    }
  }
  const sql::TableInfo& table_;
  const Row& first_;
  std::vector<std::string> columns_;
  std::vector<Temporal> kinds_;
  std::vector<std::size_t> at_;
};

}  // namespace

void require_same_columns(const sql::TableInfo& table, std::span<const Row> rows) {
  if (rows.empty()) return;
  const ChunkReader reader(table, rows.front());
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (!reader.same_columns(rows[i])) ChunkReader::refuse("batch", i);
  }
}

sql::Insert make_insert(const std::string& table_name, const sql::TableInfo& table,
                        std::span<const Row> rows, sql::OnConflict on_conflict) {
  const ChunkReader reader(table, rows.front());
  sql::Insert request;
  request.table = table_name;
  request.columns = reader.columns();
  request.on_conflict = std::move(on_conflict);
  request.rows.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<Value> values;
    values.reserve(request.columns.size());
    reader.append(rows[i], i, values);
    request.rows.push_back(std::move(values));
  }
  return request;
}

ChunkStatements::ChunkStatements(const sql::Dialect& dialect, std::string table_name,
                                 const sql::TableInfo& table, sql::OnConflict on_conflict)
    : dialect_(dialect),
      table_name_(std::move(table_name)),
      table_(table),
      on_conflict_(std::move(on_conflict)) {}

const std::vector<sql::Statement>& ChunkStatements::build(std::span<const Row> rows) {
  const ChunkReader reader(table_, rows.front());
  if (stmts_.empty() || rows.size() != rows_ || reader.columns() != columns_) {
    stmts_ = dialect_.insert(make_insert(table_name_, table_, rows, on_conflict_));
    columns_ = reader.columns();
    rows_ = rows.size();
    const std::size_t extra = on_conflict_.action == sql::OnConflict::Action::kUpdate
                                  ? on_conflict_.update_values.size()
                                  : 0;
    rows_per_statement_.clear();
    for (const auto& s : stmts_) {
      rows_per_statement_.push_back((s.params.size() - extra) / columns_.size());
    }
    return stmts_;
  }
  // The same shape as the previous chunk: the same texts, only new values. The parameter
  // buffers keep their memory, so a batch does not allocate (and fault in) them per chunk.
  std::size_t next = 0;
  for (std::size_t s = 0; s < stmts_.size(); ++s) {
    std::vector<Value>& params = stmts_[s].params;
    params.clear();
    for (std::size_t r = 0; r < rows_per_statement_[s]; ++r, ++next) {
      reader.append(rows[next], next, params);
    }
    if (on_conflict_.action == sql::OnConflict::Action::kUpdate) {
      for (const auto& [column, value] : on_conflict_.update_values) params.push_back(value);
    }
  }
  return stmts_;
}

sql::Expr key_condition(const sql::TableInfo& table, const Row& row, const Keys& keys) {
  // Without keys the condition would hold for every stored row: a read-then-write would skip
  // every new row or overwrite the whole table.
  if (keys.empty()) throw std::invalid_argument("keys must name at least one column");
  std::vector<sql::Expr> terms;
  for (const auto& key : keys) {
    const sql::ColumnInfo* column = table.find(key);
    const Value* v = row.find(key);
    if (column == nullptr || v == nullptr) throw std::out_of_range(key);
    terms.push_back(sql::eq(column->name, coerce(table, key, *v)));  // null: IS NULL
  }
  return sql::and_(std::move(terms));
}

std::vector<std::pair<std::string, Value>> non_key_entries(const sql::TableInfo& table,
                                                           const Row& row, const Keys& keys) {
  std::vector<std::pair<std::string, Value>> set;
  for (const auto& c : table.columns) {
    if (is_key(keys, c.name)) continue;
    if (const Value* v = row.find(c.name)) set.emplace_back(c.name, coerce(table, c.name, *v));
  }
  return set;
}

namespace {

std::int64_t run_each(sql::Connection& conn, const std::vector<sql::Statement>& stmts, bool log) {
  std::int64_t n = 0;
  for (const auto& s : stmts) {
    if (log) logger.trace(std::string_view(s.sql));
    n += conn.execute(s).affected_rows;
  }
  return n;
}

std::int64_t run_whole(sql::Connection& conn, const std::vector<sql::Statement>& stmts, bool log) {
  if (stmts.size() < 2 || conn.dialect().kind() == sql::DialectKind::kStarrocks) {
    return run_each(conn, stmts, log);
  }
  std::int64_t n = 0;
  if (conn.in_transaction()) {
    conn.execute({"SAVEPOINT vesmer_chunk", {}});
    try {
      n = run_each(conn, stmts, log);
    } catch (...) {
      try {
        // Also clears PostgreSQL's aborted state, so the caller's transaction goes on.
        conn.execute({"ROLLBACK TO SAVEPOINT vesmer_chunk", {}});
      } catch (...) {
        // The server dropped the savepoint with the whole transaction (MariaDB on a deadlock,
        // a lost link): the statement's own error tells the caller more.
      }
      throw;
    }
    conn.execute({"RELEASE SAVEPOINT vesmer_chunk", {}});
    return n;
  }
  conn.begin();
  try {
    n = run_each(conn, stmts, log);
    conn.commit();
  } catch (...) {
    try {
      if (conn.in_transaction()) conn.rollback();
    } catch (...) {
      // A connection that cannot roll back is closed by the pool when it is returned.
    }
    throw;
  }
  return n;
}

}  // namespace

std::int64_t run_all(sql::Connection& conn, const std::vector<sql::Statement>& stmts) {
  return run_whole(conn, stmts, false);
}

std::int64_t run_logged(sql::Connection& conn, const std::vector<sql::Statement>& stmts) {
  return run_whole(conn, stmts, true);
}

}  // namespace vesmer::dbo_internal
