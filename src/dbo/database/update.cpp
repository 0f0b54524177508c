// Database: update and update_many by key columns; key columns are never written.
#include <string>

#include "dbo/database/timing.hpp"
#include "dbo/database/writes.hpp"
#include "vesmer/dbo/database.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {

using dbo_internal::key_condition;
using dbo_internal::non_key_entries;
using dbo_internal::Stopwatch;
using utils::logger::logger;

// Returns 0 without a statement for empty data or keys, and the server's affected-row count
// otherwise.
std::int64_t Database::update(const std::string& table_name, const Row& data, const Keys& keys) {
  if (data.empty() || keys.empty()) return 0;
  const sql::TableInfo table = _get_table(table_name);
  const Row row = _filter_valid_columns(table, data);
  // Keys are checked before the update set: a row lacking a key fails even when it would set
  // nothing.
  sql::Expr where = key_condition(table, row, keys);
  // Holds the non-key table columns the row carries, in table order, with dates and date-times
  // adjusted to the column type; a row of keys only leaves it empty and returns 0.
  const auto set = non_key_entries(table, row, keys);
  if (set.empty()) return 0;
  const sql::Statement stmt = engine->dialect().update(qualified(table), set, where);
  logger.trace(std::string_view(stmt.sql));
  const Stopwatch sw;
  std::int64_t count = 0;
  {
    ConnectionScope conn = _get_connection();
    count = conn->execute(stmt).affected_rows;
  }
  logger.trace(sw.elapsed_line());
  return count;
}

// Returns false only for empty data or keys; each row runs as its own UPDATE outside run_all, so a
// row that throws, for instance one lacking a key, leaves the rows before it updated.
bool Database::update_many(const std::string& table_name, const Rows& data, const Keys& keys,
                           std::optional<std::int64_t> chunk_size_arg) {
  if (data.empty() || keys.empty()) return false;
  const auto size = static_cast<std::size_t>(effective_chunk_size(chunk_size_arg));
  const sql::TableInfo table = _get_table(table_name);
  const Rows rows = _filter_valid_columns(table, data);
  const std::string name = qualified(table);
  const Stopwatch sw;
  // Number of chunks rounded up: 2500 rows with size 1000 give 3.
  const std::size_t count = (rows.size() + size - 1) / size;
  {
    ConnectionScope conn = _get_connection();
    std::size_t number = 0;
    for (const auto chunk : _chunked(rows, size)) {
      logger.trace("Processing chunk {}/{} ({} rows)...", ++number, count, chunk.size());
      for (const Row& row : chunk) {
        sql::Expr where = key_condition(table, row, keys);
        const auto set = non_key_entries(table, row, keys);
        if (set.empty()) continue;
        conn->execute(engine->dialect().update(name, set, where));
      }
    }
  }
  // Logs the batch size, rows skipped for carrying only keys included.
  logger.trace("Updated {} rows. Elapsed time: {} seconds", rows.size(), sw.seconds_text());
  return true;
}

}  // namespace vesmer
