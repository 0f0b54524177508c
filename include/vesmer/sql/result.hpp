// How a driver hands over a result set: it announces the columns, then pushes each cell in row
// order into a ResultSink, typed, without building a Value per cell. RowCollector gathers rows;
// the table path (table_sink.hpp) appends straight into column builders.
//
// A sink belongs to one statement on one thread. Cells of one row arrive in column order, each
// column exactly once, then end_row().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesmer/sql/value.hpp"

namespace vesmer::sql {

// The kind of value a driver delivers for a column, from the result's metadata. kAny: the driver
// cannot tell ahead (an SQLite expression without a declared type); cells may then be of any kind.
enum class ColumnKind { kAny, kBool, kInt64, kFloat64, kDecimal, kText, kBytes, kDate, kDateTime };

struct ResultColumn {
  std::string name;  // the label of the result column
  ColumnKind kind = ColumnKind::kAny;
};

class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // Called once, before any cell, when the statement produced a result set (maybe of no rows).
  virtual void start(std::span<const ResultColumn> columns) = 0;
  // After start(), when the driver knows it ahead: the result holds `rows` rows.
  virtual void reserve(std::int64_t rows) { (void)rows; }
  virtual void add_null(std::size_t column) = 0;
  virtual void add_bool(std::size_t column, bool v) = 0;
  virtual void add_int(std::size_t column, std::int64_t v) = 0;
  virtual void add_double(std::size_t column, double v) = 0;
  virtual void add_decimal(std::size_t column, const Decimal& v) = 0;
  // A decimal as the server writes it (PostgreSQL numeric, MySQL DECIMAL): parsed as
  // Decimal::parse does, which throws std::overflow_error for one past 38 digits.
  virtual void add_decimal_text(std::size_t column, std::string_view text) {
    add_decimal(column, Decimal::parse(text));
  }
  virtual void add_text(std::size_t column, std::string_view v) = 0;
  virtual void add_bytes(std::size_t column, std::string_view v) = 0;
  virtual void add_date(std::size_t column, Date v) = 0;
  // Wall-clock microseconds since 1970-01-01 without `zone`; an instant (UTC) with it.
  virtual void add_datetime(std::size_t column, std::int64_t micros, std::string_view zone) = 0;
  virtual void end_row() = 0;
};

// What running a statement reports.
struct ExecResult {
  bool returns_rows = false;       // the statement produced a result set (maybe empty)
  std::int64_t affected_rows = 0;  // rows changed (or matched, as the server counts) for DML
};

// Result of Connection::query: the rows as Row maps keyed by column label, in server order.
struct QueryResult {
  bool returns_rows = false;
  std::int64_t affected_rows = 0;
  std::vector<std::string> columns;
  Rows rows;
};

// A sink that builds Row maps.
class RowCollector final : public ResultSink {
 public:
  void start(std::span<const ResultColumn> columns) override;
  void reserve(std::int64_t rows) override { rows_.reserve(static_cast<std::size_t>(rows)); }
  void add_null(std::size_t column) override;
  void add_bool(std::size_t column, bool v) override;
  void add_int(std::size_t column, std::int64_t v) override;
  void add_double(std::size_t column, double v) override;
  void add_decimal(std::size_t column, const Decimal& v) override;
  void add_text(std::size_t column, std::string_view v) override;
  void add_bytes(std::size_t column, std::string_view v) override;
  void add_date(std::size_t column, Date v) override;
  void add_datetime(std::size_t column, std::int64_t micros, std::string_view zone) override;
  void end_row() override;

  bool started() const noexcept { return started_; }
  const std::vector<std::string>& columns() const noexcept { return names_; }
  Rows take_rows() { return std::move(rows_); }

 private:
  void put(std::size_t column, Value v);

  bool started_ = false;
  std::vector<std::string> names_;           // the result's labels, as the driver gave them
  std::shared_ptr<const RowLayout> layout_;  // the distinct labels, shared by every row
  std::vector<std::size_t> slots_;           // result column -> place in the layout
  bool merged_ = false;                      // some label repeats
  std::vector<Value> current_;
  Rows rows_;
};

}  // namespace vesmer::sql
