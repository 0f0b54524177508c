// How statements travel on a PostgreSQL connection, in binary and in text results: a read runs
// once, in one round trip when its result types are remembered, in one implicit transaction with
// its description when not; a table's column types changing under a read never fails it; and
// whatever a statement leaves behind (a COPY to or from the client) is cleared before the next.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "sql/backends.hpp"
#include "sql/pg_wire_tap.hpp"
#include "vesmer/sql/engine.hpp"

namespace vesmer::sql {
namespace {

using testing::backend_url;
using testing::env;
using testing::percent_encode;
using testing::unique_name;

class PostgresReadPathTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    VESMER_REQUIRE_BACKEND(GetParam());
    conn_ = open();
  }
  bool binary() const { return GetParam() == "postgresql"; }
  std::unique_ptr<Connection> open() const { return connect(parse_url(backend_url(GetParam()))); }
  // The same server reached through `tap`.
  std::unique_ptr<Connection> open_through(const testing::PgWireTap& tap) const {
    std::string url = "postgresql://" + percent_encode(*env("VESMER_PG_USER")) + ":" +
                      percent_encode(*env("VESMER_PG_PASSWORD")) +
                      "@127.0.0.1:" + std::to_string(tap.port()) + "/" + *env("VESMER_PG_DB") +
                      "?sslmode=disable&gssencmode=disable";
    if (!binary()) url += "&result_format=text";
    return connect(parse_url(url));
  }
  Row one(const std::string& sql, std::vector<Value> params = {}) {
    QueryResult r = conn_->query({sql, std::move(params)});
    EXPECT_EQ(r.rows.size(), 1u) << sql;
    return r.rows.empty() ? Row{} : r.rows[0];
  }
  std::unique_ptr<Connection> conn_;
};

// A table other connections can see, dropped at the end of the test.
struct SharedTable {
  Connection& conn;
  std::string name = unique_name("shared");
  SharedTable(Connection& c, const std::string& columns) : conn(c) {
    conn.execute({"CREATE TABLE " + name + " (" + columns + ")", {}});
  }
  ~SharedTable() {
    try {
      conn.execute({"DROP TABLE IF EXISTS " + name, {}});
    } catch (...) {
    }
  }
};

TEST_P(PostgresReadPathTest, AReadRunsOnceInOneRoundTripOnceItsResultTypesAreKnown) {
  const std::string host = *env("VESMER_PG_HOST");
  testing::PgWireTap tap(host, std::stoi(*env("VESMER_PG_PORT")));
  auto c = open_through(tap);
  // Each Sync or Flush is a wait for the server; each Execute a run of the statement.
  const auto waits = [&] { return tap.count('S') + tap.count('H'); };
  const auto runs = [&] { return tap.count('E'); };
  for (const char* sql : {"SELECT $1::int8 AS n, 'x'::text AS t",
                          "SELECT $1::int8 AS n, interval '1 day' AS t"}) {  // text results
    SCOPED_TRACE(sql);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const int waits_before = waits(), runs_before = runs(), syncs_before = tap.count('S');
      const Row r = c->query({sql, {i}}).rows.at(0);
      EXPECT_EQ(r.at("n"), Value(i));
      EXPECT_EQ(runs() - runs_before, 1);
      // A read seen first is described and run in one implicit transaction (a Flush, not a
      // Sync, between the two), so no change to its tables can come between them.
      EXPECT_EQ(tap.count('S') - syncs_before, 1);
      EXPECT_EQ(waits() - waits_before, i == 0 && binary() ? 2 : 1);
    }
  }
  c.reset();
}

TEST_P(PostgresReadPathTest, ReadsRacingAColumnTypeChangeSucceed) {
  SharedTable t(*conn_, "id int, v int");
  conn_->execute({"INSERT INTO " + t.name + " SELECT g, g FROM generate_series(1, 10) g", {}});
  std::atomic<bool> done{false};
  std::string alter_failure;
  std::thread alter([&, other = open()] {
    try {
      for (int i = 0; i < 5000 && !done; ++i) {
        other->execute(
            {"ALTER TABLE " + t.name + " ALTER COLUMN v TYPE " + (i % 2 == 0 ? "int8" : "int4"),
             {}});
      }
    } catch (const std::exception& e) {
      alter_failure = e.what();
    }
  });
  int failures = 0;
  std::string first_failure;
  for (int i = 0; i < 400; ++i) {
    // Every other read is a text not seen before, described afresh; the rest repeat one text.
    const std::string sql = "SELECT id, v FROM " + t.name +
                            (i % 2 == 0 ? "" : " WHERE id > -" + std::to_string(i)) +
                            " ORDER BY id";
    try {
      const Rows rows = conn_->query({sql, {}}).rows;
      if (rows.size() != 10 || rows.back().at("v") != Value(10)) {
        throw std::runtime_error("wrong rows");
      }
    } catch (const std::exception& e) {
      if (failures++ == 0) first_failure = e.what();
    }
  }
  done = true;
  alter.join();
  EXPECT_EQ(alter_failure, "");
  EXPECT_EQ(failures, 0) << first_failure;
}

