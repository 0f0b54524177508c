// Stable multi-key sort. A single fixed-width or text key sorts (value, row) pairs, which keeps
// the hot loop free of indirection; several keys compare row pairs key by key. Nulls go first or
// last whatever the direction; NaN is greater than every number.
#include <algorithm>
#include <cmath>
#include <functional>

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

using RowCompare = std::function<int(std::int64_t, std::int64_t)>;

RowCompare make_compare(const Column& c, const SortKey& key) {
  const bool desc = key.order == SortOrder::kDescending;
  const int null_side = key.nulls == NullOrder::kFirst ? -1 : 1;
  auto with_nulls = [&c, null_side](auto value_compare) -> RowCompare {
    if (c.null_count() == 0) return value_compare;
    return [&c, null_side, value_compare](std::int64_t a, std::int64_t b) {
      const bool na = c.is_null(a);
      const bool nb = c.is_null(b);
      if (na || nb) return na == nb ? 0 : (na ? null_side : -null_side);
      return value_compare(a, b);
    };
  };
  if (c.type_id() == TypeId::kNull) return [](std::int64_t, std::int64_t) { return 0; };
  if (c.type().is_variable_width()) {
    return with_nulls([&c, desc](std::int64_t a, std::int64_t b) {
      const int r = c.view(a).compare(c.view(b));
      const int s = r < 0 ? -1 : (r > 0 ? 1 : 0);
      return desc ? -s : s;
    });
  }
  return dispatch_fixed(c.type_id(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    const T* v = c.values<T>().data();
    return with_nulls([v, desc](std::int64_t a, std::int64_t b) {
      const int r = compare_values(v[a], v[b]);
      return desc ? -r : r;
    });
  });
}

// Row order of a single key: null rows (in row order) on their side, the rest sorted stably as
// (value, row) pairs.
template <class T, class Get>
std::vector<std::int64_t> order_single(const Column& c, const SortKey& key, Get get) {
  const auto n = c.size();
  std::vector<std::int64_t> nulls;
  std::vector<std::pair<T, std::int64_t>> pairs;
  pairs.reserve(static_cast<std::size_t>(n - c.null_count()));
  for (std::int64_t i = 0; i < n; ++i) {
    if (c.null_count() && c.is_null(i)) {
      nulls.push_back(i);
    } else {
      pairs.emplace_back(get(i), i);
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
  std::vector<std::int64_t> order;
  order.reserve(static_cast<std::size_t>(n));
  if (key.nulls == NullOrder::kFirst) order = nulls;
  for (const auto& p : pairs) order.push_back(p.second);
  if (key.nulls == NullOrder::kLast) order.insert(order.end(), nulls.begin(), nulls.end());
  return order;
}

std::vector<std::int64_t> sort_order(const std::vector<const Column*>& cols,
                                     const std::vector<SortKey>& keys, std::int64_t n) {
  if (cols.size() == 1 && cols.front()->type_id() != TypeId::kNull) {
    const Column& c = *cols.front();
    if (c.type().is_variable_width()) {
      return order_single<std::string_view>(c, keys.front(), [&c](std::int64_t i) { return c.view(i); });
    }
    return dispatch_fixed(c.type_id(), [&](auto tag) {
      using T = typename decltype(tag)::type;
      const T* v = c.values<T>().data();
      return order_single<T>(c, keys.front(), [v](std::int64_t i) { return v[i]; });
    });
  }
  std::vector<RowCompare> compares;
  for (std::size_t k = 0; k < cols.size(); ++k) compares.push_back(make_compare(*cols[k], keys[k]));
  std::vector<std::int64_t> order(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    for (const auto& cmp : compares) {
      const int r = cmp(a, b);
      if (r != 0) return r < 0;
    }
    return false;
  });
  return order;
}

}  // namespace

Table Table::sort(const std::vector<SortKey>& keys) const {
  if (keys.empty()) return *this;
  std::vector<const Column*> cols;
  for (const auto& k : keys) cols.push_back(&column(k.column));
  const auto order = sort_order(cols, keys, num_rows_);
  return take(order);
}

}  // namespace vesmer
