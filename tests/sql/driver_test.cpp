// Behaviour every driver shares, run on each back end: type round trips, injection attempts,
// transactions, reflection, LIKE escaping, row-value IN, parameter-limit splitting and the kind
// of constraint errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "sql/backends.hpp"
#include "sql/sqlite_test_support.hpp"
#include "support/in_forked_child.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/sql/engine.hpp"
#include "vesmer/sql/table_sink.hpp"

namespace vesmer {
void PrintTo(const Value& v, std::ostream* os) { *os << repr(v) << " (" << v.kind_name() << ")"; }
}  // namespace vesmer

namespace vesmer::sql {
namespace {

using testing::backend_url;
using testing::HeldSink;
using testing::remove_sqlite_file;
using testing::unique_name;

class DriverTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    VESMER_REQUIRE_BACKEND(GetParam());
    engine_ = std::make_unique<Engine>(backend_url(GetParam()),
                                       PoolOptions{.pool_size = 2, .max_overflow = 2});
    table_ = unique_name("t");
  }
  void TearDown() override {
    if (!engine_) return;
    engine_->acquire()->execute({"DROP TABLE IF EXISTS " + d().quote_table(table_), {}});
    const Url url = engine_->url();
    engine_.reset();
    if (url.dialect == "sqlite") std::filesystem::remove(url.database);
  }

  const Dialect& d() const { return engine_->dialect(); }
  bool is(const char* name) const { return GetParam().starts_with(name); }
  bool mysql_protocol() const { return is("mysql") || is("starrocks"); }

  // A type name per back end: postgresql / mysql protocol / sqlite.
  std::string type(const char* pg, const char* my, const char* lite) const {
    return is("postgresql") ? pg : mysql_protocol() ? my : lite;
  }

  void create(const std::string& columns) {
    auto c = engine_->acquire();
    c->execute({"CREATE TABLE " + d().quote_table(table_) + " (" + columns + ")", {}});
  }

  Rows select_all(Connection& c, const std::string& order = "id") {
    return c.query(d().select({.table = table_, .order_by = {{order}}})).rows;
  }

  Rows fill_typed_table();

  std::unique_ptr<Engine> engine_;
  std::string table_;
};

// Fills a table with one column per value kind and returns the rows it holds.
Rows DriverTest::fill_typed_table() {
  create("id " + type("bigint", "bigint", "integer") + " PRIMARY KEY, i bigint, f " +
         type("double precision", "double", "real") + ", d decimal(20,6), t " +
         type("text", "text", "text") + ", b " + type("bytea", "longblob", "blob") +
         ", dt date, ts " + type("timestamp(6)", "datetime(6)", "datetime"));
  // SQLite keeps a decimal in a NUMERIC-affinity column as a double: 15 digits survive.
  const Decimal big = Decimal::parse(is("sqlite") ? "123456789.123456" : "12345678901234.123456");
  const std::string text = "Grüße, 世界 'single' \"double\" back\\slash `tick` %_";
  const Bytes blob{std::string("\0\x01\xff'\"\\x", 7)};
  Rows expected = {
      {{"id", 1},
       {"i", std::numeric_limits<std::int64_t>::max()},
       {"f", 1.5},
       {"d", big},
       {"t", text},
       {"b", blob},
       {"dt", make_date(2024, 2, 29)},
       {"ts", make_local(2024, 1, 31, 9, 30, 0, 123)}},
      {{"id", 2},
       {"i", std::numeric_limits<std::int64_t>::min()},
       {"f", -2.25e-300},
       {"d", Decimal::parse("-0.000001")},
       {"t", ""},
       {"b", Bytes{}},
       {"dt", make_date(1900, 1, 1)},
       {"ts", make_local(1969, 12, 31, 23, 59, 59, 999999)}},
      {{"id", 3},
       {"i", Value{}},
       {"f", Value{}},
       {"d", Value{}},
       {"t", Value{}},
       {"b", Value{}},
       {"dt", Value{}},
       {"ts", Value{}}},
  };
  Insert ins{.table = table_, .columns = expected[0].keys()};
  for (const Row& r : expected) {
    ins.rows.emplace_back();
    for (const auto& [k, v] : r) ins.rows.back().push_back(v);
  }
  auto c = engine_->acquire();
  EXPECT_EQ(c->execute_all(d().insert(ins)), 3);
  return expected;
}

TEST_P(DriverTest, ValuesRoundTripExactly) {
  const Rows expected = fill_typed_table();
  auto c = engine_->acquire();
  const Rows got = select_all(*c);
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (const auto& [k, v] : expected[i]) {
      SCOPED_TRACE("row " + std::to_string(i) + " column " + k);
      EXPECT_EQ(got[i].at(k), v);
    }
  }
}

