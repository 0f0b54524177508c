/*
 * Collects a query's result into a Table, cell by cell. start creates one Col per result column,
 * add_* fill column i row by row, and finish builds the columns and resets the collector so it can
 * start again. Each Col appends to a typed builder while the cells match its declared kind.
 * Decimals are buffered until their largest scale is known. At the first cell that does not match,
 * the Col turns its rows so far into Values and keeps gathering Values, which finish then types
 * through Table::from_rows. query_table runs a statement with a collector as the sink.
 */
#include "vesmer/sql/table_sink.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "vesmer/table/builder.hpp"

namespace vesmer::sql {
namespace {

// Phrases a kind for misfit messages, article included; kAny falls through to the generic wording.
const char* kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kBool:
      return "a bool";
    case ColumnKind::kInt64:
      return "an int64";
    case ColumnKind::kFloat64:
      return "a float64";
    case ColumnKind::kDecimal:
      return "a decimal";
    case ColumnKind::kText:
      return "text";
    case ColumnKind::kBytes:
      return "bytes";
    case ColumnKind::kDate:
      return "a date";
    case ColumnKind::kDateTime:
      return "a datetime";
    case ColumnKind::kAny:
      break;
  }
  return "of the column's type";
}

}  // namespace

// One result column: a typed builder while the cells match the column's kind, values after the
// first cell that does not (and from the start for kAny).
struct TableCollector::Col {
  ColumnKind kind = ColumnKind::kAny;
  // Which alternative is used depends on kind: bool uses uint8, int64 and datetime use int64, date
  // uses int32, and text and bytes use TextBuilder. Decimal and kAny leave it as monostate.
  std::variant<std::monostate, FixedBuilder<std::uint8_t>, FixedBuilder<std::int64_t>,
               FixedBuilder<double>, FixedBuilder<std::int32_t>, TextBuilder>
      builder;
  // Decimals: unscaled values and their scales until the column's largest scale is known.
  std::vector<int128_t> unscaled;
  std::vector<std::int32_t> scales;
  std::vector<std::uint8_t> decimal_valid;
  std::int32_t max_scale = 0;
  std::size_t max_scale_row = 0;  // its first row, named when another decimal does not fit it
  // Date-times: the zone comes with the first non-null cell.
  std::string zone;
  // Set by the first datetime cell, whatever its zone string is, so later cells are compared
  // against that zone.
  bool zone_known = false;
  // Once set, this stays true for the Col's life; every later cell goes to values.
  bool as_values = false;
  std::vector<Value> values;
  // The first cell that did not fit the column's kind, and its row, for the error when the
  // values cannot share one type.
  std::optional<Value> misfit;
  std::size_t misfit_row = 0;

  // Precondition: misfit holds a value; callers check that, or reach it only after add_value has
  // set it.
  std::string misfit_text() const {
    return repr(*misfit) + " at row " + std::to_string(misfit_row) + " is not " + kind_name(kind);
  }

  // Decimals get no builder here because their type depends on the largest scale seen. kAny starts
  // out gathering values.
  explicit Col(ColumnKind k) : kind(k) {
    switch (k) {
      case ColumnKind::kBool:
        builder.emplace<FixedBuilder<std::uint8_t>>(DataType::boolean());
        break;
      case ColumnKind::kInt64:
        builder.emplace<FixedBuilder<std::int64_t>>(DataType::int64());
        break;
      case ColumnKind::kFloat64:
        builder.emplace<FixedBuilder<double>>(DataType::float64());
        break;
      case ColumnKind::kDate:
        builder.emplace<FixedBuilder<std::int32_t>>(DataType::date());
        break;
      case ColumnKind::kDateTime:
        builder.emplace<FixedBuilder<std::int64_t>>(DataType::datetime());
        break;
      case ColumnKind::kText:
        builder.emplace<TextBuilder>(DataType::text());
        break;
      case ColumnKind::kBytes:
        builder.emplace<TextBuilder>(DataType::binary());
        break;
      case ColumnKind::kDecimal:
        break;
      case ColumnKind::kAny:
        as_values = true;
        break;
    }
  }

  // Precondition: row < unscaled.size(); null rows give a zero unscaled value at scale 0.
  Decimal decimal(std::size_t row) const { return {unscaled[row], scales[row]}; }

  // The cells a decimal column holds so far: the next one's row.
  std::size_t decimal_rows() const { return as_values ? values.size() : unscaled.size(); }

