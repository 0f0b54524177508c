// What the caches write and how they read ids: the meta record of a table and the ids of a
// column as a set or a list.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "datacache/meta_records.hpp"
#include "vesmer/datacache/kv_json_db.hpp"
#include "vesmer/table/table.hpp"

namespace vesmer::datacache_internal {

// {"instruments": distinct `instrument_id` values (a null counts), "instrument_list": those values
// in first-seen order (null as JSON null), "factors": column count - 2, "factor_list": every
// column but `trade_time` and `instrument_id`, in table order}. Throws std::out_of_range when
// `df` has no `instrument_id`.
KVJsonDB::Json meta_record(const Table& df);

// The non-null values of an id column as texts.
std::unordered_set<std::string> text_set(const Column& ids);

// The non-null values of an id column as texts, sealed for membership tests and set comparison.
NameList id_list(const Column& ids);

}  // namespace vesmer::datacache_internal