TEST_P(DriverTest, ResultSetStraightIntoTableColumns) {
  const Rows expected = fill_typed_table();
  auto c = engine_->acquire();
  const Table t = query_table(*c, d().select({.table = table_, .order_by = {{"id"}}}));
  ASSERT_EQ(t.num_rows(), 3);
  EXPECT_EQ(t.column("i").type(), DataType::int64());
  EXPECT_EQ(t.column("f").type(), DataType::float64());
  EXPECT_EQ(t.column("d").type(), DataType::decimal(38, 6));
  EXPECT_EQ(t.column("t").type(), DataType::text());
  EXPECT_EQ(t.column("b").type(), DataType::binary());
  EXPECT_EQ(t.column("dt").type(), DataType::date());
  EXPECT_EQ(t.column("ts").type(), DataType::datetime());
  const Rows got = t.to_rows();
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (const auto& [k, v] : expected[i]) {
      SCOPED_TRACE("row " + std::to_string(i) + " column " + k);
      EXPECT_EQ(got[i].at(k), v);
    }
  }
  // No rows: the columns stay, typed; no result set: no columns.
  const Table none = query_table(*c, d().select({.table = table_, .where = eq("id", 99)}));
  EXPECT_EQ(none.num_rows(), 0);
  EXPECT_EQ(none.num_columns(), 8u);
  EXPECT_EQ(query_table(*c, d().delete_from(table_, eq("id", 99))).num_columns(), 0u);
  // An expression column (SQLite types it per cell) mixing NULL and integers.
  const Table expr = query_table(*c, {"SELECT CASE WHEN id = 1 THEN NULL ELSE id END AS x FROM " +
                                          d().quote_table(table_) + " ORDER BY id",
                                      {}});
  EXPECT_EQ(expr.column("x").type(), DataType::int64());
  EXPECT_EQ(expr.column("x").null_count(), 1);
}

TEST_P(DriverTest, NanIsKeptWhereTheServerCanStoreItAndRefusedElsewhere) {
  create("id integer PRIMARY KEY, f " + type("double precision", "double", "real"));
  auto c = engine_->acquire();
  const auto stmts = d().insert(
      {.table = table_, .columns = {"id", "f"}, .rows = {{1, std::nan("")}, {2, HUGE_VAL}}});
  if (is("postgresql")) {
    c->execute_all(stmts);
    const Rows rows = select_all(*c);
    EXPECT_TRUE(std::isnan(rows[0].at("f").as<double>()));
    EXPECT_EQ(rows[1].at("f"), Value(HUGE_VAL));
    return;
  }
  // MariaDB and SQLite hold no NaN (SQLite would store NULL): refused, nothing written.
  EXPECT_THROW(c->execute_all(stmts), std::invalid_argument);
  EXPECT_TRUE(select_all(*c).empty());
}

TEST_P(DriverTest, InjectionAttemptsInValuesAreStoredVerbatim) {
  create("id integer PRIMARY KEY, t " + type("text", "text", "text"));
  const std::vector<std::string> attacks = {
      "'); DROP TABLE " + table_ + "; --", "\\'; DROP TABLE " + table_ + "; --", "?", "$1", ":name",
      std::string("nul\0byte", 8)};
  auto c = engine_->acquire();
  for (std::size_t i = 0; i < attacks.size(); ++i) {
    SCOPED_TRACE(i);
    const Statement s = d().insert(
        {.table = table_, .columns = {"id", "t"}, .rows = {{static_cast<int>(i), attacks[i]}}})[0];
    if (is("postgresql") && attacks[i].find('\0') != std::string::npos) {
      EXPECT_THROW(c->execute(s), std::invalid_argument);  // PostgreSQL text holds no NUL
      continue;
    }
    c->execute(s);
    const Rows got = c->query(d().select({.table = table_, .where = eq("t", attacks[i])})).rows;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("t"), Value(attacks[i]));
  }
}

TEST_P(DriverTest, BindNamedTextStatements) {
  create("id integer PRIMARY KEY, t " + type("text", "text", "text"));
  auto c = engine_->acquire();
  const std::string q = d().quote_table(table_);
  c->execute(bind_named(d(), "INSERT INTO " + q + " (id, t) VALUES (:id, :t)",
                        Row{{"id", 7}, {"t", "it's :t"}}));
  const QueryResult r = c->query(bind_named(
      d(), "SELECT t, ':id' AS lit FROM " + q + " WHERE id = :id AND id >= :id", Row{{"id", 7}}));
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].at("t"), Value("it's :t"));
  EXPECT_EQ(r.rows[0].at("lit"), Value(":id"));
}

TEST_P(DriverTest, ResultShapesAndRowCounts) {
  create("id integer PRIMARY KEY, g integer");
  auto c = engine_->acquire();
  EXPECT_EQ(
      c->execute_all(d().insert(
          {.table = table_, .columns = {"id", "g"}, .rows = {{1, 1}, {2, 1}, {3, 1}, {4, 2}}})),
      4);
  // An UPDATE reports the rows it matched, also when a value does not change.
  EXPECT_EQ(c->execute(d().update(table_, {{"g", 1}}, eq("g", 1))).affected_rows, 3);
  const QueryResult none = c->query(d().select({.table = table_, .where = eq("g", 9)}));
  EXPECT_TRUE(none.returns_rows);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.columns, (std::vector<std::string>{"id", "g"}));
  const QueryResult del = c->query(d().delete_from(table_, in("id", {1, 2})));
  EXPECT_FALSE(del.returns_rows);
  EXPECT_EQ(del.affected_rows, 2);
  EXPECT_EQ(c->execute(d().delete_from(table_, in("id", {}))).affected_rows, 0);
}

