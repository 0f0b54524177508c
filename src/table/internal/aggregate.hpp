// One aggregation over groups given by dense key ids: a column of one row per id.
#pragma once

#include "table/internal/keys.hpp"
#include "vesmer/table/aggregate.hpp"

namespace vesmer::table_internal {

// `src` may be null only for a row count. Throws std::invalid_argument for a sum over a
// non-numeric column.
Column aggregate(const Column* src, AggKind kind, const KeyIds& ids);

}  // namespace vesmer::table_internal