  // Every decimal at the largest scale: 1e37 beside 0.1 would need 39 digits.
  Column finish_decimal(const std::string& name) {
    // The precision is fixed at 38 and the scale is the largest seen. For 1.5 and 2.25, max_scale
    // is 2, so 1.5 is stored as unscaled 150.
    FixedBuilder<int128_t> b(DataType::decimal(38, max_scale));
    b.reserve(static_cast<std::int64_t>(unscaled.size()));
    for (std::size_t i = 0; i < unscaled.size(); ++i) {
      if (!decimal_valid[i]) {
        b.append_null();
        continue;
      }
      try {
        // rescale throws overflow_error when the value needs more than 38 digits at max_scale; the
        // message names both rows involved.
        b.append(decimal(i).rescale(max_scale).unscaled);
      } catch (const std::overflow_error&) {
        throw std::overflow_error(
            "column " + name + " holds decimals of no shared scale: " + decimal(i).to_string() +
            " at row " + std::to_string(i) + " does not fit in 38 digits at the scale of " +
            decimal(max_scale_row).to_string() + " at row " + std::to_string(max_scale_row));
      }
    }
    // The buffers are emptied because their contents now live in the finished column.
    unscaled.clear();
    scales.clear();
    decimal_valid.clear();
    return b.finish();
  }

  // Consumes the builder. An empty builder yields a zero-length null column.
  Column finish_typed() {
    Column c = std::visit(
        [&](auto& b) -> Column {
          if constexpr (std::is_same_v<std::decay_t<decltype(b)>, std::monostate>) {
            return Column::nulls(DataType::null(), 0);
          } else {
            return b.finish();
          }
        },
        builder);
    // The finished buffers are rebuilt under a datetime type that carries the zone; an empty zone
    // keeps the plain datetime type.
    if (kind == ColumnKind::kDateTime && !zone.empty()) {
      c = Column::make(DataType::datetime(zone), c.size(), c.values_buffer(), c.validity_buffer());
    }
    return c;
  }

  // Switches to gathering values, keeping the rows so far; decimals keep their own scales, which
  // need not share one.
  void to_values() {
    // Each buffered decimal becomes a Value with its own scale, and null rows become Value().
    if (kind == ColumnKind::kDecimal) {
      values.reserve(unscaled.size());
      for (std::size_t i = 0; i < unscaled.size(); ++i) {
        values.push_back(decimal_valid[i] ? Value(decimal(i)) : Value());
      }
      unscaled.clear();
      scales.clear();
      decimal_valid.clear();
    } else {
      // Finishes the typed builder and reads every cell back as a Value. This is why the builder
      // is no longer used once as_values is set.
      const Column c = finish_typed();
      values.reserve(static_cast<std::size_t>(c.size()));
      for (std::int64_t i = 0; i < c.size(); ++i) values.push_back(c.value(i));
    }
    as_values = true;
  }

  // The first misfit's row is values.size() after conversion, i.e. its 0-based row. After three
  // int64 cells, a text cell records row 3.
  void add_value(Value v) {
    if (!as_values) {
      to_values();
      misfit = v;
      misfit_row = values.size();
    }
    values.push_back(std::move(v));
  }
};

TableCollector::TableCollector() = default;
TableCollector::~TableCollector() = default;

// Clears earlier results, so the column order here fixes the index i that each add_* call uses.
void TableCollector::start(std::span<const ResultColumn> columns) {
  started_ = true;
  names_.clear();
  cols_.clear();
  for (const auto& c : columns) {
    names_.push_back(c.name);
    cols_.push_back(std::make_unique<Col>(c.kind));
  }
}

// Decimal columns reserve their three parallel buffers; monostate builders are skipped.
void TableCollector::reserve(std::int64_t rows) {
  for (auto& c : cols_) {
    if (c->kind == ColumnKind::kDecimal) {
      c->unscaled.reserve(static_cast<std::size_t>(rows));
      c->scales.reserve(static_cast<std::size_t>(rows));
      c->decimal_valid.reserve(static_cast<std::size_t>(rows));
      continue;
    }
    std::visit(
        [rows](auto& b) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(b)>, std::monostate>) b.reserve(rows);
        },
        c->builder);
  }
}

// A decimal null still pushes into all three buffers, so row r stays at index r in each;
// decimal_valid 0 marks it as null.
void TableCollector::add_null(std::size_t i) {
  Col& c = col(i);
  if (c.as_values) {
    c.values.emplace_back();
    return;
  }
  if (c.kind == ColumnKind::kDecimal) {
    c.unscaled.push_back(0);
    c.scales.push_back(0);
    c.decimal_valid.push_back(0);
    return;
  }
  std::visit(
      [](auto& b) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(b)>, std::monostate>) b.append_null();
      },
      c.builder);
}

void TableCollector::add_bool(std::size_t i, bool v) {
  Col& c = col(i);
  // get_if succeeds only for a kBool column, which is the only kind given a uint8 builder.
  if (auto* b = std::get_if<FixedBuilder<std::uint8_t>>(&c.builder); b && !c.as_values) {
    return b->append(v ? 1 : 0);
  }
  c.add_value(v);
}

void TableCollector::add_int(std::size_t i, std::int64_t v) {
  Col& c = col(i);
  // An int64 arriving in any other column, a float64 one included, becomes a Value, and from there
  // a possible mixture.
  if (c.kind == ColumnKind::kInt64 && !c.as_values) {
    return std::get<FixedBuilder<std::int64_t>>(c.builder).append(v);
  }
  c.add_value(Value(v));
}

void TableCollector::add_double(std::size_t i, double v) {
  Col& c = col(i);
  if (auto* b = std::get_if<FixedBuilder<double>>(&c.builder); b && !c.as_values) {
    return b->append(v);
  }
  c.add_value(v);
}