TEST_P(DriverTest, LikeEscapesAndRowValueIn) {
  create("id integer PRIMARY KEY, a integer, t " + type("text", "varchar(32)", "text"));
  auto c = engine_->acquire();
  c->execute_all(d().insert({.table = table_,
                             .columns = {"id", "a", "t"},
                             .rows = {{1, 1, "50%off"},
                                      {2, 2, "50xoff"},
                                      {3, 3, "a_b\\c"},
                                      {4, 4, "axb\\c"},
                                      {5, 5, "ABC"}}}));
  auto ids = [&](const Expr& e) {
    std::vector<std::int64_t> out;
    for (const Row& r :
         c->query(d().select({.table = table_, .where = e, .order_by = {{"id"}}})).rows) {
      out.push_back(r.at("id").as<std::int64_t>());
    }
    return out;
  };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids(like("t", escape_like("50%") + "%", '\\')), V{1});
  EXPECT_EQ(ids(like("t", "%" + escape_like("_b\\c"), '\\')), V{3});
  EXPECT_EQ(ids(like("t", "%" + escape_like("b!c", '!'), '!')), V{});
  EXPECT_EQ(ids(not_like("t", "50%")), (V{3, 4, 5}));
  EXPECT_EQ(ids(ilike("t", "abc")), V{5});
  EXPECT_EQ(ids(tuple_in({"id", "a"}, {{1, 1}, {2, 9}, {4, 4}})), (V{1, 4}));
  EXPECT_EQ(ids(between("a", 2, 3) || is_null("t")), (V{2, 3}));
  EXPECT_EQ(ids(!in("id", {1, 2}) && not_in("a", {5})), (V{3, 4}));
}

TEST_P(DriverTest, TransactionVisibilityFromAnotherConnection) {
  create("id integer PRIMARY KEY");
  auto writer = engine_->acquire();
  auto reader = engine_->acquire();
  auto count = [&] { return reader->query(d().select({.table = table_})).rows.size(); };

  writer->begin();
  EXPECT_TRUE(writer->in_transaction());
  EXPECT_THROW(writer->begin(), std::logic_error);
  writer->execute_all(d().insert({.table = table_, .columns = {"id"}, .rows = {{1}}}));
  EXPECT_EQ(writer->query(d().select({.table = table_})).rows.size(), 1u);
  EXPECT_EQ(count(), 0u);
  writer->rollback();
  EXPECT_FALSE(writer->in_transaction());
  EXPECT_EQ(count(), 0u);

  writer->begin();
  writer->execute_all(d().insert({.table = table_, .columns = {"id"}, .rows = {{2}}}));
  writer->commit();
  EXPECT_EQ(count(), 1u);
  EXPECT_THROW(writer->commit(), std::logic_error);
  // Outside a transaction each statement commits at once.
  writer->execute_all(d().insert({.table = table_, .columns = {"id"}, .rows = {{3}}}));
  EXPECT_EQ(count(), 2u);
}

TEST_P(DriverTest, LeaseReturnedWithOpenTransactionIsRolledBack) {
  create("id integer PRIMARY KEY");
  {
    auto c = engine_->acquire();
    c->begin();
    c->execute_all(d().insert({.table = table_, .columns = {"id"}, .rows = {{1}}}));
  }
  auto c = engine_->acquire();
  EXPECT_FALSE(c->in_transaction());
  EXPECT_TRUE(c->query(d().select({.table = table_})).rows.empty());
}

// In a forked child: an inherited connection's rollback must be refused before it speaks.
void refuse_rollback_in_child(Connection& c) {
  try {
    c.rollback();
  } catch (const std::logic_error&) {
    return;
  }
  throw std::runtime_error("the child rolled back");
}

