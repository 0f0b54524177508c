// Stable multi-key sort, least significant key first: each key is one stable pass over the row
// order the previous pass left, sorting (value, row) pairs so the hot loop reads no column through
// an indirection. Stability of every pass makes the result ordered by all keys and keeps rows
// equal in every key in their original order. Nulls go first or last whatever the direction;
// NaN is greater than every number.
#include <algorithm>
#include <cmath>

#include "table/internal/dispatch.hpp"
#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

using table_internal::dispatch_fixed;

template <class T>
int compare_values(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    const bool na = std::isnan(a);
    const bool nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  }
  return a < b ? -1 : (b < a ? 1 : 0);
}

// `rows` reordered stably by one key: null rows on their side in their current order, the rest
// sorted as (value, row) pairs.
template <class T, class Get>
std::vector<std::int64_t> pass(const Column& c, const SortKey& key,
                               const std::vector<std::int64_t>& rows, Get get) {
  std::vector<std::int64_t> nulls;
  std::vector<std::pair<T, std::int64_t>> pairs;
  pairs.reserve(rows.size());
  const bool may_be_null = c.null_count() > 0;
  for (const auto r : rows) {
    if (may_be_null && c.is_null(r)) {
      nulls.push_back(r);
    } else {
      pairs.emplace_back(get(r), r);
    }
  }
  if (key.order == SortOrder::kAscending) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      return compare_values(a.first, b.first) < 0;
    });
  } else {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      return compare_values(a.first, b.first) > 0;
    });
  }
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  if (key.nulls == NullOrder::kFirst) out = nulls;
  for (const auto& p : pairs) out.push_back(p.second);
  if (key.nulls == NullOrder::kLast) out.insert(out.end(), nulls.begin(), nulls.end());
  return out;
}

std::vector<std::int64_t> sort_pass(const Column& c, const SortKey& key,
                                    const std::vector<std::int64_t>& rows) {
  if (c.type_id() == TypeId::kNull) return rows;  // all rows equal
  if (c.type().is_variable_width()) {
    return pass<std::string_view>(c, key, rows, [&c](std::int64_t i) { return c.view(i); });
  }
  return dispatch_fixed(c.type_id(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    const T* v = c.values<T>().data();
    return pass<T>(c, key, rows, [v](std::int64_t i) { return v[i]; });
  });
}

}  // namespace

Table Table::sort(const std::vector<SortKey>& keys) const {
  if (keys.empty()) return *this;
  std::vector<const Column*> cols;
  for (const auto& k : keys) cols.push_back(&column(k.column));
  std::vector<std::int64_t> order(static_cast<std::size_t>(num_rows_));
  for (std::int64_t i = 0; i < num_rows_; ++i) order[static_cast<std::size_t>(i)] = i;
  for (std::size_t k = keys.size(); k-- > 0;) order = sort_pass(*cols[k], keys[k], order);
  return take(order);
}

}  // namespace vesmer
