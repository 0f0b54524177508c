// How statements travel on a PostgreSQL connection: every statement runs once, in one round trip;
// a table's column types changing under a read never fails it; and whatever a statement leaves
// behind (a COPY to or from the client, notifications) is cleared before the next.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
  std::unique_ptr<Connection> open() const { return connect(parse_url(backend_url(GetParam()))); }
  // The same server reached through `tap`.
  std::unique_ptr<Connection> open_through(const testing::PgWireTap& tap) const {
    const std::string url = "postgresql://" + percent_encode(*env("VESMER_PG_USER")) + ":" +
                            percent_encode(*env("VESMER_PG_PASSWORD")) +
                            "@127.0.0.1:" + std::to_string(tap.port()) + "/" +
                            *env("VESMER_PG_DB") + "?sslmode=disable&gssencmode=disable";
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

// Programs build texts with literal values, so most reads are new to the connection: a new text
// and a repeated one both run once and wait on the server once.
TEST_P(PostgresReadPathTest, EveryReadRunsOnceInOneRoundTrip) {
  const std::string host = *env("VESMER_PG_HOST");
  testing::PgWireTap tap(host, std::stoi(*env("VESMER_PG_PORT")));
  auto c = open_through(tap);
  // Each Sync or Flush is a wait for the server; each Execute a run of the statement.
  const auto waits = [&] { return tap.count('S') + tap.count('H'); };
  const auto runs = [&] { return tap.count('E'); };
  for (int i = 0; i < 6; ++i) {
    const std::string sql = i % 2 == 0 ? "SELECT " + std::to_string(i) + "::int8 AS n, 'x' AS t"
                                       : "SELECT $1::int8 AS n, interval '1 day' AS t";
    SCOPED_TRACE(sql);
    const int waits_before = waits(), runs_before = runs();
    const Row r =
        c->query({sql, i % 2 == 0 ? std::vector<Value>{} : std::vector<Value>{i}}).rows.at(0);
    EXPECT_EQ(r.at("n"), Value(i));
    EXPECT_EQ(runs() - runs_before, 1);
    EXPECT_EQ(waits() - waits_before, 1);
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
      // Through a type the library reads as text and back.
      const char* const types[] = {"int8", "inet USING ('10.0.0.' || v)::inet",
                                   "int4 USING split_part(host(v), '.', 4)::int4"};
      for (int i = 0; i < 6000 && !done; ++i) {
        other->execute({"ALTER TABLE " + t.name + " ALTER COLUMN v TYPE " + types[i % 3], {}});
      }
    } catch (const std::exception& e) {
      alter_failure = e.what();
    }
  });
  int failures = 0;
  std::string first_failure;
  for (int i = 0; i < 400; ++i) {
    // Every other read is a text not seen before; the rest repeat one text.
    const std::string sql = "SELECT id, v FROM " + t.name +
                            (i % 2 == 0 ? "" : " WHERE id > -" + std::to_string(i)) +
                            " ORDER BY id";
    try {
      const Rows rows = conn_->query({sql, {}}).rows;
      const Value& last = rows.empty() ? Value() : rows.back().at("v");
      if (rows.size() != 10 || (last != Value(10) && last != Value("10.0.0.10"))) {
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

// A read returns its rows whatever the table's column types became since it last ran, a type the
// library reads as text included, and runs once: a read that ran is never lost.
TEST_P(PostgresReadPathTest, AReadFollowsTheTableAndRunsOnce) {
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
  alter("inet USING ('10.0.0.' || v::int)::inet");
  EXPECT_EQ(read(), Value("10.0.0.1"));
  alter("int USING 7");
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
  // In a transaction: a refused COPY TO STDOUT leaves it open and well; a refused COPY FROM
  // STDIN fails, and so aborts it, which its error says.
  conn_->begin();
  EXPECT_THROW(conn_->execute({"COPY (SELECT 1) TO STDOUT", {}}), std::runtime_error);
  EXPECT_EQ(one("SELECT 3 AS n").at("n"), Value(3));
  conn_->commit();
  conn_->begin();
  try {
    conn_->execute({"COPY " + table + " FROM STDIN", {}});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("the transaction it ran in is aborted"), std::string::npos)
        << e.what();
  }
  conn_->rollback();
  EXPECT_EQ(one("SELECT count(*) AS n FROM " + table).at("n"), Value(1));
}

// A program's DISCARD ALL or RESET (run before a connection is handed on, say) returns the
// session to the database's or role's defaults, here odd ones given as connection options; so do
// a RESET inside a function, a procedure or a DO block, a SET ... TO DEFAULT, and a ROLLBACK TO a
// savepoint taken after a RESET in a transaction that an error aborted. The cells read the same
// after each, on that connection and on the pool's next lease.
TEST_P(PostgresReadPathTest, CellsReadTheSameWhateverReturnsTheSessionToItsDefaults) {
  Engine engine(backend_url(GetParam()) +
                    "?options=-c%20DateStyle%3DSQL%2CDMY%20-c%20IntervalStyle%3Dsql_standard%20"
                    "-c%20bytea_output%3Descape%20-c%20extra_float_digits%3D0",
                {.pool_size = 1});
  const std::string function = unique_name("reset_fn");
  const std::string procedure = unique_name("reset_proc");
  const auto plpgsql = [](const std::string& head) {
    return "CREATE " + head + " LANGUAGE plpgsql AS $$ BEGIN RESET ALL; " +
           (head.starts_with("FUNCTION") ? "RETURN 1; " : "") + "END $$";
  };
  engine.acquire()->execute({plpgsql("FUNCTION " + function + "() RETURNS int"), {}});
  engine.acquire()->execute({plpgsql("PROCEDURE " + procedure + "()"), {}});
  const Statement sql{
      "SELECT 0.1::float8 + 0.2::float8 AS f, '\\x01ff5c41'::bytea AS b, date '2024-03-04' AS d, "
      "interval '1 day 02:00' AS i, timestamptz '2024-03-04 10:00+00' AS tz",
      {}};
  const Row want{{"f", 0.1 + 0.2},
                 {"b", Bytes{std::string("\x01\xff\\A", 4)}},
                 {"d", make_date(2024, 3, 4)},
                 {"i", "1 day 02:00:00"},
                 {"tz", DateTime(make_local(2024, 3, 4, 10).time_since_epoch().count(), "UTC")}};
  const auto check = [&](Connection& c, const char* when) {
    const Row got = c.query(sql).rows.at(0);
    for (const auto& [name, value] : want) {
      EXPECT_TRUE(got.at(name) == value)
          << when << ": " << name << " is " << repr(got.at(name)) << ", not " << repr(value);
    }
  };
  // Each way as the statements it runs; the division by zero fails, as it is meant to.
  const std::vector<std::vector<std::string>> resets = {
      {"DISCARD ALL"},
      {"RESET ALL"},
      {"reset datestyle"},
      {"RESET extra_float_digits; SELECT 1"},
      {"SELECT " + function + "()"},
      {"CALL " + procedure + "()"},
      {"DO $$ BEGIN RESET ALL; END $$"},
      {"SET DateStyle TO DEFAULT"},
      {"SET IntervalStyle TO DEFAULT"},
      {"SET bytea_output TO DEFAULT"},
      {"BEGIN", "RESET ALL; SAVEPOINT b; SELECT 1/0", "ROLLBACK TO SAVEPOINT b", "COMMIT"},
      {"BEGIN", "RESET extra_float_digits; SAVEPOINT b; SELECT 1/0", "ROLLBACK TO SAVEPOINT b",
       "COMMIT"},
  };
  const auto run = [](Connection& c, const std::vector<std::string>& statements) {
    for (const std::string& statement : statements) {
      if (statement.ends_with("1/0")) {
        EXPECT_THROW(c.execute({statement, {}}), std::runtime_error);
      } else {
        c.execute({statement, {}});
      }
    }
  };
  for (const auto& reset : resets) {
    SCOPED_TRACE(reset.back());
    PooledConnection c = engine.acquire();
    check(*c, "before");
    run(*c, reset);
    check(*c, "after, on that connection");
    run(*c, reset);
    c.release();
    check(*engine.acquire(), "after, on the next lease");
  }
  engine.acquire()->execute({"DROP FUNCTION " + function + "()", {}});
  engine.acquire()->execute({"DROP PROCEDURE " + procedure + "()", {}});
}

// What the connection sets to keep its output forms ends with the program's own setting it
// answers: a DateStyle local to a transaction, to a savepoint's scope or set by a function ends
// with the transaction, and the session reads and parses dates as before; a RESET that a
// transaction commits leaves the session's defaults, and the forms are set again for it; one
// undone (a ROLLBACK, a ROLLBACK TO a savepoint taken before it, however deep and however named,
// a rolled-back chain, a failed subtransaction) leaves the program's own settings, and nothing is
// set. Each sequence runs on a connection of its own, whose defaults make a RESET matter
// (extra_float_digits 0 rounds a float8; the program's own 1 does not). "reads <DateStyle>[ /
// <extra_float_digits>]" checks the cells and the day-month order of date input at that point
// (digits 3 unless given); after the sequence the session is checked on that connection and on
// the pool's next lease.
TEST_P(PostgresReadPathTest, WhatKeepsTheFormsEndsWithTheProgramsOwnScope) {
  const std::string url =
      backend_url(GetParam()) + "?options=-c%20DateStyle%3DISO%2CMDY%20-c%20extra_float_digits%3D0";
  const std::string function = unique_name("local_style_fn");
  conn_->execute({"CREATE FUNCTION " + function +
                      "() RETURNS int LANGUAGE plpgsql AS $$ BEGIN "
                      "SET LOCAL DateStyle = 'SQL, DMY'; RETURN 1; END $$",
                  {}});
  const auto check = [](Connection& c, const std::string& style, const std::string& digits) {
    const Row got = c.query({"SELECT '01/02/2024'::date AS d, 0.1::float8 + 0.2::float8 AS f, "
                             "current_setting('DateStyle') AS style, "
                             "current_setting('extra_float_digits') AS digits",
                             {}})
                        .rows.at(0);
    EXPECT_EQ(to_string(got.at("style")), style);
    const Date day = style.ends_with("DMY") ? make_date(2024, 2, 1) : make_date(2024, 1, 2);
    EXPECT_EQ(repr(got.at("d")), repr(Value(day)));
    EXPECT_EQ(repr(got.at("f")), repr(Value(0.1 + 0.2)));
    EXPECT_EQ(to_string(got.at("digits")), digits);
  };
  struct Case {
    std::vector<std::string> steps;  // statements; a "1/0" one fails, as it is meant to
    std::string style = "ISO, MDY";  // the session's afterwards
    std::string digits = "3";
  };
  const std::vector<Case> cases = {
      {{"reads ISO, MDY", "BEGIN", "SET LOCAL DateStyle = 'SQL, DMY'", "reads ISO, DMY", "COMMIT"}},
      {{"BEGIN", "SAVEPOINT s", "SET LOCAL DateStyle = 'SQL, DMY'", "RELEASE SAVEPOINT s",
        "reads ISO, DMY", "COMMIT"}},
      {{"BEGIN", "SELECT set_config('DateStyle', 'SQL, DMY', true)", "reads ISO, DMY", "COMMIT"}},
      {{"BEGIN", "SELECT " + function + "()", "reads ISO, DMY", "COMMIT"}},
      {{"BEGIN", "SET LOCAL DateStyle = 'SQL, DMY'; SAVEPOINT s; SELECT 1/0",
        "ROLLBACK TO SAVEPOINT s", "reads ISO, DMY", "COMMIT"}},
      // The program's session-level style is undone as outside a transaction, its order kept.
      {{"BEGIN", "SET DateStyle = 'SQL, DMY'", "reads ISO, DMY", "COMMIT"}, "ISO, DMY"},
      {{"BEGIN", "RESET ALL", "reads ISO, MDY", "COMMIT"}},
      {{"BEGIN", "SET LOCAL DateStyle = 'SQL, DMY'", "RESET extra_float_digits", "reads ISO, DMY",
        "COMMIT"}},
      {{"BEGIN", "RESET ALL", "COMMIT AND CHAIN", "reads ISO, MDY", "ROLLBACK"}},
      {{"SET extra_float_digits = 1", "BEGIN", "RESET ALL", "reads ISO, MDY", "ROLLBACK"},
       "ISO, MDY",
       "1"},
      // Undone within the transaction, which then commits.
      {{"SET extra_float_digits = 1", "begin()", "SAVEPOINT a", "RESET ALL", "ROLLBACK TO a",
        "reads ISO, MDY / 1", "commit()"},
       "ISO, MDY",
       "1"},
      {{"SET extra_float_digits = 1", "BEGIN", "SAVEPOINT \"Outer\"", "SAVEPOINT b",
        "RESET extra_float_digits", "ROLLBACK TO SAVEPOINT \"Outer\"", "COMMIT"},
       "ISO, MDY",
       "1"},
      {{"SET extra_float_digits = 1", "BEGIN", "SAVEPOINT a", "RESET ALL", "SELECT 1/0",
        "ROLLBACK TO a", "COMMIT"},
       "ISO, MDY",
       "1"},
      {{"SET extra_float_digits = 1", "BEGIN", "SAVEPOINT a", "RESET ALL; SAVEPOINT b; SELECT 1/0",
        "ROLLBACK TO a", "reads ISO, MDY / 1", "COMMIT"},
       "ISO, MDY",
       "1"},
      {{"SET extra_float_digits = 1", "BEGIN", "SAVEPOINT a; RESET ALL; ROLLBACK TO a", "COMMIT"},
       "ISO, MDY",
       "1"},
      {{"SET extra_float_digits = 1", "begin()", "RESET ALL", "ROLLBACK AND CHAIN",
        "reads ISO, MDY / 1", "commit()"},
       "ISO, MDY",
       "1"},
      {{"SET extra_float_digits = 1", "BEGIN; RESET ALL; ROLLBACK"}, "ISO, MDY", "1"},
      {{"SET extra_float_digits = 1", "RESET ALL; SELECT 1/0"}, "ISO, MDY", "1"},
      // Kept: released into the transaction, brought back by a ROLLBACK TO a savepoint taken
      // after it, committed by a COMMIT AND CHAIN whose chain is rolled back.
      {{"SET extra_float_digits = 1", "BEGIN", "SAVEPOINT a", "RESET ALL", "RELEASE a", "COMMIT"}},
      {{"SET extra_float_digits = 1", "BEGIN", "RESET ALL; SAVEPOINT b; SELECT 1/0",
        "ROLLBACK TO b", "reads ISO, MDY", "COMMIT"}},
      {{"SET extra_float_digits = 1", "BEGIN", "RESET ALL; SAVEPOINT b; RESET work_mem",
        "ROLLBACK TO b", "reads ISO, MDY", "COMMIT"}},
      {{"SET extra_float_digits = 1", "BEGIN", "RESET ALL; COMMIT AND CHAIN", "reads ISO, MDY",
        "ROLLBACK"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(::testing::PrintToString(each.steps));
    Engine engine(url, {.pool_size = 1});
    PooledConnection c = engine.acquire();
    for (const std::string& step : each.steps) {
      if (step.starts_with("reads ")) {
        SCOPED_TRACE(step);
        const std::size_t slash = step.find(" / ");
        check(*c, step.substr(6, slash == std::string::npos ? std::string::npos : slash - 6),
              slash == std::string::npos ? "3" : step.substr(slash + 3));
      } else if (step == "begin()") {
        c->begin();
      } else if (step == "commit()") {
        c->commit();
      } else if (step.ends_with("1/0")) {
        EXPECT_THROW(c->execute({step, {}}), std::runtime_error);
      } else {
        c->execute({step, {}});
      }
    }
    check(*c, each.style, each.digits);
    c.release();
    SCOPED_TRACE("on the next lease");
    check(*engine.acquire(), each.style, each.digits);
  }
  conn_->execute({"DROP FUNCTION " + function + "()", {}});
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of bytes in use; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes the process's allocator holds in use (libpq's included).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// The library has no notification API: what a LISTEN brings in is dropped after each statement
// instead of piling up in libpq over the connection's life.
TEST_P(PostgresReadPathTest, NotificationsAreDroppedAfterEachStatement) {
  const std::string channel = unique_name("chan");
  conn_->execute({"LISTEN " + channel, {}});
  auto other = open();
  const std::string payload(1000, 'x');
  const auto notify = [&] {
    other->execute(
        {"SELECT pg_notify($1, $2 || g) FROM generate_series(1, 2000) g", {channel, payload}});
  };
  notify();  // the first round's buffers and libpq's grown input buffer are not the question
  for (int i = 0; i < 3; ++i) one("SELECT 1 AS n");
  const std::size_t before = heap_in_use();
  for (int round = 0; round < 3; ++round) {
    notify();
    for (int i = 0; i < 3; ++i) one("SELECT 1 AS n");
  }
  // 6,000 notifications of 1 KB were received in between; keeping them would hold 6 MB.
  EXPECT_LT(heap_in_use(), before + 1'000'000);
}

INSTANTIATE_TEST_SUITE_P(Results, PostgresReadPathTest, ::testing::Values("postgresql"),
                         testing::backend_name);

}  // namespace
}  // namespace vesmer::sql
