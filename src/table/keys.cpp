/*
 * Turns key columns into dense ids: each column is hashed on its own into an IdMap, nulls taking
 * an id of their own, and several columns are folded one at a time by hashing the pair (id so far,
 * next column's id) into a second map. encode_probe runs the same passes on the build side, while
 * each probe row is looked up with find, which never adds ids, so a probe row the build lacks gets
 * kEmpty. first_rows and group_rows then work only on the finished ids.
 */
#include "table/internal/keys.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "table/internal/dispatch.hpp"

namespace vesmer::table_internal {
namespace {

// Marks a free slot and also a missing id; it equals kNoMatch, so a probe id of kEmpty reaches
// callers as kNoMatch.
constexpr std::uint32_t kEmpty = UINT32_MAX;

inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Open-addressing map from key to dense id (linear probing, load factor <= 1/2). Keys are kept
// by id, so a slot holds only the id.
template <class K>
class IdMap {
 public:
  // The slot count is a power of two, at least 16 and at least twice `expected`, so `hash & mask`
  // picks a slot; for example, an expected count of 20 gives 64 slots.
  explicit IdMap(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.assign(cap, kEmpty);
    keys_.reserve(expected);
    hashes_.reserve(expected);
  }

  // An id that no key maps to (the null key), numbered in sequence with the others.
  std::uint32_t reserve_id() {
    // This id is never entered into slots_, so find and id cannot return it. It is taken when the
    // first null row is seen, which keeps ids in order of first appearance.
    reserved_ = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(K{});
    hashes_.push_back(0);
    return reserved_;
  }

  // The id of `key`, or kEmpty when it has none.
  std::uint32_t find(const K& key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    // Linear probing; it always ends at a free slot because id keeps at most half of the slots
    // full.
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint32_t id = slots_[s];
      if (id == kEmpty) return kEmpty;
      if (hashes_[id] == hash && keys_[id] == key && id != reserved_) return id;
    }
  }

  std::uint32_t id(const K& key, std::uint64_t hash) {
    std::size_t mask = slots_.size() - 1;
    std::size_t s = hash & mask;
    while (true) {
      const std::uint32_t id = slots_[s];
      if (id == kEmpty) break;
      if (hashes_[id] == hash && keys_[id] == key && id != reserved_) return id;
      s = (s + 1) & mask;
    }
    // A new id is keys_.size(), so ids run 0, 1, 2, … in order of first insertion.
    const auto id = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(key);
    hashes_.push_back(hash);
    slots_[s] = id;
    // Grows once more than half the slots hold ids, which keeps probe runs short.
    if (keys_.size() * 2 > slots_.size()) grow();
    return id;
  }

