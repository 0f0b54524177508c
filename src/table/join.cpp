// Hash joins. Both sides' key columns are cast to a common type; the right keys are hashed into
// dense ids (internal/keys.hpp) and the right rows bucketed by id; the left rows look their keys
// up in order, so the output keeps left order and, within a left row, right order.
#include <algorithm>
#include <unordered_set>

#include "table/internal/keys.hpp"
#include "vesmer/table/table.hpp"

namespace vesmer {

Table Table::join(const Table& right, const std::vector<std::string>& on, JoinHow how,
                  const std::string& suffix) const {
  if (on.empty()) throw std::invalid_argument("join needs at least one key column");
  const auto nl = num_rows_;
  const auto nr = right.num_rows();

  // Key columns of both sides cast to their common types.
  std::vector<Column> left_keys;
  std::vector<Column> right_keys;
  for (const auto& k : on) {
    const Column& a = column(k);
    const Column& b = right.column(k);
    const auto common = common_type(a.type(), b.type());
    if (!common) {
      throw std::invalid_argument("join key " + k + " has type " + vesmer::to_string(a.type()) +
                                  " on the left and " + vesmer::to_string(b.type()) +
                                  " on the right");
    }
    left_keys.push_back(a.cast(*common));
    right_keys.push_back(b.cast(*common));
  }
  // The right side is hashed, the left side probes it.
  const auto ids = table_internal::encode_probe(right_keys, left_keys);
  const auto right_null = table_internal::row_has_null(right_keys);
  const auto left_null = table_internal::row_has_null(left_keys);

  // Right rows bucketed by key id, in right order; rows with a null key never match.
  std::vector<std::int64_t> starts(ids.build.count + 1, 0);
  for (std::int64_t r = 0; r < nr; ++r) {
    const auto s = static_cast<std::size_t>(r);
    if (!right_null[s]) ++starts[ids.build.ids[s] + 1];
  }
  for (std::size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
  std::vector<std::int64_t> bucket(static_cast<std::size_t>(starts.back()));
  {
    std::vector<std::int64_t> fill(starts.begin(), starts.end() - 1);
    for (std::int64_t r = 0; r < nr; ++r) {
      const auto s = static_cast<std::size_t>(r);
      if (!right_null[s]) bucket[static_cast<std::size_t>(fill[ids.build.ids[s]]++)] = r;
    }
  }

  std::vector<std::int64_t> left_rows;
  std::vector<std::int64_t> right_rows;
  left_rows.reserve(static_cast<std::size_t>(nl));
  right_rows.reserve(static_cast<std::size_t>(nl));
  std::vector<std::uint8_t> matched(how == JoinHow::kFull ? static_cast<std::size_t>(nr) : 0, 0);
  for (std::int64_t l = 0; l < nl; ++l) {
    const auto s = static_cast<std::size_t>(l);
    std::int64_t b = 0;
    std::int64_t e = 0;
    const std::uint32_t id = ids.probe[s];
    if (!left_null[s] && id != table_internal::kNoMatch) {
      b = starts[id];
      e = starts[id + 1];
    }
    for (std::int64_t j = b; j < e; ++j) {
      const auto r = bucket[static_cast<std::size_t>(j)];
      left_rows.push_back(l);
      right_rows.push_back(r);
      if (!matched.empty()) matched[static_cast<std::size_t>(r)] = 1;
    }
    if (b == e && how != JoinHow::kInner) {
      left_rows.push_back(l);
      right_rows.push_back(-1);
    }
  }
  if (how == JoinHow::kFull) {
    for (std::int64_t r = 0; r < nr; ++r) {
      if (!matched[static_cast<std::size_t>(r)]) {
        left_rows.push_back(-1);
        right_rows.push_back(r);
      }
    }
  }

  std::vector<std::string> names;
  std::vector<Column> cols;
  const std::unordered_set<std::string_view> keys(on.begin(), on.end());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    names.push_back(names_[c]);
    if (how == JoinHow::kFull && keys.count(names_[c])) {
      // Coalesced key: the left value where there is a left row, else the right one.
      const auto k =
          static_cast<std::size_t>(std::find(on.begin(), on.end(), names_[c]) - on.begin());
      std::vector<std::int64_t> from(left_rows.size());
      for (std::size_t i = 0; i < from.size(); ++i) {
        from[i] = left_rows[i] >= 0 ? left_rows[i] : nl + right_rows[i];
      }
      cols.push_back(concat_columns({left_keys[k], right_keys[k]}).take(from));
    } else {
      cols.push_back(columns_[c].take(left_rows));
    }
  }
  std::unordered_set<std::string> taken(names_.begin(), names_.end());
  for (std::size_t c = 0; c < right.num_columns(); ++c) {
    const std::string& name = right.column_names()[c];
    if (keys.count(name)) continue;
    std::string out_name = taken.count(name) ? name + suffix : name;
    if (!taken.insert(out_name).second) {
      throw std::invalid_argument("join output would hold the column " + out_name + " twice");
    }
    names.push_back(std::move(out_name));
    cols.push_back(right.column(c).take(right_rows));
  }
  Table out(std::move(names), std::move(cols));
  return out;
}

}  // namespace vesmer
