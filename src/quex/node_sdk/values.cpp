/*
 * Reads stored row values into message-field types and provides small conversions shared by the
 * node kit. The Row overloads look the column up and pass the result (nullptr when the column is
 * missing) to the Value* overloads. Those map null to an empty or zero value, accept the kinds
 * listed in each, and throw through wrong_kind for any other kind.
 */
#include "quex/node_sdk/values.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "vesmer/util/text.hpp"

namespace vesmer::quex::node_sdk::internal {
namespace {

// Builds "column <column> holds a <kind> value where <want> is expected", with `want` carrying its
// own article, as in "an integer".
[[noreturn]] void wrong_kind(std::string_view column, const Value& v, std::string_view want) {
  throw std::invalid_argument("column " + std::string(column) + " holds a " +
                              std::string(v.kind_name()) + " value where " + std::string(want) +
                              " is expected");
}

}  // namespace

std::string text_or_empty(const Row& row, std::string_view column) {
  return text_or_empty(row.find(column), column);
}

std::int64_t int_or_zero(const Row& row, std::string_view column) {
  return int_or_zero(row.find(column), column);
}

double double_or_zero(const Row& row, std::string_view column) {
  return double_or_zero(row.find(column), column);
}

std::string text_or_empty(const Value* v, std::string_view column) {
  if (v == nullptr || v->is_null()) return {};
  if (const auto* s = v->get_if<std::string>()) return *s;
  // wrong_kind is [[noreturn]], so the function needs no return after it.
  wrong_kind(column, *v, "text");
}

std::int64_t int_or_zero(const Value* v, std::string_view column) {
  if (v == nullptr || v->is_null()) return 0;
  if (const auto* i = v->get_if<std::int64_t>()) return *i;
  // true gives 1 and false gives 0.
  if (const auto* b = v->get_if<bool>()) return *b ? 1 : 0;
  if (const auto* d = v->get_if<double>()) {
    // SQLite keeps an integral REAL in an INTEGER column as an integer; anything else is not one.
    if (std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) < 9.2e18) {
      return static_cast<std::int64_t>(*d);
    }
  }
  wrong_kind(column, *v, "an integer");
}

double double_or_zero(const Value* v, std::string_view column) {
  if (v == nullptr || v->is_null()) return 0.0;
  if (const auto* d = v->get_if<double>()) return *d;
  // Integers above 2^53 may lose precision in this conversion.
  if (const auto* i = v->get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* b = v->get_if<bool>()) return *b ? 1.0 : 0.0;
  wrong_kind(column, *v, "a number");
}

bool holds_ids(const Table& orders, const std::vector<std::string>& ids) {
  // The row count is compared first, so zero ids and zero rows give true even when the table has
  // no order_id column.
  if (orders.num_rows() != static_cast<std::int64_t>(ids.size())) return false;
  if (ids.empty()) return true;
  const auto at = orders.column_index("order_id");
  if (!at) return false;
  const Column& column = orders.column(*at);
  if (column.type_id() != TypeId::kText) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto row = static_cast<std::int64_t>(i);
    // A null order_id never matches, even against an empty id.
    if (column.is_null(row) || column.view(row) != ids[i]) return false;
  }
  return true;
}

std::int32_t to_int32(std::int64_t value, std::string_view field) {
  // 3000000000 exceeds the int32 maximum and throws std::overflow_error naming the field.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw std::overflow_error("value " + std::to_string(value) + " out of range for field " +
                              std::string(field));
  }
  return static_cast<std::int32_t>(value);
}

std::string row_text(const Row& row) {
  std::string out = "{";
  bool first = true;
  // Entries appear in the Row's own iteration order, with ", " before every entry except the
  // first.
  for (const auto& [name, value] : row) {
    if (!first) out += ", ";
    first = false;
    out += util::py_quote(name);
    out += ": ";
    out += repr(value);
  }
  out += "}";
  return out;
}

std::int64_t epoch_micros(const DateTime& t) { return t.instant().time_since_epoch().count(); }

// 2.71828 becomes 2718.28, then 2718, then 2.718, which py_float renders as text.
std::string round3_text(double x) { return util::py_float(std::round(x * 1000.0) / 1000.0); }

}  // namespace vesmer::quex::node_sdk::internal
