// The typed fixture of the gateway's tests: a fresh `orders` table per test on each back end,
// seeded with five rows whose codes carry LIKE wildcards.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "dbo/database_test.hpp"

namespace vesmer::testing {

template <class B>
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (B::kService != nullptr) VESMER_REQUIRE_SERVICE(B::kService);
    db_ = std::make_unique<Database>(B::url(), DatabaseOptions{.pool_size = 2, .chunk_size = 3});
    table_ = unique_table();
    try {
      db_->execute("DROP TABLE IF EXISTS " + table_);
    } catch (const std::runtime_error& e) {
      // A driver not built yet in this tree.
      if (std::strstr(e.what(), "pending") != nullptr) GTEST_SKIP() << B::kDialect << " pending";
      throw;
    }
    const Types t = B::types();
    db_->execute("CREATE TABLE " + table_ + " (id " + t.bigint + " PRIMARY KEY, code " + t.text +
                 ", name " + t.text + ", price " + t.real + ", qty " + t.bigint + ", note " +
                 t.text + ")");
  }
  void TearDown() override {
    if (db_ != nullptr && !table_.empty()) {
      if (db_->in_transaction()) db_->rollback();
      db_->execute("DROP TABLE IF EXISTS " + table_);
    }
  }

  void seed() {
    db_->insert_many(table_, {
                                 {{"id", 1},
                                  {"code", "A_1"},
                                  {"name", "alpha"},
                                  {"price", 1.5},
                                  {"qty", 10},
                                  {"note", nullptr}},
                                 {{"id", 2},
                                  {"code", "AB1"},
                                  {"name", "Beta"},
                                  {"price", 2.5},
                                  {"qty", 20},
                                  {"note", "x"}},
                                 {{"id", 3},
                                  {"code", "50%"},
                                  {"name", "gamma"},
                                  {"price", 3.5},
                                  {"qty", 30},
                                  {"note", "y"}},
                                 {{"id", 4},
                                  {"code", "B2"},
                                  {"name", "delta"},
                                  {"price", 4.5},
                                  {"qty", 40},
                                  {"note", nullptr}},
                                 {{"id", 5},
                                  {"code", "C3"},
                                  {"name", "Épsilon"},
                                  {"price", 5.5},
                                  {"qty", 50},
                                  {"note", "z"}},
                             });
  }

  // The ids of the rows a select returns, in its order.
  std::vector<std::int64_t> ids(const Rows& rows) {
    std::vector<std::int64_t> out;
    for (const Row& r : rows) out.push_back(r.at("id").as<std::int64_t>());
    return out;
  }
  std::vector<std::int64_t> select_ids(const Filters& f, const OrderBy& order = {"id"}) {
    return ids(db_->select(table_, f, order));
  }
  std::string dialect() const { return B::kDialect; }
  bool native() const { return dialect() != "starrocks"; }

  std::unique_ptr<Database> db_;
  std::string table_;
};

using Backends = ::testing::Types<PgBackend, MysqlBackend, SqliteBackend, WarehouseBackend>;

struct BackendNames {
  template <class B>
  static std::string GetName(int) {
    return B::kDialect;
  }
};

}  // namespace vesmer::testing