 private:
  void grow() {
    // A slot's position depends on the mask, so every id is placed again from its stored hash.
    slots_.assign(slots_.size() * 2, kEmpty);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t id = 0; id < keys_.size(); ++id) {
      if (id == reserved_) continue;
      std::size_t s = hashes_[id] & mask;
      while (slots_[s] != kEmpty) s = (s + 1) & mask;
      slots_[s] = id;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::vector<K> keys_;
  std::vector<std::uint64_t> hashes_;
  std::uint32_t reserved_ = kEmpty;
};

// Bit pattern of a fixed-width value with NaN and -0.0 made canonical.
template <class T>
auto key_of(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    // Every NaN gets one bit pattern, and -0.0, which compares equal to 0, becomes +0.0, so values
    // that must match always give equal keys.
    if (std::isnan(v)) v = std::numeric_limits<T>::quiet_NaN();
    if (v == T{0}) v = T{0};
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return bits;
  } else if constexpr (std::is_same_v<T, int128_t>) {
    return v;
  } else {
    // Goes through int64 so that every integer and bool type lands in one 64-bit key; sign
    // extension keeps signed values distinct.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  }
}

template <class K>
std::uint64_t hash_of(const K& k) {
  if constexpr (std::is_same_v<K, int128_t>) {
    const auto u = static_cast<uint128_t>(k);
    // Both halves feed the hash, so 128-bit values that differ only in the high half still spread
    // across slots.
    return mix(static_cast<std::uint64_t>(u) ^ mix(static_cast<std::uint64_t>(u >> 64)));
  } else if constexpr (std::is_same_v<K, std::string_view>) {
    return mix(std::hash<std::string_view>{}(k));
  } else {
    return mix(k);
  }
}

// Ids of the rows of `c`; with `probe` (a column of the same type), also the id of each probe
// row's equal `c` row, or kEmpty when `c` has none.
KeyIds encode_one(const Column& c, const Column* probe = nullptr,
                  std::vector<std::uint32_t>* probe_ids = nullptr) {
  const auto n = static_cast<std::size_t>(c.size());
  KeyIds out;
  out.ids.resize(n);
  if (probe) probe_ids->assign(static_cast<std::size_t>(probe->size()), kEmpty);
  // A null-typed column holds only nulls: every row takes id 0, and when the build side has rows,
  // so does every probe row.
  if (c.type_id() == TypeId::kNull) {
    out.count = n ? 1 : 0;
    if (probe && n) probe_ids->assign(probe_ids->size(), 0);
    return out;
  }
  std::uint32_t null_id = kEmpty;
  auto run = [&](auto&& map, auto&& key_at, auto&& probe_key_at) {
    for (std::size_t i = 0; i < n; ++i) {
      if (c.is_null(static_cast<std::int64_t>(i))) {
        // All nulls share one id. It is reserved at the first null row, so its number fits the
        // order of first appearance.
        if (null_id == kEmpty) null_id = map.reserve_id();
        out.ids[i] = null_id;
        continue;
      }
      const auto k = key_at(i);
      out.ids[i] = map.id(k, hash_of(k));
    }
    if (!probe) return;
    for (std::size_t i = 0; i < probe_ids->size(); ++i) {
      if (probe->is_null(static_cast<std::int64_t>(i))) {
        (*probe_ids)[i] = null_id;
        continue;
      }
      const auto k = probe_key_at(i);
      (*probe_ids)[i] = map.find(k, hash_of(k));
    }
  };
  if (c.type().is_variable_width()) {
    // The expected count is capped at 65536; larger inputs grow the map as they go.
    IdMap<std::string_view> map(std::min<std::size_t>(n, 1 << 16));
    run(
        map, [&](std::size_t i) { return c.view(static_cast<std::int64_t>(i)); },
        [&](std::size_t i) { return probe->view(static_cast<std::int64_t>(i)); });
  } else {
    dispatch_fixed(c.type_id(), [&](auto tag) {
      using T = typename decltype(tag)::type;
      using K = decltype(key_of(T{}));
      const auto v = c.values<T>();
      const auto p = probe ? probe->values<T>() : std::span<const T>{};
      IdMap<K> map(std::min<std::size_t>(n, 1 << 16));
      run(
          map, [&](std::size_t i) { return key_of(v[i]); },
          [&](std::size_t i) { return key_of(p[i]); });
    });
  }
  std::uint32_t count = 0;
  // Ids are dense, so the largest id plus one is the distinct count; zero rows give 0.
  for (auto id : out.ids) count = std::max(count, id + 1);
  out.count = count;
  return out;
}

}  // namespace

KeyIds encode_keys(const std::vector<Column>& columns) {
  if (columns.empty()) return {};
  KeyIds acc = encode_one(columns.front());
  for (std::size_t c = 1; c < columns.size(); ++c) {
    const KeyIds next = encode_one(columns[c]);
    IdMap<std::uint64_t> map(std::min<std::size_t>(acc.ids.size(), 1 << 16));
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < acc.ids.size(); ++i) {
      // next.ids[i] is below next.count, so each pair maps to its own 64-bit key. For example, acc
      // ids [0,1,0], next ids [0,0,1] and next.count 2 give keys 0,2,1, which become ids 0,1,2.
      const std::uint64_t key = std::uint64_t{acc.ids[i]} * next.count + next.ids[i];
      acc.ids[i] = map.id(key, mix(key));
      count = std::max(count, acc.ids[i] + 1);
    }
    acc.count = count;
  }
  return acc;
}

