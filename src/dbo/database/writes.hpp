// Statement building shared by the gateway's writes (inserts, updates, upserts). Internal.
//
// Column and table names come from the reflected definition and are quoted by the dialect;
// every value is a bound parameter.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vesmer/dbo/database.hpp"
#include "vesmer/sql/dialect.hpp"

namespace vesmer::dbo_internal {

// The columns a row writes: the table's columns that the row carries, in table order.
std::vector<std::string> row_columns(const sql::TableInfo& table, const Row& row);

// The INSERT request of `rows`, all carrying exactly the table columns of the first row (in
// table order); entries naming no column of the table are left out. Throws
// std::invalid_argument naming the first row of another column set: its extra entries would be
// lost, its missing ones unwritten. The dialect turns it into one statement, or several when
// the values exceed the server's parameter limit.
sql::Insert make_insert(const std::string& table_name, const sql::TableInfo& table,
                        std::span<const Row> rows, sql::OnConflict on_conflict = {});

// Throws std::invalid_argument naming the first of `rows` that does not carry the table
// columns of the first row (in any order), as make_insert refuses it within one chunk. For a
// batch whose chunks all write by what the first row carries.
void require_same_columns(const sql::TableInfo& table, std::span<const Row> rows);

// The statements of the successive chunks of one write into one table. A chunk of the same
// columns and row count as the previous one (every full chunk of a batch) reuses its statement
// texts and parameter buffers and only writes its values; the dialect renders any other.
// Rows are read as make_insert reads them, with the same refusal.
class ChunkStatements {
 public:
  ChunkStatements(const sql::Dialect& dialect, std::string table_name, const sql::TableInfo& table,
                  sql::OnConflict on_conflict = {});
  // The statements of `rows`; valid until the next call.
  const std::vector<sql::Statement>& build(std::span<const Row> rows);

 private:
  const sql::Dialect& dialect_;
  std::string table_name_;
  const sql::TableInfo& table_;
  sql::OnConflict on_conflict_;
  std::vector<std::string> columns_;
  std::size_t rows_ = 0;
  std::vector<sql::Statement> stmts_;
  std::vector<std::size_t> rows_per_statement_;
};

// Each key column equal to the row's value for it (IS NULL for a null value), joined by AND.
// Throws std::out_of_range naming a key the row does not carry or the table lacks, and
// std::invalid_argument for no keys.
sql::Expr key_condition(const sql::TableInfo& table, const Row& row, const Keys& keys);

// The row's entries whose column is not a key: in table order (`update`) or in the row's order.
std::vector<std::pair<std::string, Value>> non_key_entries(const sql::TableInfo& table,
                                                           const Row& row, const Keys& keys);

// Runs the statements of one write (a chunk the parameter limit split into several) on `conn`,
// in order, and returns the rows they affected. Several statements are all or nothing: they run
// in a transaction of their own on an autocommit connection, under a savepoint inside the
// caller's open transaction (which stays usable after a failure). The warehouse has no such
// transactions: there they run one by one.
std::int64_t run_all(sql::Connection& conn, const std::vector<sql::Statement>& stmts);
// The same, writing each statement's text to the log at TRACE before it runs.
std::int64_t run_logged(sql::Connection& conn, const std::vector<sql::Statement>& stmts);

}  // namespace vesmer::dbo_internal
