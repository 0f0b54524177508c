// Database: SQL text run unchanged (query, execute, sessions) and the one conversion of results
// into row maps or a table that the whole gateway shares.
#include <stdexcept>
#include <string>

#include "dbo/database/timing.hpp"
#include "vesmer/dbo/database.hpp"
#include "vesmer/sql/statement.hpp"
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
  sql::QueryResult result = conn.query(make_statement(conn, sql, params));
  QueryResult out;
  if (result.returns_rows) {
    if (format == Format::kRecords) {
      out = QueryResult(std::move(result.rows));
    } else {
      // A result without rows carries no columns in the table form.
      out = QueryResult(result.rows.empty() ? Table() : Table::from_rows(result.rows));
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
