// The gateway's engine: lazy connection, pool exhaustion, a killed server connection replaced
// before use, sessions holding one connection, and table definitions read on every call.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "dbo/database_test.hpp"
#include "support/in_forked_child.hpp"

namespace vesmer::testing {
namespace {

struct Server {
  const char* service;
  std::string (*url)();
  const char* pid_sql;
  std::string (*kill_sql)(std::int64_t pid);
};

const Server kServers[] = {
    {"VESMER_PG_HOST", [] { return pg_url(); }, "SELECT pg_backend_pid() AS pid",
     [](std::int64_t pid) { return "SELECT pg_terminate_backend(" + std::to_string(pid) + ")"; }},
    {"VESMER_MYSQL_HOST", [] { return mysql_url(); }, "SELECT CONNECTION_ID() AS pid",
     [](std::int64_t pid) { return "KILL " + std::to_string(pid); }},
};

std::int64_t pid_of(QueryResult r) {
  return r.records().at(0).at("pid").to_double();  // PG int4, MySQL bigint unsigned
}

TEST(DatabasePoolTest, ConstructionOpensNothingAndTheFirstStatementFails) {
  Database db("postgresql://nobody:secret@127.0.0.1:1/quant");
  try {
    db.query("SELECT 1");
    ADD_FAILURE() << "no server listens on port 1";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
  }
}

TEST(DatabasePoolTest, ExhaustedPoolTimesOut) {
  for (const Server& s : kServers) {
    SCOPED_TRACE(s.service);
    VESMER_REQUIRE_SERVICE(s.service);
    Database db(s.url(), {.pool_size = 1, .max_overflow = 0, .pool_timeout = 1});
    Session held = db.get_session();
    db.query_with_session("SELECT 1", held);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(db.query("SELECT 1"), sql::PoolTimeoutError);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    held.close();
    EXPECT_NO_THROW(db.query("SELECT 1"));
  }
}

TEST(DatabasePoolTest, KilledConnectionIsReplacedBeforeUse) {
  for (const Server& s : kServers) {
    SCOPED_TRACE(s.service);
    VESMER_REQUIRE_SERVICE(s.service);
    Database db(s.url());
    Database admin(s.url());
    const std::int64_t pid = pid_of(db.query(s.pid_sql));
    admin.query(s.kill_sql(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::int64_t again = 0;
    ASSERT_NO_THROW(again = pid_of(db.query(s.pid_sql)));
    EXPECT_NE(again, pid);
  }
}

TEST(DatabasePoolTest, SessionKeepsOneConnection) {
  for (const Server& s : kServers) {
    SCOPED_TRACE(s.service);
    VESMER_REQUIRE_SERVICE(s.service);
    Database db(s.url(), {.pool_size = 2});
    Session session = db.get_session();
    Session other = db.get_session();
    const auto first = pid_of(db.query_with_session(s.pid_sql, session));
    EXPECT_NE(pid_of(db.query_with_session(s.pid_sql, other)), first);
    EXPECT_EQ(pid_of(db.query_with_session(s.pid_sql, session)), first);
  }
}

// A forked worker whose copy of a transaction guard ends (it returns from the function that
// held it) rolls back nothing of the parent's: the parent's transaction goes on and commits.
TEST(DatabasePoolTest, AForkedChildEndingATransactionGuardLeavesTheParentsTransaction) {
  for (const Server& s : kServers) {
    SCOPED_TRACE(s.service);
    VESMER_REQUIRE_SERVICE(s.service);
    Database db(s.url());
    const std::string table = unique_table();
    db.execute("DROP TABLE IF EXISTS " + table);
    db.execute("CREATE TABLE " + table + " (id BIGINT)");
    Transaction tx = db.transaction();
    db.insert(table, {{"id", 1}});
    EXPECT_EQ(run_in_forked_child([&] { Transaction ended = std::move(tx); }), "");
    ASSERT_NO_THROW(db.insert(table, {{"id", 2}}));
    EXPECT_NO_THROW(tx.commit()) << "the transaction was ended";
    EXPECT_EQ(db.select(table).size(), 2u);
    db.execute("DROP TABLE " + table);
  }
}

// A forked worker may destroy its copy of a Database while a thread of the parent's is inside a
// transaction's statement: the turn that thread held at the fork is never let go of in the
// child, and the transaction is the parent's, which commits.
TEST(DatabasePoolTest, AForkedChildDestroysItsCopyWhileAParentThreadIsInATransaction) {
  VESMER_REQUIRE_SERVICE("VESMER_PG_HOST");
  auto db = std::make_unique<Database>(pg_url());
  const std::string table = unique_table();
  db->execute("DROP TABLE IF EXISTS " + table);
  db->execute("CREATE TABLE " + table + " (id BIGINT)");
  db->begin();
  db->insert(table, {{"id", 1}});
  std::atomic<bool> inside{false};
  std::thread busy([&] {
    inside = true;
    db->query("SELECT pg_sleep(2)");  // holds the transaction's turn meanwhile
  });
  while (!inside) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(run_in_forked_child([&] { db.reset(); }), "");
  busy.join();
  ASSERT_NO_THROW(db->insert(table, {{"id", 2}}));
  ASSERT_NO_THROW(db->commit());
  EXPECT_EQ(db->select(table).size(), 2u);
  db->execute("DROP TABLE " + table);
}

TEST(DatabasePoolTest, ColumnAddedBetweenOperationsIsSeen) {
  Database db("sqlite:///" + ::testing::TempDir() + unique_table() + ".db");
  const std::string table = unique_table();
  db.execute("DROP TABLE IF EXISTS " + table);
  db.execute("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY)");
  db.insert(table, {{"id", 1}, {"late", "dropped"}});
  db.execute("ALTER TABLE " + table + " ADD COLUMN late TEXT");
  db.insert(table, {{"id", 2}, {"late", "kept"}});
  const Rows rows = db.select(table, {}, {"id"});
  EXPECT_TRUE(rows[0].at("late").is_null());
  EXPECT_EQ(rows[1].at("late"), Value("kept"));
}

TEST(DatabasePoolTest, RefusedCommitReleasesTheTransaction) {
  VESMER_REQUIRE_SERVICE("VESMER_PG_HOST");
  Database db(pg_url());
  const std::string table = unique_table();
  db.execute("DROP TABLE IF EXISTS " + table);
  db.execute("CREATE TABLE " + table + " (id BIGINT, CONSTRAINT " + table +
             "_u UNIQUE (id) DEFERRABLE INITIALLY DEFERRED)");
  // A deferred constraint is checked at commit: the scope's commit is refused.
  EXPECT_THROW(db.transaction([&](Database& tx) {
    tx.insert_many(table, {{{"id", 1}}, {{"id", 1}}});
  }),
               std::runtime_error);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_TRUE(db.select(table).empty());
  db.execute("DROP TABLE " + table);
}

}  // namespace
}  // namespace vesmer::testing
