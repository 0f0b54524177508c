// Fixture of the warehouse store's tests: a private MariaDB database per test (created in SetUp,
// dropped in TearDown) behind the warehouse stand-in, an export root under the test sshd's home
// for the tests that configure SFTP, and helpers to seed tables and read the recorded statements.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/services.hpp"
#include "support/warehouse_standin.hpp"
#include "vesmer/dbo/database.hpp"
#include "vesmer/dbo/sr.hpp"

namespace vesmer {
// Values in failure messages as the system quotes them.
inline void PrintTo(const Value& v, std::ostream* os) { *os << repr(v); }
}  // namespace vesmer

namespace vesmer::testing {

// One read of the store in a table of cases: the call, the statement and bound values it must
// send, and the rows it must return.
struct StatementCase {
  const char* name;
  std::function<Table()> call;
  std::string sql;
  std::vector<Value> params;
  std::int64_t rows;
};

class SrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VESMER_REQUIRE_SERVICE("VESMER_MYSQL_HOST");
    static std::atomic<int> counter{0};
    db_name_ = "sr_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    admin_ = std::make_unique<Database>(mysql_url("research"));
    admin_->execute("DROP DATABASE IF EXISTS " + db_name_);
    admin_->execute("CREATE DATABASE " + db_name_);
    db_ = std::make_unique<Database>(mysql_url(db_name_));
    standin_ = std::make_unique<WarehouseStandIn>(db_name_);
  }

  void TearDown() override {
    sr_.reset();
    db_.reset();
    if (admin_) admin_->execute("DROP DATABASE IF EXISTS " + db_name_);
    if (!home_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(home_, ec);
    }
  }

  static std::string mysql_url(const std::string& database) {
    return "mysql://" + *env("VESMER_MYSQL_USER") + ":" + *env("VESMER_MYSQL_PASSWORD") + "@" +
           *env("VESMER_MYSQL_HOST") + ":" + *env("VESMER_MYSQL_PORT") + "/" + database;
  }

  StarRocksSetting setting(bool with_sftp = false) {
    StarRocksSetting s(*env("VESMER_MYSQL_HOST"), std::stoi(*env("VESMER_MYSQL_PORT")), 1,
                       *env("VESMER_MYSQL_USER"), *env("VESMER_MYSQL_PASSWORD"));
    if (with_sftp) {
      if (!env("VESMER_SFTP_HOST")) {
        ADD_FAILURE() << "test service missing: VESMER_SFTP_HOST";
      } else {
        home_ = *env("VESMER_SFTP_HOME") + "/" + db_name_;
        s.sftp = std::make_shared<SftpSetting>(
            *env("VESMER_SFTP_HOST"), std::stoi(*env("VESMER_SFTP_PORT")), *env("VESMER_SFTP_USER"),
            *env("VESMER_SFTP_PASSWORD"), home_);
      }
    }
    return s;
  }

  StarRocksOptions options() {
    StarRocksOptions o;
    o.connect = standin_->connector();
    o.sftp.known_hosts = env("VESMER_SFTP_KNOWN_HOSTS").value_or("");
    o.sftp.global_known_hosts = "/dev/null";
    o.sftp.sleep = [](std::chrono::milliseconds) {};
    return o;
  }

  // The store under test, behind the stand-in; with_sftp: exports into this test's own folder.
  StarRocks& sr(bool with_sftp = false) {
    sr_ = std::make_unique<StarRocks>(setting(with_sftp), options());
    return *sr_;
  }

  // Runs SQL on this test's database directly (seeding, checks).
  void exec(const std::string& sql) { db_->execute(sql); }

  // Runs every case and checks the last recorded statement, its values and the rows returned;
  // `also` checks more of each case's result.
  void check_statements(const std::vector<StatementCase>& cases,
                        const std::function<void(const StatementCase&, const Table&)>& also = {}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Table t = c.call();
      EXPECT_EQ(last().sql, c.sql);
      EXPECT_EQ(last().params, c.params);
      EXPECT_EQ(t.num_rows(), c.rows);
      if (also) also(c, t);
    }
  }

  WarehouseStandIn& wh() { return *standin_; }
  // The last recorded statement.
  WarehouseStandIn::Statement last() {
    auto all = standin_->statements();
    if (all.empty()) {
      ADD_FAILURE() << "no statement recorded";
      return {};
    }
    return all.back();
  }

  std::string db_name_;
  std::string home_;
  std::unique_ptr<Database> admin_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<WarehouseStandIn> standin_;
  std::unique_ptr<StarRocks> sr_;
};

// Values as a test writes them in expectations.
inline std::vector<Value> vals(std::initializer_list<Value> v) { return v; }

}  // namespace vesmer::testing
