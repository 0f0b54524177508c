// Result sets straight into a vesmer::Table: each cell is appended to its column's typed builder
// as the driver decodes it, with no Value per cell.
//
// Column types follow the result's metadata (bigint -> int64, double -> float64, numeric ->
// decimal(38, the largest scale seen), date, date-time, text, binary, bool). A column whose cells
// the driver cannot type ahead (an SQLite expression, or a cell of another kind than its declared
// type) is gathered as values and typed over all its rows, as Table::from_rows does; values of
// kinds no one type holds throw std::invalid_argument naming the column, the first value that
// does not fit its declared type and that value's row. A numeric column stays exact or is refused:
// decimals beside a float64 (PostgreSQL's NaN and infinities) are such a mixture, and decimals
// that share no scale within 38 digits (1e37 beside 0.1) throw std::overflow_error naming the
// column and both values, as does a decimal past 38 digits, naming the column, it and its row. A
// result without rows gives its columns with no rows. One collector per statement, on one thread.
//
// Example:
//   Table t = query_table(*conn, {"SELECT * FROM bars WHERE trade_date = ?", {d}});
#pragma once

#include <memory>
#include <vector>

#include "vesmer/sql/connection.hpp"
#include "vesmer/sql/result.hpp"
#include "vesmer/table/table.hpp"

namespace vesmer::sql {

class TableCollector final : public ResultSink {
 public:
  TableCollector();
  ~TableCollector() override;

  void start(std::span<const ResultColumn> columns) override;
  void reserve(std::int64_t rows) override;
  void add_null(std::size_t column) override;
  void add_bool(std::size_t column, bool v) override;
  void add_int(std::size_t column, std::int64_t v) override;
  void add_double(std::size_t column, double v) override;
  void add_decimal(std::size_t column, const Decimal& v) override;
  void add_decimal_text(std::size_t column, std::string_view text) override;
  void add_text(std::size_t column, std::string_view v) override;
  void add_bytes(std::size_t column, std::string_view v) override;
  void add_date(std::size_t column, Date v) override;
  void add_datetime(std::size_t column, std::int64_t micros, std::string_view zone) override;
  void end_row() override {}

  bool started() const noexcept { return started_; }
  // The table built so far; leaves the collector empty.
  Table finish();

 private:
  struct Col;
  Col& col(std::size_t i) { return *cols_[i]; }

  bool started_ = false;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<Col>> cols_;
};

// Runs `stmt` and returns its result set as a table; a statement without a result set gives an
// empty table (no columns).
Table query_table(Connection& conn, const Statement& stmt);

}  // namespace vesmer::sql
