// The result column types of the reads a PostgreSQL connection ran, remembered by SQL text and
// parameter types, so a repeated read asks for the result format its types allow in its one
// round trip instead of describing the statement first. A remembered entry is only a guess at
// the next result's types (a table may change in between): the reader checks each result's own
// types and replaces or forgets the entry. The most recently used kCapacity entries are kept,
// texts of at most kMaxText bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/internal/pg_decode.hpp"

namespace vesmer::sql::internal::pg {

class ReadTypes {
 public:
  static constexpr std::size_t kCapacity = 64;
  static constexpr std::size_t kMaxText = 16 * 1024;

  // The remembered column types of `sql` run with parameters of `params` types, or null. The
  // pointer lives until the next call that changes this object.
  const std::vector<TypeOid>* find(std::string_view sql, std::span<const TypeOid> params);
  // Remembers (or replaces) the column types; the least recently used entry makes room.
  void remember(std::string_view sql, std::span<const TypeOid> params,
                std::span<const TypeOid> columns);
  void forget(std::string_view sql, std::span<const TypeOid> params);

  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    std::string sql;
    std::vector<TypeOid> params;
    std::vector<TypeOid> columns;
    std::uint64_t last_use = 0;
  };
  Entry* lookup(std::uint64_t hash, std::string_view sql, std::span<const TypeOid> params);

  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace vesmer::sql::internal::pg
