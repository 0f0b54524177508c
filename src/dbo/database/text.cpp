// Database: SQL text run unchanged (query, execute, sessions) and the one conversion of results
// into row maps or a table that the whole gateway shares.
#include <stdexcept>
#include <string>

#include "dbo/database/timing.hpp"
#include "vesmer/dbo/database.hpp"
#include "vesmer/sql/statement.hpp"
#include "vesmer/sql/table_sink.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {

using dbo_internal::Stopwatch;
using utils::logger::logger;

namespace {

enum class Format { kRecords, kDataframe };

Format parse_format(std::string_view return_format) {
  if (return_format == "records") return Format::kRecords;
  if (return_format == "dataframe") return Format::kDataframe;
  throw std::invalid_argument("return_format must be 'records' or 'dataframe', not '" +
                              std::string(return_format) + "'");
}

// The text unchanged when nothing is bound, so a caller's own SQL never passes through the
// placeholder rewriter; otherwise its :name placeholders become the dialect's.
sql::Statement make_statement(const sql::Connection& conn, std::string_view sql,
                              const Row& params) {
  if (params.empty()) return sql::Statement{std::string(sql), {}};
  return sql::bind_named(conn.dialect(), sql, params);
}

}  // namespace

QueryResult Database::_query(sql::Connection& conn, std::string_view sql,
                             std::string_view return_format, const Row& params) {
  const Format format = parse_format(return_format);
  logger.trace(sql);
  const Stopwatch sw;
  const sql::Statement stmt = make_statement(conn, sql, params);
  QueryResult out;
  if (format == Format::kRecords) {
    sql::QueryResult result = conn.query(stmt);
    if (result.returns_rows) out = QueryResult(std::move(result.rows));
  } else {
    // Cells go straight into typed columns; no row maps in between.
    sql::TableCollector sink;
    if (conn.execute(stmt, &sink).returns_rows) {
      Table table = sink.finish();
      // A result without rows carries no columns in the table form.
      out = QueryResult(table.num_rows() == 0 ? Table() : std::move(table));
    }
  }
  logger.trace(sw.elapsed_line());
  return out;
}

QueryResult Database::query(const std::string& sql, std::string_view return_format,
                            const Row& params) {
  ConnectionScope conn = _get_connection();
  return _query(*conn, sql, return_format, params);
}

std::int64_t Database::execute(const std::string& sql, const Row& params) {
  logger.trace(std::string_view(sql));
  const Stopwatch sw;
  std::int64_t affected = 0;
  {
    ConnectionScope conn = _get_connection();
    affected = conn->execute(make_statement(*conn, sql, params)).affected_rows;
  }
  logger.trace(sw.elapsed_line());
  return affected;
}

QueryResult Database::query_with_session(const std::string& sql, Session& session,
                                         std::string_view return_format, const Row& params) {
  return _query(session.connection(), sql, return_format, params);
}

}  // namespace vesmer
