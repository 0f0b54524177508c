/*
 * Remembers at most kCapacity entries in a flat vector, found by a linear scan that compares the
 * hash first, then the full text and parameter types. find and remember stamp an entry with a
 * rising clock. remember reuses a matching entry, appends while below capacity, and otherwise
 * overwrites the entry with the smallest stamp. forget moves the last entry into the removed one's
 * place, so entries keep no order.
 */
#include "sql/internal/pg_read_types.hpp"

#include <algorithm>
#include <functional>

namespace vesmer::sql::internal::pg {
namespace {

std::uint64_t hash_of(std::string_view sql, std::span<const TypeOid> params) {
  std::uint64_t h = std::hash<std::string_view>{}(sql);
  // Each parameter type is mixed in turn, so the same types in another order give another hash;
  // lookup still compares text and types, so a collision only costs a comparison.
  for (const TypeOid t : params) h = (h ^ t) * 0x100000001b3ULL;
  return h;
}

}  // namespace

ReadTypes::Entry* ReadTypes::lookup(std::uint64_t hash, std::string_view sql,
                                    std::span<const TypeOid> params) {
  for (Entry& e : entries_) {
    if (e.hash == hash && e.sql == sql && std::ranges::equal(e.params, params)) return &e;
  }
  return nullptr;
}

const std::vector<TypeOid>* ReadTypes::find(std::string_view sql, std::span<const TypeOid> params) {
  Entry* e = lookup(hash_of(sql, params), sql, params);
  if (e == nullptr) return nullptr;
  e->last_use = ++clock_;
  return &e->columns;
}

void ReadTypes::remember(std::string_view sql, std::span<const TypeOid> params,
                         std::span<const TypeOid> columns) {
  // A longer text is never stored, so find keeps returning null for it.
  if (sql.size() > kMaxText) return;
  const std::uint64_t hash = hash_of(sql, params);
  Entry* e = lookup(hash, sql, params);
  if (e == nullptr && entries_.size() < kCapacity) e = &entries_.emplace_back();
  if (e == nullptr) {
    e = &*std::ranges::min_element(entries_, {}, &Entry::last_use);
  }
  // A found entry already has this key; only a new or evicted entry is given the text and
  // parameter types.
  if (e->hash != hash || e->sql != sql) {
    e->hash = hash;
    e->sql.assign(sql);
    e->params.assign(params.begin(), params.end());
  }
  e->columns.assign(columns.begin(), columns.end());
  e->last_use = ++clock_;
}

void ReadTypes::forget(std::string_view sql, std::span<const TypeOid> params) {
  if (Entry* e = lookup(hash_of(sql, params), sql, params)) {
    *e = std::move(entries_.back());
    entries_.pop_back();
  }
}

}  // namespace vesmer::sql::internal::pg
