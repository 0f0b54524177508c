// Aggregations for group-by and pivot.
//
// Each names a source column and an output name (the source's name unless aliased; "count" for a
// row count). Nulls are skipped by min, max, sum and count; first and last take the first or last
// row of the group as it is, null included. Sums of integers are int64, of floats float64, of
// decimals decimal(38, scale); a group without values sums to 0; an integer or decimal sum that
// does not fit throws std::overflow_error. Min and max skip NaN unless every value of the group is
// NaN.
//
// Example:
//   t.group_by({"instrument_id"}, {agg::last("close"), agg::sum("volume"), agg::count()});
#pragma once

#include <string>

namespace vesmer {

enum class AggKind { kMin, kMax, kFirst, kLast, kSum, kCount };

struct Aggregation {
  AggKind kind = AggKind::kFirst;
  std::string column;  // empty for a row count
  std::string alias;   // output name; empty: the column's name, or "count"

  Aggregation as(std::string name) const {
    Aggregation a = *this;
    a.alias = std::move(name);
    return a;
  }
  const std::string& output_name() const;
};

namespace agg {
inline Aggregation min(std::string column) { return {AggKind::kMin, std::move(column), {}}; }
inline Aggregation max(std::string column) { return {AggKind::kMax, std::move(column), {}}; }
inline Aggregation first(std::string column) { return {AggKind::kFirst, std::move(column), {}}; }
inline Aggregation last(std::string column) { return {AggKind::kLast, std::move(column), {}}; }
inline Aggregation sum(std::string column) { return {AggKind::kSum, std::move(column), {}}; }
// Non-null values of `column`; without a column, rows of the group.
inline Aggregation count(std::string column = {}) {
  return {AggKind::kCount, std::move(column), {}};
}
}  // namespace agg

}  // namespace vesmer
