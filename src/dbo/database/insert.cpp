// Database: insert, insert_many and the conflict-skipping insert_ignore / insert_many_ignore.
#include <string>

#include "dbo/database/timing.hpp"
#include "dbo/database/writes.hpp"
#include "vesmer/dbo/database.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {

using dbo_internal::key_condition;
using dbo_internal::make_insert;
using dbo_internal::run_all;
using dbo_internal::run_logged;
using dbo_internal::Stopwatch;
using utils::logger::logger;

namespace {

// Compares the name from _get_dialect_name exactly: a dialect listed here skips conflicts inside
// the insert statement itself, and any other name takes the probe-then-insert path.
bool has_native_conflict_forms(std::string_view dialect) {
  return dialect == "postgresql" || dialect == "mysql" || dialect == "sqlite";
}

// insert_many_ignore builds this for every dialect, but on the probe path the ChunkStatements
// holding it are never built, so there it goes unused.
sql::OnConflict ignore_conflicts(const Keys& keys, std::string_view dialect) {
  sql::OnConflict c;
  c.action = sql::OnConflict::Action::kIgnore;
  // Only PostgreSQL names a conflict target; MySQL and SQLite skip on any unique key.
  if (dialect == "postgresql") c.keys = keys;
  return c;
}

// The fallback's existence test: is there a stored row equal on the key columns?
bool row_exists(sql::Connection& conn, const sql::Dialect& dialect, const std::string& table_name,
                const sql::TableInfo& table, const Row& row, const Keys& keys) {
  // LIMIT 1 because only whether any row matches counts; key_condition throws for empty keys or a
  // row lacking a key column, so such a row fails before anything is inserted.
  sql::Select request;
  request.table = table_name;
  request.where = key_condition(table, row, keys);
  request.limit = 1;
  const sql::Statement probe = dialect.select(request);
  return !conn.query(probe).rows.empty();
}

}  // namespace

std::int64_t Database::insert(const std::string& table_name, const Row& data) {
  // Empty data returns 0 without looking up the table or taking a connection.
  if (data.empty()) return 0;
  const sql::TableInfo table = _get_table(table_name);
  const Row row = _filter_valid_columns(table, data);
  // The dialect may render several statements; run_all runs them in order and sums their affected
  // rows, wrapping two or more in a transaction, or a savepoint inside a caller's transaction,
  // except on StarRocks.
  const auto stmts = engine->dialect().insert(make_insert(qualified(table), table, {&row, 1}));
  for (const auto& s : stmts) logger.trace(std::string_view(s.sql));
  const Stopwatch sw;
  std::int64_t count = 0;
  {
    ConnectionScope conn = _get_connection();
    count = run_all(*conn, stmts);
  }
  logger.trace(sw.elapsed_line());
  return count;
}

std::int64_t Database::insert_many(const std::string& table_name, const Rows& data,
                                   std::optional<std::int64_t> chunk_size_arg) {
  if (data.empty()) return 0;
  const auto size = static_cast<std::size_t>(effective_chunk_size(chunk_size_arg));
  const sql::TableInfo table = _get_table(table_name);
  // Entries naming no column of the table are dropped while the statements are built, without
  // a filtered copy of the batch.
  const Rows& rows = data;
  const std::string name = qualified(table);
  const Stopwatch sw;
  std::int64_t total = 0;
  {
    ConnectionScope conn = _get_connection();
    // ChunkStatements keeps the previous chunk's texts: a chunk with the same row count and
    // columns reuses them with new values, so chunks of 1000, 1000 and 500 rows render SQL only
    // for the first and the third.
    dbo_internal::ChunkStatements statements(engine->dialect(), name, table);
    for (const auto chunk : _chunked(rows, size)) {
      const auto& stmts = statements.build(chunk);
      logger.trace("Inserting {} rows...", chunk.size());
      // Each chunk goes through run_all on its own, so a chunk that throws does not undo chunks
      // already run; a row carrying other columns than its chunk's first row throws
      // invalid_argument.
      total += run_all(*conn, stmts);
    }
  }
  logger.trace("Inserted {} rows. Elapsed time: {} seconds", total, sw.seconds_text());
  return total;
}

// Returns false only for empty data; a row skipped as existing, or ignored by the server's
// conflict clause, still returns true.
bool Database::insert_ignore(const std::string& table_name, const Row& data, const Keys& keys) {
  if (data.empty()) return false;
  const sql::TableInfo table = _get_table(table_name);
  const Row row = _filter_valid_columns(table, data);
  const std::string dialect = _get_dialect_name();
  const std::string name = qualified(table);
  const Stopwatch sw;
  {
    ConnectionScope conn = _get_connection();
    sql::OnConflict on_conflict;
    if (has_native_conflict_forms(dialect)) {
      on_conflict = ignore_conflicts(keys, dialect);
    } else if (row_exists(*conn, engine->dialect(), name, table, row, keys)) {
      logger.trace("Record exists, skipped. Elapsed time: {} seconds", sw.seconds_text());
      return true;
    }
    // On the probe path on_conflict is still default-constructed, so the insert carries no
    // conflict clause.
    run_logged(*conn, engine->dialect().insert(make_insert(name, table, {&row, 1}, on_conflict)));
  }
  logger.trace(sw.elapsed_line());
  return true;
}

bool Database::insert_many_ignore(const std::string& table_name, const Rows& data, const Keys& keys,
                                  std::optional<std::int64_t> chunk_size_arg) {
  if (data.empty()) return false;
  const auto size = static_cast<std::size_t>(effective_chunk_size(chunk_size_arg));
  const sql::TableInfo table = _get_table(table_name);
  const Rows rows = _filter_valid_columns(table, data);
  const std::string dialect = _get_dialect_name();
  const std::string name = qualified(table);
  const bool native = has_native_conflict_forms(dialect);
  const Stopwatch sw;
  // Number of chunks rounded up, for the progress lines: 2500 rows with size 1000 give (2500 +
  // 999) / 1000 = 3.
  const std::size_t count = (rows.size() + size - 1) / size;
  {
    ConnectionScope conn = _get_connection();
    dbo_internal::ChunkStatements statements(engine->dialect(), name, table,
                                             ignore_conflicts(keys, dialect));
    std::size_t number = 0;
    for (const auto chunk : _chunked(rows, size)) {
      logger.trace("Processing chunk {}/{} ({} rows)...", ++number, count, chunk.size());
      if (native) {
        run_all(*conn, statements.build(chunk));
        continue;
      }
      // One probe and one insert per row on the same connection, so a row repeating the keys of an
      // earlier row of the batch finds that row and is skipped.
      for (const Row& row : chunk) {
        if (row_exists(*conn, engine->dialect(), name, table, row, keys)) continue;
        run_all(*conn, engine->dialect().insert(make_insert(name, table, {&row, 1})));
      }
    }
  }
  // Logs the batch size, rows skipped as existing included, not a count of inserted rows.
  logger.trace("Processed {} rows. Elapsed time: {} seconds", rows.size(), sw.seconds_text());
  return true;
}

}  // namespace vesmer
