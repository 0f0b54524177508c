/*
 * Builds the meta record the caches store for a table and reads id columns as sets or sealed lists
 * of texts. Each helper first turns the ids into text, casting columns of any other type, so
 * lookups by text ids work whatever the column's type.
 */
#include "datacache/cache_io.hpp"

#include <string_view>

namespace vesmer::datacache_internal {
namespace {

// Returns the column unchanged when it is already text, saving a cast.
Column as_text(const Column& ids) {
  return ids.type_id() == TypeId::kText ? ids : ids.cast(DataType::text());
}

}  // namespace

KVJsonDB::Json meta_record(const Table& df) {
  const Column ids = as_text(df.column("instrument_id").unique());
  KVJsonDB::Json list = KVJsonDB::Json::array();
  for (std::int64_t i = 0; i < ids.size(); ++i) {
    if (ids.is_null(i)) {
      list.push_back(nullptr);
    } else {
      list.push_back(std::string(ids.view(i)));
    }
  }
  KVJsonDB::Json factors = KVJsonDB::Json::array();
  for (const std::string& name : df.column_names()) {
    if (name != "trade_time" && name != "instrument_id") factors.push_back(name);
  }
  KVJsonDB::Json record = KVJsonDB::Json::object();
  // Counts unique values with a null one included, so ids A, B, null give 3 while instrument_list
  // holds "A", "B" and JSON null.
  record["instruments"] = ids.size();
  record["instrument_list"] = std::move(list);
  // Column count less the two key columns, e.g. five columns give 3.
  record["factors"] = static_cast<std::int64_t>(df.num_columns()) - 2;
  record["factor_list"] = std::move(factors);
  return record;
}

std::unordered_set<std::string> text_set(const Column& ids) {
  const Column text = as_text(ids);
  std::unordered_set<std::string> out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (std::int64_t i = 0; i < text.size(); ++i) {
    if (text.is_valid(i)) out.emplace(text.view(i));
  }
  return out;
}

NameList id_list(const Column& ids) {
  const Column text = as_text(ids);
  NameList out;
  for (std::int64_t i = 0; i < text.size(); ++i) {
    if (text.is_valid(i)) out.push_back(text.view(i));
  }
  // Sealed only after every id is in, as the lookups and comparisons that use the list expect.
  out.seal();
  return out;
}

}  // namespace vesmer::datacache_internal