// A forked child that destroys or returns what it inherited, or asks the inherited pool for a
// connection, says nothing to the server: the parent's transactions and idle connection go on.
TEST_P(DriverTest, AForkedChildLeavesTheParentsSessionsAlone) {
  if (is("sqlite")) GTEST_SKIP() << "a SQLite connection has no session to end";
  create("id integer PRIMARY KEY");
  std::unique_ptr<Connection> own = connect(engine_->url());
  // Without the liveness check an idle connection the child ended would fail, not be replaced.
  auto engine = std::make_unique<Engine>(backend_url(GetParam()),
                                         PoolOptions{.pool_size = 2, .pre_ping = false});
  auto lease = std::make_unique<PooledConnection>(engine->acquire());
  engine->acquire()->query({"SELECT 1 AS x", {}});  // back in the pool, idle
  int last_id = 0;
  const auto insert = [&](Connection& c) {
    c.execute_all(d().insert({.table = table_, .columns = {"id"}, .rows = {{++last_id}}}));
  };
  own->begin();
  insert(*own);
  (*lease)->begin();
  insert(**lease);

  struct Case {
    const char* what;
    std::function<void()> child;
  };
  const Case cases[] = {
      {"connection destroyed", [&] { own.reset(); }},
      {"connection rolled back", [&] { refuse_rollback_in_child(*own); }},
      {"lease in a transaction returned", [&] { lease.reset(); }},
      {"engine with an idle connection destroyed", [&] { engine.reset(); }},
      {"pool asked for a connection",
       [&] {
         engine->acquire()->query({"SELECT 1 AS x", {}});
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(::vesmer::testing::run_in_forked_child(k.child), "");
    ASSERT_NO_THROW(insert(*own));
    ASSERT_NO_THROW(insert(**lease));
  }
  EXPECT_NO_THROW(engine->acquire()->query({"SELECT 1 AS x", {}})) << "the idle connection";
  own->commit();
  (*lease)->commit();
  EXPECT_EQ(select_all(*engine->acquire()).size(), static_cast<std::size_t>(last_id));
}

// SQLite: a forked child that destroys a connection in the middle of the parent's write
// transaction, or tries to roll it back, leaves the transaction, and its journal, to the parent.
TEST_P(DriverTest, AForkedChildLeavesTheParentsSqliteTransactionAlone) {
  if (!is("sqlite"))
    GTEST_SKIP() << "the servers' sessions: AForkedChildLeavesTheParentsSessionsAlone";
  create("id integer PRIMARY KEY, pad text");
  std::unique_ptr<Connection> own = connect(engine_->url());
  int next_id = 0;
  const auto insert = [&](int count) {
    for (const int last = next_id + count; next_id < last; ++next_id) {
      own->execute_all(d().insert({.table = table_,
                                   .columns = {"id", "pad"},
                                   .rows = {{next_id, std::string(4000, 'x')}}}));
    }
  };
  insert(10);
  own->begin();
  insert(2990);  // more than the page cache holds: pages reach the file before the commit

  struct Case {
    const char* what;
    std::function<void()> child;
  };
  const Case cases[] = {
      {"connection destroyed", [&] { own.reset(); }},
      {"connection rolled back",
       [&] {
         if (own->ping()) throw std::runtime_error("the child's copy answered a ping");
         refuse_rollback_in_child(*own);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(::vesmer::testing::run_in_forked_child(k.child), "");
    ASSERT_NO_THROW(insert(10));
  }
  ASSERT_NO_THROW(own->commit());
  EXPECT_EQ(select_all(*own).size(), static_cast<std::size_t>(next_id));
  const Rows check = own->query({"PRAGMA integrity_check", {}}).rows;
  EXPECT_EQ(check.at(0).begin()->second, Value("ok"));
}

// Inserts the ids 0, 1, ... into `table` through `c` until `stop`, mostly one autocommit
// statement each and every fourth time a batch of four in BEGIN/COMMIT; ends at the first error.
// Returns how many ids went in (reported done) and the error, if any.
std::pair<std::int64_t, std::string> insert_until(Connection& c, const std::string& table,
                                                  const std::atomic<bool>& stop) {
  // One statement, its value changed in place: the thread allocates little and spends its time
  // in SQLite, most of it in the writes and syncs of each commit (synchronous=FULL, SQLite's
  // default).
  Statement insert{"INSERT INTO " + Dialect::sqlite().quote_table(table) + " (id) VALUES (?)",
                   {Value(std::int64_t{0})}};
  std::int64_t done = 0;
  try {
    for (int round = 0; !stop.load(); ++round) {
      const bool batch = round % 4 == 3;
      if (batch) c.begin();
      for (int i = 0; i < (batch ? 4 : 1); ++i) {
        insert.params[0] = Value(done + i);
        c.execute(insert);
      }
      if (batch) c.commit();
      done += batch ? 4 : 1;
    }
  } catch (const std::exception& e) {
    return {done, e.what()};
  }
  return {done, ""};
}

// SQLite: children forked while a thread of the parent's writes through a connection destroy
// their copy of it. At the fork the thread is nearly always inside a statement or a COMMIT, so
// the copy is a statement or a commit half done, which the child must leave alone: the thread
// sees no error, every insert it saw done is in the file, the file is sound, and no child hangs
// (on SQLite's own mutexes, which the thread may hold at the fork). Each run shows the points
// the forks happen to land on, many but not all. The children leave by _exit: a leak check at
// exit() takes every lock of the sanitizers' allocator, which the thread may hold at the fork
// (GCC 12's is not fork-safe), and would hang the child for a reason of its own. For the same
// reason a child that allocates could, rarely, hang on one of those locks: run_in_forked_child
// then forks again in its place. The bound tells any other hang from a slow machine.
TEST(SqliteForkTest, ChildrenDestroyingTheirCopyLeaveTheParentsWritesAlone) {
  constexpr int kForks = 100;
  const Url url = parse_url(testing::backend_url("sqlite"));
  const std::string table = unique_name("t");
  const std::string quoted = Dialect::sqlite().quote_table(table);
  std::unique_ptr<Connection> conn = connect(url);
  conn->execute({"CREATE TABLE " + quoted + " (id integer PRIMARY KEY)", {}});
  std::atomic<bool> stop{false};
  auto writer =
      std::async(std::launch::async, insert_until, std::ref(*conn), table, std::cref(stop));
  for (int i = 0; i < kForks; ++i) {
    const std::string child = ::vesmer::testing::run_in_forked_child([&] { conn.reset(); });
    if (!child.empty()) {
      ADD_FAILURE() << "fork " << i << ": " << child;
      break;
    }
  }
  stop = true;
  const auto [done, error] = writer.get();
  EXPECT_EQ(error, "") << "after " << done << " inserts";
  conn.reset();

  auto check = connect(url);
  const Row r =
      check->query({"SELECT COUNT(*) AS n, MAX(id) AS last FROM " + quoted, {}}).rows.at(0);
  EXPECT_EQ(r.at("n").as<std::int64_t>(), done) << "rows in the file after the inserts done";
  if (done > 0) {
    EXPECT_EQ(r.at("last").as<std::int64_t>(), done - 1) << "the last id done";
  }
  EXPECT_EQ(check->query({"PRAGMA integrity_check", {}}).rows.at(0).begin()->second, Value("ok"));
  check.reset();
  std::filesystem::remove(url.database);
}

// SQLite: a forked child's own connection to a file that a connection it inherited has open, as
// its main file or attached. SQLite keeps one record per process of a file's locks, and the child
// starts with its parent's: a connection of the child's that joined it would lock nothing itself,
// and the parent's close, finding no other user, would checkpoint and delete the write-ahead log
// under the child's commits. So before the child opens such a file, by a connect or an ATTACH, it
// closes its copy, which it does when the copy was idle and no thread of the parent's was inside
// SQLite at the fork; otherwise the open is refused, naming why.
TEST(SqliteForkTest, AChildsOwnConnectionLosesNoCommit) {
  // How the parent's connection has the file open: as its main file, or attached to a connection
  // to another file or to an in-memory database, there with a shared cache.
  enum class Parent { kMain, kAttached, kAttachedInMemory, kSharedCacheAttachedInMemory };
  // How the child opens it; an ATTACH with a shared cache joins the one it inherited, which opens
  // nothing.
  enum class Child { kConnect, kAttach, kSharedCacheAttach };
  struct Case {
    const char* what;
    Parent parent;
    Child child;
    bool in_transaction_at_fork;  // the parent's connection
    bool thread_in_sqlite_at_fork;
    bool destroy_inherited;  // in the child, before it opens the file
    const char* refusal;     // what the child's open fails with; none: it opens
    const char* rows;        // the file's, in the end
  };
  const Case cases[] = {
      {"idle copy destroyed first", Parent::kMain, Child::kConnect, false, false, true, nullptr,
       "0,1,2"},
      {"idle copy left open", Parent::kMain, Child::kConnect, false, false, false, nullptr,
       "0,1,2"},
      {"copy in a transaction at the fork", Parent::kMain, Child::kConnect, true, false, true,
       "(a transaction was open on it), so it stays open here", "0,9"},
      {"a thread of the parent's inside SQLite at the fork", Parent::kMain, Child::kConnect, false,
       true, true, "(a thread of that process was inside SQLite), so it stays open here", "0"},
      {"the file attached to the idle copy left open", Parent::kAttached, Child::kConnect, false,
       false, false, nullptr, "0,1,2"},
      {"the idle copy's file attached, copy left open", Parent::kMain, Child::kAttach, false, false,
       false, nullptr, "0,1,2"},
      {"the idle copy's file attached, copy destroyed first", Parent::kMain, Child::kAttach, false,
       false, true, nullptr, "0,1,2"},
      {"a file attached to both", Parent::kAttached, Child::kAttach, false, false, false, nullptr,
       "0,1,2"},
      {"the file attached to an in-memory copy left open", Parent::kAttachedInMemory,
       Child::kConnect, false, false, false, nullptr, "0,1,2"},
      {"the file of a copy in a transaction attached", Parent::kAttached, Child::kAttach, true,
       false, false, "(a transaction was open on it), so it stays open here", "0,9"},
      {"the shared cache of a file attached to an in-memory copy left open",
       Parent::kSharedCacheAttachedInMemory, Child::kSharedCacheAttach, false, false, false,
       nullptr, "0,1,2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Url url = parse_url(testing::backend_url("sqlite"));  // the file under test
    const Url other = parse_url(testing::backend_url("sqlite"));
    const Url child_main = parse_url(testing::backend_url("sqlite"));
    // Through a connection whose main file is `other`, or the file's own.
    const bool through_other = k.parent != Parent::kMain;
    const auto insert = [](Connection& c, const char* schema, int x) {
      c.execute({"INSERT INTO " + std::string(schema) + ".t (x) VALUES (?)", {x}});
    };
    const char* parent_schema = through_other ? "f" : "main";
    const bool in_memory = k.parent == Parent::kAttachedInMemory ||
                           k.parent == Parent::kSharedCacheAttachedInMemory;
    std::unique_ptr<Connection> conn =
        connect(in_memory ? parse_url("sqlite://") : through_other ? other : url);
    const std::string shared_cache = "file:" + url.database + "?cache=shared";
    if (through_other) {
      conn->execute(
          {"ATTACH DATABASE ? AS f",
           {k.parent == Parent::kSharedCacheAttachedInMemory ? shared_cache : url.database}});
    }
    conn->query({"PRAGMA " + std::string(parent_schema) + ".journal_mode=WAL", {}});
    conn->execute({"CREATE TABLE " + std::string(parent_schema) + ".t (x integer)", {}});
    insert(*conn, parent_schema, 0);
    if (k.in_transaction_at_fork) {
      conn->begin();
      insert(*conn, parent_schema, 9);
    }
    HeldSink held;
    std::future<void> reader;
    if (k.thread_in_sqlite_at_fork) {
      reader = std::async(std::launch::async, [&] {
        connect(parse_url("sqlite://"))->execute({"SELECT 1", {}}, &held);
      });
      held.wait_inside();
    }
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        if (k.destroy_inherited) conn.reset();
        std::unique_ptr<Connection> own;
        const char* schema = k.child == Child::kConnect ? "main" : "f";
        try {
          if (k.child == Child::kConnect) {
            own = connect(url);
          } else {
            own = connect(child_main);
            own->execute({"ATTACH DATABASE ? AS f",
                          {k.child == Child::kAttach ? url.database : shared_cache}});
          }
        } catch (const std::exception& e) {
          if (k.refusal == nullptr || std::string(e.what()).find(k.refusal) == std::string::npos ||
              std::string(e.what()).find("open the file in a process started by exec") ==
                  std::string::npos) {
            throw;
          }
          own.reset();
        }
        if (k.refusal != nullptr && own) throw std::runtime_error("the open was not refused");
        if (own) insert(*own, schema, 1);
        char go = 0;
        if (::write(to_parent[1], "x", 1) != 1 || ::read(to_child[0], &go, 1) != 1) {
          throw std::runtime_error("the parent went away");
        }
        if (own) insert(*own, schema, 2);
        if (conn && own) {  // closed by the child's open: refused, then destroyed without a word
          for (const auto& use :
               std::vector<std::function<void()>>{[&] {
                                                    conn->execute({"SELECT 1", {}});
                                                  },
                                                  [&] { conn->commit(); }}) {
            try {
              use();
              throw std::runtime_error("the closed copy was used");
            } catch (const std::logic_error& e) {
              if (std::string(e.what()).find("cannot use a connection in a forked child") ==
                  std::string::npos) {
                throw;
              }
            }
          }
          conn.reset();
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "forked child: %s\n", e.what());
        status = 1;
      }
      ::_exit(status);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    char ready = 0;
    const bool child_ready = ::read(to_parent[0], &ready, 1) == 1;
    EXPECT_TRUE(child_ready) << "the child ended before its first insert";
    if (k.in_transaction_at_fork) conn->commit();
    conn.reset();  // the parent's last connection to the file: it checkpoints
    if (child_ready) {
      EXPECT_EQ(::write(to_child[1], "x", 1), 1);
    }
    ::close(to_parent[0]);
    ::close(to_child[1]);
    const auto reaped = ::vesmer::testing::reap_children({pid});
    EXPECT_EQ(reaped.stuck + static_cast<std::size_t>(reaped.failed), 0u)
        << "see the child's standard error";
    if (reader.valid()) {
      held.let_go();
      reader.get();
    }
    const Rows rows = connect(url)->query({"SELECT group_concat(x) AS xs FROM t", {}}).rows;
    EXPECT_EQ(rows.at(0).at("xs").as<std::string>(), k.rows);
    for (const Url* u : {&url, &other, &child_main}) remove_sqlite_file(u->database);
  }
}

// SQLite: a forked child's threads each open a connection of their own to the file of a copy the
// child inherited, while its main thread destroys the copy. Whichever gets to the copy first closes
// it; no connect acts on, or is refused for, a connection another thread of the child opened, so
// every connect and insert goes through and the file holds every row.
TEST(SqliteForkTest, AChildsThreadsConnectWhileItDestroysItsCopy) {
  constexpr int kForks = 20;
  constexpr int kThreads = 8;
  constexpr int kInserts = 20;
  for (const char* journal : {"WAL", "DELETE"}) {
    SCOPED_TRACE(journal);
    const Url url = parse_url(testing::backend_url("sqlite"));
    std::unique_ptr<Connection> conn = connect(url);
    conn->query({"PRAGMA journal_mode=" + std::string(journal), {}});
    conn->execute({"CREATE TABLE t (x integer)", {}});
    conn->execute({"INSERT INTO t (x) VALUES (0)", {}});
    for (int f = 0; f < kForks; ++f) {
      const std::string child = ::vesmer::testing::run_in_forked_child([&] {
        // All on one processor, as on a small machine: the threads take turns in the middle of
        // each other's connects.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(::sched_getcpu(), 0), &one);
        ::sched_setaffinity(0, sizeof one, &one);
        std::atomic<bool> go{false};
        std::vector<std::string> errors(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
          threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            try {
              const std::unique_ptr<Connection> own = connect(url);
              for (int k = 0; k < kInserts; ++k) {
                own->execute(
                    {"INSERT INTO t (x) VALUES (?)", {1 + (f * kThreads + i) * kInserts + k}});
              }
            } catch (const std::exception& e) {
              errors[static_cast<std::size_t>(i)] = e.what();
            }
          });
        }
        go = true;
        conn.reset();
        for (std::thread& t : threads) t.join();
        for (const std::string& e : errors) {
          if (!e.empty()) throw std::runtime_error(e);
        }
      });
      if (!child.empty()) {
        ADD_FAILURE() << "fork " << f << ": " << child;
        break;
      }
    }
    const Row r =
        conn->query({"SELECT COUNT(*) AS n, COUNT(DISTINCT x) AS d FROM t", {}}).rows.at(0);
    EXPECT_EQ(r.at("n").as<std::int64_t>(), 1 + kForks * kThreads * kInserts);
    EXPECT_EQ(r.at("d").as<std::int64_t>(), 1 + kForks * kThreads * kInserts);
    EXPECT_EQ(conn->query({"PRAGMA integrity_check", {}}).rows.at(0).begin()->second, Value("ok"));
    conn.reset();
    remove_sqlite_file(url.database);
  }
}

// A flag in memory shared with the process's forked children, which see the parent's writes and
// it theirs.
class SharedFlag {
 public:
  SharedFlag() {
    void* memory = ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    flag_ = new (memory) std::atomic<bool>(false);
  }
  SharedFlag(const SharedFlag&) = delete;
  SharedFlag& operator=(const SharedFlag&) = delete;
  ~SharedFlag() { ::munmap(flag_, sizeof(std::atomic<bool>)); }

  std::atomic<bool>& operator*() const { return *flag_; }
  std::atomic<bool>* operator->() const { return flag_; }

 private:
  std::atomic<bool>* flag_;
};

// SQLite: children forked while a thread of the parent's opens, writes to and closes connections
// to one file, over and over, each connect to a file of their own or to that one. SQLite's
// process-wide mutexes are held across every fork, so no child starts with one locked by that
// thread: each connect goes through, or, to the parent's file while a copy of its connection is
// open, is refused at once. Stops at the first child that does not end within its bound, showing
// where it waits.
//
// SQLite's busy handler is not fair: a loop that reconnects and writes without pause can hold
// the file past a waiter's whole timeout on a busy machine. So while a child uses the parent's
// file, the parent's loop lets the file go at the end of its round, and the child waits for that
// round alone; what the child inherited is what the fork found wherever the loop was.
TEST(SqliteForkTest, AChildsConnectNeverWaitsForTheParentsThreads) {
  constexpr int kForks = 300;
  const std::string parents = parse_url(testing::backend_url("sqlite")).database;
  const std::string childs = parse_url(testing::backend_url("sqlite")).database;
  const SharedFlag child_uses_parents;
  std::atomic<bool> stop{false};
  auto churn = std::async(std::launch::async, [&]() -> std::string {
    try {
      for (int i = 0; !stop.load(); ++i) {
        while (child_uses_parents->load() && !stop.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::unique_ptr<Connection> c = connect(parse_url("sqlite:///" + parents));
        c->execute({"CREATE TABLE IF NOT EXISTS t (x integer)", {}});
        c->execute({"INSERT INTO t (x) VALUES (?)", {i}});
      }
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  });
  for (int i = 0; i < kForks; ++i) {
    const bool same = i % 2 == 1;
    const std::string child = ::vesmer::testing::run_in_forked_child(
        [&] {
          if (same) *child_uses_parents = true;
          try {
            // Longer than any round of the parent's loop on a busy machine, shorter than the
            // child's bound.
            const std::unique_ptr<Connection> c = connect(
                parse_url("sqlite:///" + (same ? parents + "?timeout=20" : childs)));
            c->execute({"CREATE TABLE IF NOT EXISTS t (x integer)", {}});
            c->execute({"INSERT INTO t (x) VALUES (-1)", {}});
          } catch (const std::exception& e) {
            if (!same || std::string(e.what()).find("open the file in a process started by exec") ==
                             std::string::npos) {
              throw;
            }
          }
          // The parent's loop goes on while this child leaves and the next is forked, so that
          // the next fork too may land anywhere in a round.
          *child_uses_parents = false;
        },
        std::chrono::seconds(30));
    *child_uses_parents = false;  // left set by a child that failed
    if (!child.empty()) {
      ADD_FAILURE() << "fork " << i << (same ? ", to the parent's file: " : ": ") << child;
      break;
    }
  }
  stop = true;
  EXPECT_EQ(churn.get(), "");
  remove_sqlite_file(parents);
  remove_sqlite_file(childs);
}

// A program the host runs (exec, system(), popen()) inherits no descriptor of a connection:
// SQLite opens its files close-on-exec, libpq and the MySQL-protocol driver set it on their
// sockets.
TEST_P(DriverTest, ConnectionDescriptorsAreCloseOnExec) {
  create("id integer PRIMARY KEY");
  const auto open_fds = [] {
    std::set<int> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      fds.insert(std::stoi(e.path().filename().string()));
    }
    std::erase_if(fds, [](int fd) { return ::fcntl(fd, F_GETFD) < 0; });  // the listing's own
    return fds;
  };
  const std::set<int> before = open_fds();
  auto c = connect(engine_->url());
  c->begin();  // SQLite opens its journal at the first write
  c->execute_all(d().insert({.table = table_, .columns = {"id"}, .rows = {{1}}}));
  int opened = 0;
  for (const int fd : open_fds()) {
    if (before.contains(fd)) continue;
    ++opened;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0)
        << "fd " << fd << ": "
        << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
  }
  EXPECT_GT(opened, 0);
  c->rollback();
}

TEST_P(DriverTest, ReflectsColumnsNullabilityAndKeyOrder) {
  create("b integer NOT NULL, a " + type("varchar(20)", "varchar(20)", "varchar(20)") +
         " NOT NULL, note " + type("text", "text", "text") + " DEFAULT 'x', PRIMARY KEY (b, a)");
  auto c = engine_->acquire();
  const TableInfo t = c->reflect(table_);
  EXPECT_EQ(t.name, table_);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"b", "a", "note"}));
  EXPECT_EQ(t.primary_key, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(t.columns[0].nullable);
  EXPECT_TRUE(t.columns[0].primary_key);
  EXPECT_TRUE(t.columns[2].nullable);
  EXPECT_FALSE(t.columns[2].primary_key);
  EXPECT_NE(t.columns[1].type.find("char"), std::string::npos) << t.columns[1].type;
  ASSERT_TRUE(t.columns[2].default_value.has_value());
  EXPECT_NE(t.columns[2].default_value->find('x'), std::string::npos);
  EXPECT_FALSE(t.columns[0].default_value.has_value());
  EXPECT_THROW(c->reflect(table_ + "_missing"), NoSuchTableError);
  EXPECT_THROW(c->reflect(table_ + "' OR '1'='1"), NoSuchTableError);  // bound, not pasted
}

