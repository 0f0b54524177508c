// The pooled engine: limits, waiting, recycling, the liveness check and dead connections.
#include "vesmer/sql/engine.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "sql/backends.hpp"
#include "support/in_forked_child.hpp"

namespace vesmer::sql {
namespace {

using namespace std::chrono_literals;
using testing::backend_url;

std::string sqlite_file_url() { return backend_url("sqlite"); }

TEST(EngineTest, OpensNothingUntilTheFirstAcquire) {
  Engine engine("postgresql://u:secretpw@127.0.0.1:1/db?connect_timeout=2");
  EXPECT_EQ(engine.open_count(), 0u);
  EXPECT_EQ(engine.dialect_name(), "postgresql");
  try {
    engine.acquire();
    ADD_FAILURE() << "connected to port 1";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.find("secretpw"), std::string::npos) << what;
    EXPECT_NE(what.find("postgresql://u:***@127.0.0.1:1/db"), std::string::npos) << what;
  }
  EXPECT_EQ(engine.open_count(), 0u);  // the failed slot is given back
}

TEST(EngineTest, ExhaustedPoolTimesOutWithAClearError) {
  // A fake URL with a password, served by SQLite connections through the factory seam.
  Engine engine("sqlite:///ignored.db", {.pool_size = 1, .max_overflow = 1, .timeout = 200ms},
                [](const Url&) { return connect(parse_url(sqlite_file_url())); });
  auto a = engine.acquire();
  auto b = engine.acquire();
  EXPECT_EQ(engine.open_count(), 2u);
  const auto start = std::chrono::steady_clock::now();
  try {
    engine.acquire();
    ADD_FAILURE() << "a third connection was handed out";
  } catch (const PoolTimeoutError& e) {
    EXPECT_NE(std::string(e.what()).find("exhausted"), std::string::npos) << e.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(EngineTest, WaiterGetsTheConnectionReleasedMeanwhile) {
  Engine engine(sqlite_file_url(), {.pool_size = 1, .max_overflow = 0, .timeout = 10s});
  auto held = engine.acquire();
  Connection* first = held.get();
  auto waiter = std::async(std::launch::async, [&] { return engine.acquire(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  held.release();
  PooledConnection got = waiter.get();
  EXPECT_EQ(got.get(), first);
  EXPECT_EQ(engine.open_count(), 1u);
}

TEST(EngineTest, KeepsPoolSizeIdleAndClosesOverflow) {
  Engine engine(sqlite_file_url(), {.pool_size = 1, .max_overflow = 2});
  {
    auto a = engine.acquire();
    auto b = engine.acquire();
    auto c = engine.acquire();
    EXPECT_EQ(engine.open_count(), 3u);
  }
  EXPECT_EQ(engine.open_count(), 1u);
  EXPECT_EQ(engine.idle_count(), 1u);
  auto held = engine.acquire();
  engine.dispose();
  EXPECT_EQ(engine.idle_count(), 0u);
  held.release();  // leased across dispose(): closed, not kept
  EXPECT_EQ(engine.open_count(), 0u);
  EXPECT_NO_THROW(engine.acquire()->query({"SELECT 1", {}}));  // usable after dispose
}

TEST(EngineTest, AFullPoolKeepsTheOlderConnection) {
  // A connection opened for a moment beside a long-lived one (a transaction's) is the one
  // closed, whichever comes back first.
  Engine engine(sqlite_file_url(), {.pool_size = 1, .max_overflow = 1});
  auto older = engine.acquire();
  Connection* kept = older.get();
  auto younger = engine.acquire();
  younger.release();
  older.release();
  EXPECT_EQ(engine.open_count(), 1u);
  EXPECT_EQ(engine.acquire().get(), kept);
}

TEST(EngineTest, InMemorySqliteIsOneDatabasePerEngine) {
  Engine engine("sqlite://", {.pool_size = 2});
  Engine other("sqlite:///:memory:");
  auto a = engine.acquire();
  auto b = engine.acquire();
  a->execute({"CREATE TABLE m (x integer)", {}});
  a->execute({"INSERT INTO m VALUES (1)", {}});
  EXPECT_EQ(b->query({"SELECT x FROM m", {}}).rows.size(), 1u);
  EXPECT_THROW(other.acquire()->query({"SELECT x FROM m", {}}), std::runtime_error);
}

// Server-side identity of a connection, and how to end it from another one.
struct ServerKill {
  const char* backend;
  const char* whoami;
  std::string (*kill)(std::int64_t id);
};
const ServerKill kKills[] = {
    {"postgresql", "SELECT pg_backend_pid()::int8 AS id",
     [](std::int64_t id) { return "SELECT pg_terminate_backend(" + std::to_string(id) + ")"; }},
    {"mysql", "SELECT CONNECTION_ID() AS id",
     [](std::int64_t id) { return "KILL " + std::to_string(id); }},
};

class ServerEngineTest : public ::testing::TestWithParam<ServerKill> {
 protected:
  void SetUp() override { VESMER_REQUIRE_BACKEND(std::string(GetParam().backend)); }

  std::int64_t id_of(Connection& c) {
    return c.query({GetParam().whoami, {}}).rows.at(0).at("id").as<std::int64_t>();
  }
  void kill(std::int64_t id) {
    auto killer = connect(parse_url(backend_url(GetParam().backend)));
    killer->execute({GetParam().kill(id), {}});
    std::this_thread::sleep_for(100ms);  // let the server finish the session
  }
};

TEST_P(ServerEngineTest, ConnectionKilledWhileIdleIsReplacedAtCheckout) {
  Engine engine(backend_url(GetParam().backend), {.pool_size = 1});
  std::int64_t before = 0;
  {
    auto c = engine.acquire();
    before = id_of(*c);
  }
  kill(before);
  auto c = engine.acquire();
  EXPECT_NE(id_of(*c), before);
  EXPECT_EQ(engine.open_count(), 1u);
}

TEST_P(ServerEngineTest, ConnectionKilledWhileLeasedFailsOnceThenIsReplaced) {
  Engine engine(backend_url(GetParam().backend), {.pool_size = 1});
  {
    auto c = engine.acquire();
    kill(id_of(*c));
    EXPECT_THROW(c->query({"SELECT 1", {}}), std::runtime_error);
    EXPECT_TRUE(c->broken());
  }
  EXPECT_EQ(engine.open_count(), 0u);  // not kept
  EXPECT_EQ(engine.acquire()->query({"SELECT 1 AS one", {}}).rows.at(0).at("one"), Value(1));
}

TEST_P(ServerEngineTest, OldConnectionsAreRecycled) {
  // The age limit is generous so a loaded machine (sanitizers, parallel tests) cannot age the
  // connection past it between the first two leases.
  Engine engine(backend_url(GetParam().backend), {.pool_size = 1, .recycle = 4s});
  std::int64_t first = 0;
  {
    auto c = engine.acquire();
    first = id_of(*c);
  }
  {
    auto c = engine.acquire();
    EXPECT_EQ(id_of(*c), first);  // young: reused
  }
  std::this_thread::sleep_for(4100ms);
  EXPECT_NE(id_of(*engine.acquire()), first);
}

// A worker forked while every connection the pool allows is leased in the parent and a thread of
// the parent's waits for one: the child's pool is its own, so its first lease opens a connection
// at once, and leasing, returning (its own leases and its copy of the parent's) and destroying
// the engine never wait on the parent's count, lock or waiters. (The waiting thread allocates
// nothing at the fork, so the child's allocator is free under the sanitizers too.)
class EngineForkTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { VESMER_REQUIRE_BACKEND(GetParam()); }
};

TEST_P(EngineForkTest, AChildsPoolIsItsOwnWhateverTheParentHolds) {
  std::optional<Engine> engine;
  engine.emplace(backend_url(GetParam()),
                 PoolOptions{.pool_size = 1, .max_overflow = 0, .timeout = 60s});
  PooledConnection held = engine->acquire();
  auto waiter = std::async(std::launch::async, [&] { return engine->acquire(); });
  ASSERT_EQ(waiter.wait_for(300ms), std::future_status::timeout);

  const std::string child = vesmer::testing::run_in_forked_child(
      [&] {
        Connection* first = nullptr;
        {
          PooledConnection c = engine->acquire();
          c->query({"SELECT 1", {}});
          first = c.get();
        }
        if (engine->acquire().get() != first || engine->open_count() != 1) {
          throw std::runtime_error("the child's pool did not keep its own connection");
        }
        held.release();  // the parent's session: closed in the child, counted nowhere
        engine.reset();
      },
      20s);
  EXPECT_EQ(child, "") << "the child waited on the parent's pool";

  // The parent's lease, pool and waiter go on.
  EXPECT_EQ(held->query({"SELECT 1 AS one", {}}).rows.at(0).at("one"), Value(1));
  Connection* const parents = held.get();
  held.release();
  EXPECT_EQ(waiter.get().get(), parents);
  EXPECT_EQ(engine->open_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineForkTest,
                         ::testing::Values("sqlite", "postgresql", "mysql"), testing::backend_name);

INSTANTIATE_TEST_SUITE_P(Servers, ServerEngineTest, ::testing::ValuesIn(kKills),
                         [](const auto& info) { return std::string(info.param.backend); });

}  // namespace
}  // namespace vesmer::sql
