/*
 * Computes one output row per group for an aggregation. KeyIds gives, for each input row i, its
 * group ids[i] in 0..count-1. count tallies rows, sum accumulates in a widened type with overflow
 * checks, extreme keeps the row index of each group's min or max, and first and last pick a row
 * per group. Row-picking results are gathered with Column::take. aggregate dispatches on AggKind
 * and is the only entry outside this file's anonymous namespace.
 */
#include "vesmer/table/aggregate.hpp"

#include <cmath>

#include "table/internal/aggregate.hpp"
#include "table/internal/dispatch.hpp"
#include "vesmer/table/builder.hpp"

namespace vesmer {

// The name falls back from alias, to "count" when there is no column, to the column's own name.
const std::string& Aggregation::output_name() const {
  static const std::string kCount = "count";
  if (!alias.empty()) return alias;
  if (column.empty()) return kCount;
  return column;
}

namespace table_internal {
namespace {

// Later rows overwrite earlier ones, so each group keeps its last row. A group with no rows keeps
// -1.
std::vector<std::int64_t> last_rows(const KeyIds& keys) {
  std::vector<std::int64_t> last(keys.count, -1);
  for (std::size_t i = 0; i < keys.ids.size(); ++i)
    last[keys.ids[i]] = static_cast<std::int64_t>(i);
  return last;
}

// With no source column every row counts; otherwise only valid rows do.
Column count(const Column* src, const KeyIds& ids) {
  std::vector<std::int64_t> n(ids.count, 0);
  for (std::size_t i = 0; i < ids.ids.size(); ++i) {
    if (!src || src->is_valid(static_cast<std::int64_t>(i))) ++n[ids.ids[i]];
  }
  return make_column(std::move(n));
}

// A null-typed column sums to int64 zeros. Floating types accumulate in double, decimals in int128
// and everything else in int64, so bool sums count the true values.
Column sum(const Column& src, const KeyIds& ids) {
  const auto& t = src.type();
  if (t.id == TypeId::kNull) return make_column(std::vector<std::int64_t>(ids.count, 0));
  if (!t.is_numeric() && t.id != TypeId::kBool) {
    throw std::invalid_argument("cannot sum a column of type " + to_string(t));
  }
  return dispatch_fixed(t.id, [&](auto tag) -> Column {
    using T = typename decltype(tag)::type;
    using Acc =
        std::conditional_t<std::is_floating_point_v<T>, double,
                           std::conditional_t<std::is_same_v<T, int128_t>, int128_t, std::int64_t>>;
    std::vector<Acc> acc(ids.count, Acc{});
    const auto v = src.values<T>();
    for (std::size_t i = 0; i < ids.ids.size(); ++i) {
      if (!src.is_valid(static_cast<std::int64_t>(i))) continue;
      Acc& a = acc[ids.ids[i]];
      if constexpr (std::is_floating_point_v<Acc>) {
        a += static_cast<Acc>(v[i]);
      } else if (__builtin_add_overflow(a, static_cast<Acc>(v[i]), &a)) {
        // A wrapped total would be a wrong number that looks right.
        throw std::overflow_error("sum over a column of type " + to_string(t) + " overflows");
      }
    }
    if constexpr (std::is_same_v<Acc, int128_t>) {
      // The limit is 10^38: a decimal total with 39 or more digits is refused even though int128
      // could hold it.
      const int128_t limit = [] {
        int128_t p = 1;
        for (int k = 0; k < 38; ++k) p *= 10;
        return p;
      }();
      for (const auto a : acc) {
        if (a >= limit || a <= -limit) {
          throw std::overflow_error("sum over a column of type " + to_string(t) +
                                    " exceeds 38 digits");
        }
      }
    }
    if constexpr (std::is_same_v<Acc, int128_t>) {
      // The total keeps the source scale at precision 38.
      return make_column(DataType::decimal(38, t.scale), std::move(acc));
    } else {
      return make_column(std::move(acc));
    }
  });
}

// best holds the row of each group's current extreme; a group whose rows are all null keeps -1.
Column extreme(const Column& src, const KeyIds& ids, bool want_max) {
  const std::size_t groups = ids.count;
  std::vector<std::int64_t> best(groups, -1);  // row holding the group's current extreme
  if (src.type_id() == TypeId::kNull)
    return Column::nulls(src.type(), static_cast<std::int64_t>(groups));
  if (src.type().is_variable_width()) {
    for (std::size_t i = 0; i < ids.ids.size(); ++i) {
      const auto r = static_cast<std::int64_t>(i);
      if (src.is_null(r)) continue;
      auto& b = best[ids.ids[i]];
      // Variable-width values compare through their views; the strict comparison keeps the earlier
      // row on ties.
      if (b < 0 || (want_max ? src.view(r) > src.view(b) : src.view(r) < src.view(b))) b = r;
    }
    return src.take(best);
  }
  dispatch_fixed(src.type_id(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    const auto v = src.values<T>();
    for (std::size_t i = 0; i < ids.ids.size(); ++i) {
      const auto r = static_cast<std::int64_t>(i);
      if (src.is_null(r)) continue;
      auto& b = best[ids.ids[i]];
      if (b < 0) {
        b = r;
        continue;
      }
      const T x = v[i];
      const T y = v[static_cast<std::size_t>(b)];
      if constexpr (std::is_floating_point_v<T>) {
        // NaN loses to any number, so it is the result only when the group has nothing else.
        if (std::isnan(x)) continue;
        if (std::isnan(y)) {
          b = r;
          continue;
        }
      }
      // The strict comparison keeps the earliest row among equal values.
      if (want_max ? x > y : x < y) b = r;
    }
  });
  return src.take(best);
}

}  // namespace

// Count is the only kind allowed without a source column.
Column aggregate(const Column* src, AggKind kind, const KeyIds& ids) {
  if (kind == AggKind::kCount) return count(src, ids);
  if (!src) throw std::invalid_argument("aggregation needs a column");
  switch (kind) {
    case AggKind::kFirst:
      return src->take(first_rows(ids));
    case AggKind::kLast:
      return src->take(last_rows(ids));
    case AggKind::kSum:
      return sum(*src, ids);
    case AggKind::kMin:
      return extreme(*src, ids, false);
    case AggKind::kMax:
      return extreme(*src, ids, true);
    case AggKind::kCount:
      break;
  }
  // Reached only for a kind the switch does not list, which is then counted.
  return count(src, ids);
}

}  // namespace table_internal
}  // namespace vesmer
