// Database: upsert and upsert_many by the dialect's native insert-or-update, and the
// read-then-write fallback for dialects without one.
#include <stdexcept>
#include <string>

#include "dbo/database/timing.hpp"
#include "dbo/database/writes.hpp"
#include "vesmer/dbo/database.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {

using dbo_internal::key_condition;
using dbo_internal::make_insert;
using dbo_internal::non_key_entries;
using dbo_internal::run_all;
using dbo_internal::run_logged;
using dbo_internal::Stopwatch;
using utils::logger::logger;

namespace {

// Picks the statement form from the dialect name: a native update on conflict, SQLite's replace
// action, or the probe-then-write fallback for any other name.
enum class Path { kPostgresql, kMysql, kSqlite, kGeneric };

Path path_of(std::string_view dialect) {
  if (dialect == "postgresql") return Path::kPostgresql;
  if (dialect == "mysql") return Path::kMysql;
  if (dialect == "sqlite") return Path::kSqlite;
  return Path::kGeneric;
}

[[noreturn]] void refuse_empty_update_set() {
  throw std::invalid_argument(
      "upsert needs at least one column besides the keys to update on a conflict");
}

}  // namespace

// Returns false only for empty data; the update set is computed on every path, but only the
// PostgreSQL and MySQL paths use it.
bool Database::upsert(const std::string& table_name, const Row& data, const Keys& keys) {
  if (data.empty()) return false;
  const sql::TableInfo table = _get_table(table_name);
  const Row row = _filter_valid_columns(table, data);
  const Path path = path_of(_get_dialect_name());
  auto set = non_key_entries(table, row, keys);
  const std::string name = qualified(table);
  const Stopwatch sw;
  {
    ConnectionScope conn = _get_connection();
    if (path == Path::kGeneric) {
      _generic_upsert(*conn, table, row, keys);
      logger.trace(sw.elapsed_line());
      return true;
    }
    sql::OnConflict on_conflict;
    // The replace action needs no update set, so a row of keys only passes on SQLite while
    // PostgreSQL and MySQL refuse it.
    if (path == Path::kSqlite) {
      on_conflict.action = sql::OnConflict::Action::kReplace;
    } else {
      if (set.empty()) refuse_empty_update_set();
      on_conflict.action = sql::OnConflict::Action::kUpdate;
      on_conflict.keys = keys;
      // The values are the row's own non-key entries, so a conflict writes the same values the
      // insert would have.
      on_conflict.update_values = std::move(set);
    }
    run_logged(*conn, engine->dialect().insert(make_insert(name, table, {&row, 1}, on_conflict)));
  }
  logger.trace(sw.elapsed_line());
  return true;
}

bool Database::upsert_many(const std::string& table_name, const Rows& data, const Keys& keys,
                           std::optional<std::int64_t> chunk_size_arg) {
  if (data.empty()) return false;
  const auto size = static_cast<std::size_t>(effective_chunk_size(chunk_size_arg));
  const sql::TableInfo table = _get_table(table_name);
  const Rows rows = _filter_valid_columns(table, data);
  const Path path = path_of(_get_dialect_name());
  // The columns a conflict overwrites come from the batch's first row and serve every chunk,
  // so every row must carry those columns: a later chunk of other columns would set a column
  // its rows lack to NULL, or leave one they carry unwritten.
  sql::OnConflict on_conflict;
  if (path == Path::kPostgresql || path == Path::kMysql) {
    on_conflict.action = sql::OnConflict::Action::kUpdate;
    on_conflict.keys = keys;
    // Only the names are taken and update_values stays empty, so ChunkStatements::build counts no
    // extra parameters and each statement's parameters divide evenly by the column count.
    for (auto& [column, value] : non_key_entries(table, rows.front(), keys)) {
      on_conflict.update_columns.push_back(column);
    }
    if (on_conflict.update_columns.empty()) refuse_empty_update_set();
    // Checked on the whole batch before a connection is taken, so a row of other columns throws
    // before any chunk is written.
    dbo_internal::require_same_columns(table, rows);
  } else if (path == Path::kSqlite) {
    on_conflict.action = sql::OnConflict::Action::kReplace;
  }
  const std::string name = qualified(table);
  const Stopwatch sw;
  const std::size_t count = (rows.size() + size - 1) / size;
  {
    ConnectionScope conn = _get_connection();
    // Built on every path, but only the PostgreSQL and MySQL cases build statements from it.
    dbo_internal::ChunkStatements statements(engine->dialect(), name, table, on_conflict);
    std::size_t number = 0;
    for (const auto chunk : _chunked(rows, size)) {
      logger.trace("Processing chunk {}/{} ({} rows)...", ++number, count, chunk.size());
      switch (path) {
        case Path::kPostgresql:
        case Path::kMysql:
          run_all(*conn, statements.build(chunk));
          break;
        case Path::kSqlite:
          // SQLite rows go one at a time, each insert carrying the replace clause.
          for (const Row& row : chunk) {
            run_all(*conn,
                    engine->dialect().insert(make_insert(name, table, {&row, 1}, on_conflict)));
          }
          break;
        case Path::kGeneric:
          // A probe and a write per row, none of them wrapped by run_all.
          for (const Row& row : chunk) _generic_upsert(*conn, table, row, keys);
          break;
      }
    }
  }
  logger.trace("Processed {} rows. Elapsed time: {} seconds", rows.size(), sw.seconds_text());
  return true;
}

// Always returns true; the probe reads at most one row, but on a match the UPDATE uses the same
// condition and so rewrites every stored row equal on the keys, not just the one found.
bool Database::_generic_upsert(sql::Connection& conn, const sql::TableInfo& table, const Row& data,
                               const Keys& keys) {
  const std::string name = qualified(table);
  sql::Expr where = key_condition(table, data, keys);
  sql::Select request;
  request.table = name;
  request.where = where;
  request.limit = 1;
  const sql::Statement probe = engine->dialect().select(request);
  if (!conn.query(probe).rows.empty()) {
    const auto set = non_key_entries(table, data, keys);
    // Only keys given and a row exists: there is nothing to write.
    if (set.empty()) return true;
    const sql::Statement stmt = engine->dialect().update(name, set, where);
    logger.trace(std::string_view(stmt.sql));
    conn.execute(stmt);
    return true;
  }
  // No match: the insert statements run one by one on conn, each traced, without run_all's
  // transaction or savepoint.
  for (const auto& s : engine->dialect().insert(make_insert(name, table, {&data, 1}))) {
    logger.trace(std::string_view(s.sql));
    conn.execute(s);
  }
  return true;
}

}  // namespace vesmer