TEST_P(DriverTest, WideBatchBeyondTheParameterLimitGoesInOnOneConnection) {
  // 1000 rows x 70 columns = 70,000 values, over every server's limit.
  std::string cols = "id integer PRIMARY KEY";
  Insert ins{.table = table_, .columns = {"id"}};
  for (int i = 1; i < 70; ++i) {
    cols += ", c" + std::to_string(i) + " integer";
    ins.columns.push_back("c" + std::to_string(i));
  }
  create(cols);
  for (int r = 0; r < 1000; ++r) {
    ins.rows.emplace_back(70, Value(r));
  }
  const auto stmts = d().insert(ins);
  EXPECT_GT(stmts.size(), 1u);
  auto c = engine_->acquire();
  c->begin();
  EXPECT_EQ(c->execute_all(stmts), 1000);
  c->commit();
  EXPECT_EQ(select_all(*c).size(), 1000u);
}

TEST_P(DriverTest, RepeatedStatementsSurviveASchemaChange) {
  create("id integer PRIMARY KEY");
  auto c = engine_->acquire();
  const auto insert = [&](int id) {
    return d().insert({.table = table_, .columns = {"id"}, .rows = {{id}}})[0];
  };
  c->execute(insert(1));
  EXPECT_EQ(select_all(*c).at(0).keys(), std::vector<std::string>{"id"});
  c->execute(
      {"ALTER TABLE " + d().quote_table(table_) + " ADD COLUMN extra integer DEFAULT 5", {}});
  c->execute(insert(2));  // the same text as before, maybe kept prepared
  const Rows rows = select_all(*c);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("extra"), Value(5));
}

