// Small conversions the node kit shares between its sources: optional fields to row values,
// stored row values to message fields, checked narrowing to 32-bit message fields, and the text
// form of a row map in log lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesmer/sql/value.hpp"
#include "vesmer/table/table.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer::quex::node_sdk::internal {

template <class T>
Value opt_value(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

// A stored value read for a message field: null (or a missing column) gives the empty / zero
// value. Throws std::invalid_argument when the value is of another kind than the field's.
std::string text_or_empty(const Row& row, std::string_view column);
std::int64_t int_or_zero(const Row& row, std::string_view column);
double double_or_zero(const Row& row, std::string_view column);
// The same for one value (nullptr: a missing column) of `column`.
std::string text_or_empty(const Value* value, std::string_view column);
std::int64_t int_or_zero(const Value* value, std::string_view column);
double double_or_zero(const Value* value, std::string_view column);

// True when `orders` has exactly one row per id, in the same order, with those order_ids.
bool holds_ids(const Table& orders, const std::vector<std::string>& ids);

// `value` for a 32-bit message field; std::overflow_error naming `field` when it does not fit.
std::int32_t to_int32(std::int64_t value, std::string_view field);

// {'name': value, ...} with each value in its Python-style representation.
std::string row_text(const Row& row);

// Whole microseconds since the Unix epoch of a wall-clock time read in the host's local zone, or
// in its own zone when it has one.
std::int64_t epoch_micros(const DateTime& t);

// Seconds as a double, for elapsed-time arithmetic.
inline double seconds_of(SysTime t) {
  return static_cast<double>(t.time_since_epoch().count()) / 1e6;
}

// `x` rounded to three decimal places, in Python's float text (0.0, 0.004, 2.5).
std::string round3_text(double x);

}  // namespace vesmer::quex::node_sdk::internal