ProbeIds encode_probe(const std::vector<Column>& build, const std::vector<Column>& probe) {
  ProbeIds out;
  if (build.empty()) return out;
  if (build.size() != probe.size()) throw std::logic_error("key column counts differ");
  for (std::size_t c = 0; c < build.size(); ++c) {
    if (build[c].type() != probe[c].type()) throw std::logic_error("key column types differ");
  }
  out.build = encode_one(build.front(), &probe.front(), &out.probe);
  std::vector<std::uint32_t> next_probe;
  for (std::size_t c = 1; c < build.size(); ++c) {
    const KeyIds next = encode_one(build[c], &probe[c], &next_probe);
    IdMap<std::uint64_t> map(std::min<std::size_t>(out.build.ids.size(), 1 << 16));
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < out.build.ids.size(); ++i) {
      const std::uint64_t key = std::uint64_t{out.build.ids[i]} * next.count + next.ids[i];
      out.build.ids[i] = map.id(key, mix(key));
      count = std::max(count, out.build.ids[i] + 1);
    }
    out.build.count = count;
    for (std::size_t i = 0; i < out.probe.size(); ++i) {
      // A probe row that is missing in any column cannot match the combined key.
      if (out.probe[i] == kEmpty || next_probe[i] == kEmpty) {
        out.probe[i] = kEmpty;
        continue;
      }
      const std::uint64_t key = std::uint64_t{out.probe[i]} * next.count + next_probe[i];
      // find adds nothing, so a pair of ids the build never had gives kEmpty.
      out.probe[i] = map.find(key, mix(key));
    }
  }
  return out;
}

std::vector<std::uint8_t> row_has_null(const std::vector<Column>& columns) {
  const std::size_t n = columns.empty() ? 0 : static_cast<std::size_t>(columns.front().size());
  std::vector<std::uint8_t> out(n, 0);
  for (const auto& c : columns) {
    // A column with no nulls leaves the mask unchanged.
    if (c.null_count() == 0) continue;
    for (std::size_t i = 0; i < n; ++i) out[i] |= c.is_null(static_cast<std::int64_t>(i));
  }
  return out;
}

std::vector<std::int64_t> first_rows(const KeyIds& keys) {
  std::vector<std::int64_t> first(keys.count, -1);
  for (std::size_t i = 0; i < keys.ids.size(); ++i) {
    // Rows are visited in order, so each id keeps its lowest row. Because ids are numbered by
    // first appearance, the result rises.
    if (first[keys.ids[i]] < 0) first[keys.ids[i]] = static_cast<std::int64_t>(i);
  }
  return first;
}

Groups group_rows(const KeyIds& keys) {
  Groups g;
  g.starts.assign(keys.count + 1, 0);
  // This is a counting sort: counts are stored one past each id, the prefix sum turns them into
  // starts, and `fill` places rows stably. For ids [1,0,1] with count 2, starts is [0,1,3] and
  // rows is [1,0,2].
  for (auto id : keys.ids) ++g.starts[id + 1];
  for (std::size_t i = 1; i < g.starts.size(); ++i) g.starts[i] += g.starts[i - 1];
  g.rows.resize(keys.ids.size());
  std::vector<std::int64_t> fill(g.starts.begin(), g.starts.end() - 1);
  for (std::size_t i = 0; i < keys.ids.size(); ++i) {
    g.rows[static_cast<std::size_t>(fill[keys.ids[i]]++)] = static_cast<std::int64_t>(i);
  }
  return g;
}

}  // namespace vesmer::table_internal