TEST_P(DriverTest, ServerErrorsCarryTheServersText) {
  auto c = engine_->acquire();
  try {
    c->execute({"SELECT * FROM " + d().quote_table(table_ + "_nope"), {}});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(table_ + "_nope"), std::string::npos) << e.what();
  }
  EXPECT_THROW(c->execute({"SELECT " + d().placeholder(1), {}}), std::exception);
  EXPECT_FALSE(c->broken());
  EXPECT_EQ(c->query({"SELECT 1 AS one", {}}).rows.at(0).at("one"), Value(1));
}

TEST_P(DriverTest, ConstraintViolationsRaiseConstraintError) {
  const std::string parent = d().quote_table(table_ + "_p");
  const std::string child = d().quote_table(table_);
  auto c = engine_->acquire();
  struct DropBoth {  // the child first: its foreign key holds the parent
    Connection& c;
    std::string child, parent;
    ~DropBoth() {
      try {
        c.execute({"DROP TABLE IF EXISTS " + child, {}});
        c.execute({"DROP TABLE IF EXISTS " + parent, {}});
      } catch (...) {
      }
    }
  } drop{*c, child, parent};
  if (is("sqlite")) c->execute({"PRAGMA foreign_keys = ON", {}});
  c->execute({"CREATE TABLE " + parent + " (id integer PRIMARY KEY)", {}});
  c->execute({"CREATE TABLE " + child +
                  " (id integer PRIMARY KEY, u integer UNIQUE, n integer NOT NULL, p integer, "
                  "k integer CHECK (k > 0), FOREIGN KEY (p) REFERENCES " +
                  parent + " (id))",
              {}});
  c->execute({"INSERT INTO " + parent + " (id) VALUES (1)", {}});
  const std::string insert = "INSERT INTO " + child + " (id, u, n, p, k) VALUES (" +
                             d().placeholder(1) + ", " + d().placeholder(2) + ", " +
                             d().placeholder(3) + ", " + d().placeholder(4) + ", " +
                             d().placeholder(5) + ")";
  c->execute({insert, {1, 1, 1, 1, 1}});

  struct Case {
    const char* what;
    std::vector<Value> values;  // id, u, n, p, k
  };
  const Case cases[] = {
      {"primary key", {1, 2, 1, Value(), Value()}},
      {"unique", {2, 1, 1, Value(), Value()}},
      {"not null", {3, 3, Value(), Value(), Value()}},
      {"foreign key", {4, 4, 1, 99, Value()}},
      {"check", {5, 5, 1, Value(), -1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_THROW(c->execute({insert, k.values}), ConstraintError);
  }
  EXPECT_THROW(c->execute({"INSERT INTO " + child + " (id, u) VALUES (6, 6)", {}}), ConstraintError)
      << "a NOT NULL column without default left out";
  EXPECT_THROW(c->execute({"DELETE FROM " + parent + " WHERE id = 1", {}}), ConstraintError)
      << "a parent row still referenced";
  // Other refusals stay plain runtime errors.
  try {
    c->execute({"SELECT * FROM " + d().quote_table(table_ + "_nope"), {}});
    ADD_FAILURE() << "no error";
  } catch (const ConstraintError& e) {
    ADD_FAILURE() << "a missing table is no constraint violation: " << e.what();
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(c->query({"SELECT COUNT(*) AS n FROM " + child, {}}).rows.at(0).at("n"), Value(1));
}

INSTANTIATE_TEST_SUITE_P(Backends, DriverTest,
                         ::testing::Values("sqlite", "postgresql", "mysql", "starrocks"),
                         testing::backend_name);

}  // namespace
}  // namespace vesmer::sql