// Remembered result types are a guess: each result is read by its own types, and a read is never
// run again. A column turned into a type the binary reader does not know fails the one read that
// asked for it in binary, with an error that says so; the next read is right.
TEST_P(PostgresReadPathTest, RememberedResultTypesFollowTheTable) {
  SharedTable t(*conn_, "v int");
  conn_->execute({"INSERT INTO " + t.name + " VALUES (1)", {}});
  const std::string seq = unique_name("seq");
  conn_->execute({"CREATE TEMPORARY SEQUENCE " + seq, {}});
  const std::string sql = "SELECT v, nextval('" + seq + "') AS n FROM " + t.name;
  std::int64_t runs = 0;
  const auto read = [&] {
    const Row r = one(sql);
    EXPECT_EQ(r.at("n"), Value(++runs)) << "the read ran once";
    return r.at("v");
  };
  const auto alter = [&](const std::string& type) {
    conn_->execute({"ALTER TABLE " + t.name + " ALTER COLUMN v TYPE " + type, {}});
  };
  EXPECT_EQ(read(), Value(1));
  alter("text");
  EXPECT_EQ(read(), Value("1"));
  alter("numeric(4, 1) USING v::numeric(4, 1)");
  EXPECT_EQ(read(), Value(Decimal::parse("1.0")));
  alter("inet USING ('10.0.0.' || v::int)::inet");  // no binary reader
  if (binary()) {
    try {
      read();
      ADD_FAILURE() << "an inet column asked for in binary was read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("column \"v\" changed type"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(one("SELECT currval('" + seq + "') AS n").at("n"), Value(++runs)) << "ran once";
  } else {
    EXPECT_EQ(read(), Value("10.0.0.1"));
  }
  EXPECT_EQ(read(), Value("10.0.0.1"));
  alter("int USING 7");
  EXPECT_EQ(read(), Value(7));
  EXPECT_EQ(read(), Value(7));
}

// The library has no COPY API: a COPY to or from the client is refused with an error saying so,
// the same each time, and the connection is idle for the next statement.
TEST_P(PostgresReadPathTest, CopyToOrFromTheClientIsRefusedAndTheConnectionStaysUsable) {
  const std::string table = unique_name("copy");
  conn_->execute({"CREATE TEMPORARY TABLE " + table + " (n int)", {}});
  conn_->execute({"INSERT INTO " + table + " VALUES (1)", {}});
  const std::string cases[] = {
      "COPY (SELECT 1) TO STDOUT",
      "COPY " + table + " FROM STDIN",
      "SELECT 1; COPY " + table + " TO STDOUT; SELECT 2",  // several statements in one text
      "COPY " + table + " FROM STDIN; SELECT 1",
  };
  for (const std::string& sql : cases) {
    SCOPED_TRACE(sql);
    std::string first;
    for (int i = 0; i < 2; ++i) {
      try {
        conn_->execute({sql, {}});
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("COPY"), std::string::npos) << e.what();
        if (i == 0) first = e.what();
        EXPECT_EQ(e.what(), first);
      }
      EXPECT_FALSE(conn_->broken());
      EXPECT_EQ(one("SELECT count(*) AS n FROM " + table).at("n"), Value(1));
      EXPECT_EQ(conn_->execute({"UPDATE " + table + " SET n = 1", {}}).affected_rows, 1);
    }
  }
  // In a transaction: a refused COPY TO STDOUT leaves it open and well.
  conn_->begin();
  EXPECT_THROW(conn_->execute({"COPY (SELECT 1) TO STDOUT", {}}), std::runtime_error);
  EXPECT_EQ(one("SELECT 3 AS n").at("n"), Value(3));
  conn_->commit();
}

INSTANTIATE_TEST_SUITE_P(Results, PostgresReadPathTest,
                         ::testing::Values("postgresql", "postgresql_text"), testing::backend_name);

}  // namespace
}  // namespace vesmer::sql
