// Dense key ids: the rows of one or more key columns mapped to ids 0..count-1, equal rows sharing
// an id, ids numbered in order of first appearance. Joins, group-by, unique, pivot and is_in all
// work on these ids instead of comparing Values. Null equals null, NaN equals NaN and -0.0 equals
// 0.0 here; callers that must not match nulls check `row_has_null`.
#pragma once

#include <cstdint>
#include <vector>

#include "vesmer/table/column.hpp"

namespace vesmer::table_internal {

struct KeyIds {
  std::vector<std::uint32_t> ids;  // one per row
  std::uint32_t count = 0;         // distinct ids
};

// All columns must have one length (a table's columns).
KeyIds encode_keys(const std::vector<Column>& columns);

// Hash-join keys: ids of the `build` rows as encode_keys gives them, and for each `probe` row the
// id of the build rows equal to it, or kNoMatch. Column i of both sides must share one type.
inline constexpr std::uint32_t kNoMatch = UINT32_MAX;
struct ProbeIds {
  KeyIds build;
  std::vector<std::uint32_t> probe;
};
ProbeIds encode_probe(const std::vector<Column>& build, const std::vector<Column>& probe);

// Per row: 1 when any of `columns` is null there.
std::vector<std::uint8_t> row_has_null(const std::vector<Column>& columns);

// For each id, the first row that has it.
std::vector<std::int64_t> first_rows(const KeyIds& keys);

// Rows grouped by id: rows of id g are rows[starts[g] .. starts[g + 1]), in row order.
struct Groups {
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> rows;
};
Groups group_rows(const KeyIds& keys);

}  // namespace vesmer::table_internal
