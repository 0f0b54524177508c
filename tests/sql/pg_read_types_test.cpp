// The result types a PostgreSQL connection remembers for its reads: keyed by text and parameter
// types, bounded, the least recently used entry making room.
#include "sql/internal/pg_read_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesmer::sql::internal::pg {
namespace {

TEST(PgReadTypesTest, KeyedByTextAndParameterTypesBoundedLeastRecentlyUsedFirstOut) {
  ReadTypes types;
  const std::vector<TypeOid> none, one_bytea = {kBytea}, int8_text = {kInt8, kText};
  types.remember("SELECT $1", one_bytea, int8_text);
  EXPECT_EQ(types.find("SELECT $1", none), nullptr) << "other parameter types, another entry";
  ASSERT_NE(types.find("SELECT $1", one_bytea), nullptr);
  EXPECT_EQ(*types.find("SELECT $1", one_bytea), int8_text);
  types.remember("SELECT $1", one_bytea, std::vector<TypeOid>{kText});  // replaced in place
  EXPECT_EQ(*types.find("SELECT $1", one_bytea), std::vector<TypeOid>{kText});
  EXPECT_EQ(types.size(), 1u);

  for (std::size_t i = 1; i < ReadTypes::kCapacity; ++i) {
    types.remember("SELECT " + std::to_string(i), none, int8_text);
  }
  types.find("SELECT $1", one_bytea);  // used again: the oldest is now "SELECT 1"
  types.remember("SELECT 'new'", none, int8_text);
  EXPECT_EQ(types.size(), ReadTypes::kCapacity);
  EXPECT_NE(types.find("SELECT $1", one_bytea), nullptr);
  EXPECT_EQ(types.find("SELECT 1", none), nullptr);
  EXPECT_NE(types.find("SELECT 2", none), nullptr);

  types.forget("SELECT 2", none);
  EXPECT_EQ(types.find("SELECT 2", none), nullptr);
  const std::string long_text = "SELECT '" + std::string(ReadTypes::kMaxText, 'x') + "'";
  types.remember(long_text, none, int8_text);
  EXPECT_EQ(types.find(long_text, none), nullptr) << "a text past the bound is not kept";
}

}  // namespace
}  // namespace vesmer::sql::internal::pg