// The strict > keeps max_scale_row at the first row that reached the largest scale.
void TableCollector::add_decimal(std::size_t i, const Decimal& v) {
  Col& c = col(i);
  if (c.kind == ColumnKind::kDecimal && !c.as_values) {
    if (v.scale > c.max_scale) {
      c.max_scale = v.scale;
      c.max_scale_row = c.unscaled.size();
    }
    c.unscaled.push_back(v.unscaled);
    c.scales.push_back(v.scale);
    c.decimal_valid.push_back(1);
    return;
  }
  c.add_value(v);
}

// A parse overflow is rethrown with the column name, the text and the row this cell would take,
// which comes from decimal_rows.
void TableCollector::add_decimal_text(std::size_t i, std::string_view text) {
  Decimal v;
  try {
    v = Decimal::parse(text);
  } catch (const std::overflow_error&) {
    throw std::overflow_error("column " + names_[i] + " holds a decimal of more than 38 digits: " +
                              std::string(text) + " at row " + std::to_string(col(i).decimal_rows()));
  }
  add_decimal(i, v);
}

void TableCollector::add_text(std::size_t i, std::string_view v) {
  Col& c = col(i);
  if (c.kind == ColumnKind::kText && !c.as_values)
    return std::get<TextBuilder>(c.builder).append(v);
  c.add_value(v);
}

// The text is wrapped in Bytes so the gathered Value stays distinct from text.
void TableCollector::add_bytes(std::size_t i, std::string_view v) {
  Col& c = col(i);
  if (c.kind == ColumnKind::kBytes && !c.as_values) {
    return std::get<TextBuilder>(c.builder).append(v);
  }
  c.add_value(Bytes{std::string(v)});
}

// Stored as the Date's count since the epoch, narrowed to int32.
void TableCollector::add_date(std::size_t i, Date v) {
  Col& c = col(i);
  if (auto* b = std::get_if<FixedBuilder<std::int32_t>>(&c.builder); b && !c.as_values) {
    return b->append(static_cast<std::int32_t>(v.time_since_epoch().count()));
  }
  c.add_value(v);
}

// The first datetime's zone fixes the column's zone. For example, a "UTC" cell followed by a cell
// in any other zone sends the column to values.
void TableCollector::add_datetime(std::size_t i, std::int64_t micros, std::string_view zone) {
  Col& c = col(i);
  if (c.kind == ColumnKind::kDateTime && !c.as_values) {
    if (!c.zone_known) {
      c.zone = std::string(zone);
      c.zone_known = true;
    }
    if (c.zone == zone) return std::get<FixedBuilder<std::int64_t>>(c.builder).append(micros);
  }
  c.add_value(DateTime(micros, std::string(zone)));
}

// Typed columns are finished directly. A value column is rebuilt through one-column rows so that
// Table::from_rows picks a shared type or throws; its error gets the first misfit's text added.
Table TableCollector::finish() {
  std::vector<Column> columns;
  columns.reserve(cols_.size());
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    Col& c = *cols_[i];
    if (!c.as_values) {
      columns.push_back(c.kind == ColumnKind::kDecimal ? c.finish_decimal(names_[i])
                                                       : c.finish_typed());
      continue;
    }
    const bool holds_decimals =
        c.kind == ColumnKind::kDecimal &&
        std::any_of(c.values.begin(), c.values.end(), [](const Value& v) { return v.is<Decimal>(); });
    Rows rows(c.values.size());
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r][names_[i]] = std::move(c.values[r]);
    Table one;
    try {
      one = Table::from_rows(rows);
    } catch (const std::invalid_argument& e) {
      if (!c.misfit) throw;
      throw std::invalid_argument(std::string(e.what()) + ": " + c.misfit_text());
    }
    // Table::from_rows makes decimals beside a float64 (a NaN or an infinity of a numeric column)
    // float64, which rounds every decimal a double does not hold (12345678901234567.89): refused
    // like any other mixture.
    if (holds_decimals && one.num_columns() == 1 && one.column(0).type() == DataType::float64()) {
      throw std::invalid_argument("column " + names_[i] +
                                  " mixes float64 and decimal values: " + c.misfit_text());
    }
    // When from_rows gives no single column, the result falls back to a null-typed column with one
    // row per gathered value.
    columns.push_back(
        one.num_columns() == 1
            ? one.column(0)
            : Column::nulls(DataType::null(), static_cast<std::int64_t>(rows.size())));
  }
  // names_ is moved out, then cleared and started_ reset, so the collector is empty and ready for
  // another start.
  Table t(std::move(names_), std::move(columns));
  names_.clear();
  cols_.clear();
  started_ = false;
  return t;
}

// When execute never calls start, the collector stays unstarted and an empty Table is returned.
Table query_table(Connection& conn, const Statement& stmt) {
  TableCollector collector;
  conn.execute(stmt, &collector);
  return collector.started() ? collector.finish() : Table();
}

}  // namespace vesmer::sql
