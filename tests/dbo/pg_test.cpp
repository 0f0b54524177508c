// Postgres: the calendar, blacklist and securities-lending reads against tables of the test
// database "quant", and the one-statement upsert_many. The shared tables are created if absent
// (other suites may use them too); each test writes and removes only rows of its own markers.
#include "vesmer/dbo/pg.hpp"

#include <chrono>
#include <stdexcept>

#include "dbo/database_test.hpp"
#include "support/in_forked_child.hpp"

namespace vesmer::testing {
namespace {

// Each test gets a fresh Postgres built from the VESMER_PG_* variables. It needs the shared tables
// in place before the test touches them.
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test does not run unless this service variable is set.
    VESMER_REQUIRE_SERVICE("VESMER_PG_HOST");
    pg_ = std::make_unique<Postgres>(
        PostgresSetting(*env("VESMER_PG_HOST"), std::stoi(*env("VESMER_PG_PORT")),
                        *env("VESMER_PG_USER"), *env("VESMER_PG_PASSWORD")));
    // Parallel test processes create the same tables: one at a time.
    pg_->transaction([](Database& tx) {
      // The advisory lock is released when the transaction ends. Concurrent SetUps therefore run
      // their CREATE statements one after another.
      tx.query("SELECT pg_advisory_xact_lock(80123401)", "records");
      tx.execute("CREATE SCHEMA IF NOT EXISTS strategy");
      tx.execute("CREATE SCHEMA IF NOT EXISTS strategy_his");
      tx.execute(
          "CREATE TABLE IF NOT EXISTS strategy.trade_calendar (trade_date DATE, "
          "market VARCHAR(16), is_trade INTEGER)");
      tx.execute(
          "CREATE TABLE IF NOT EXISTS strategy_his.long_short_blacklist_his ("
          "blacklist_id VARCHAR(64), trade_date DATE, instrument_id VARCHAR(32))");
      tx.execute(
          "CREATE TABLE IF NOT EXISTS strategy_his.sbl_list_his (trade_date DATE, "
          "broker VARCHAR(64), sbl_id VARCHAR(64), version INTEGER, "
          "instrument_id VARCHAR(32))");
    });
  }

  // The local calendar date of now. Tests use it to place rows relative to the day they run.
  Date today() const { return CalendarDay(system_clock().local_now()).date; }

  std::unique_ptr<Postgres> pg_;
};

TEST_F(PostgresTest, QueryReturnsATableByDefault) {
  EXPECT_TRUE(pg_->query("SELECT 1 AS a").is_dataframe());
  EXPECT_EQ(pg_->query("SELECT 1 AS a").dataframe().num_rows(), 1);
  EXPECT_EQ(pg_->query("SELECT 1 AS a", "records").records()[0].at("a"), Value(1));
  // Calling query through a Database reference must still default to a table result.
  Database& base = *pg_;  // the default holds through the base class too
  EXPECT_TRUE(base.query("SELECT 1 AS a").is_dataframe());
}

TEST_F(PostgresTest, TradingDays) {
  // The cleanup removes this test's DBT_MKT rows and any XSHG rows before 1991. It runs both
  // before the test and after it.
  const std::string cleanup =
      "DELETE FROM strategy.trade_calendar WHERE market = 'DBT_MKT' OR "
      "(market = 'XSHG' AND trade_date < DATE '1991-01-01')";
  pg_->execute(cleanup);
  Rows rows;
  // Days 2 to 6 of January 2024 are marked trading, except day 3, whose is_trade is 0.
  for (int day = 2; day <= 6; ++day) {
    rows.push_back({{"trade_date", make_date(2024, 1, day)},
                    {"market", "DBT_MKT"},
                    {"is_trade", day == 3 ? 0 : 1}});
  }
  rows.push_back({{"trade_date", make_date(1990, 1, 2)}, {"market", "XSHG"}, {"is_trade", 1}});
  // A separate Database on the same URL has its schema set to strategy, so insert_many writes to
  // strategy.trade_calendar.
  Database calendar(pg_->db_url);
  calendar.schema = "strategy";
  calendar.insert_many("trade_calendar", rows);

  const auto days = [&](CalendarDay a, CalendarDay b, const std::string& market = "DBT_MKT") {
    return pg_->get_trading_days(a, b, market);
  };
  using Days = std::vector<Date>;
  EXPECT_EQ(days(make_date(2024, 1, 2), make_date(2024, 1, 6)),
            (Days{make_date(2024, 1, 2), make_date(2024, 1, 4), make_date(2024, 1, 5)}));
  EXPECT_EQ(days(make_date(2024, 1, 4), make_date(2024, 1, 4)), Days{make_date(2024, 1, 4)});
  // A single non-trading day gives an empty list.
  EXPECT_EQ(days(make_date(2024, 1, 3), make_date(2024, 1, 3)), Days{});
  // Two date-times on one day give just that date.
  EXPECT_EQ(days(make_local(2024, 1, 5, 9, 30), make_local(2024, 1, 5, 15)),
            Days{make_date(2024, 1, 5)});
  // A start after the end gives an empty list.
  EXPECT_EQ(days(make_date(2024, 1, 6), make_date(2024, 1, 2)), Days{});
  // The 1990 XSHG row is found when no market is passed.
  EXPECT_EQ(pg_->get_trading_days(make_date(1990, 1, 1), make_date(1990, 2, 1)),
            Days{make_date(1990, 1, 2)});
  // A market string that holds quotes matches no row; spliced into the SQL, its OR '1'='1' would
  // match every DBT_MKT row.
  EXPECT_EQ(days(make_date(2024, 1, 2), make_date(2024, 1, 6), "x' OR '1'='1"), Days{});
  pg_->execute(cleanup);
}

TEST_F(PostgresTest, Blacklist) {
  const std::string cleanup =
      "DELETE FROM strategy_his.long_short_blacklist_his WHERE blacklist_id LIKE 'DBT\\_BL%'";
  pg_->execute(cleanup);
  Database his(pg_->db_url);
  his.schema = "strategy_his";
  // This row lies ten days ahead, so it is never the latest entry as of today.
  const Date future = today() + date::days(10);
  his.insert_many(
      "long_short_blacklist_his",
      {{{"blacklist_id", "DBT_BL_A"},
        {"trade_date", make_date(2024, 1, 1)},
        {"instrument_id", "a1"}},
       {{"blacklist_id", "DBT_BL_A"},
        {"trade_date", make_date(2024, 1, 1)},
        {"instrument_id", "a2"}},
       {{"blacklist_id", "DBT_BL_A"},
        {"trade_date", make_date(2024, 1, 5)},
        {"instrument_id", "a3"}},
       {{"blacklist_id", "DBT_BL_A"}, {"trade_date", future}, {"instrument_id", "future"}},
       {{"blacklist_id", "DBT_BL_B"},
        {"trade_date", make_date(2024, 1, 3)},
        {"instrument_id", "b1"}}});
  // Sorting by instrument_id makes the comparison independent of the order the server returns rows
  // in.
  const auto instruments = [](const Table& t) {
    std::vector<std::string> out;
    for (const Row& r : t.sort("instrument_id").to_rows()) {
      out.push_back(r.at("instrument_id").as<std::string>());
    }
    return out;
  };
  // As of 2024-01-04, list A's latest date is 2024-01-01, which gives a1 and a2. The a3 row of
  // 01-05 lies after that date.
  const Table before = pg_->get_blacklist({"DBT_BL_A"}, make_date(2024, 1, 4));
  EXPECT_EQ(instruments(before), (std::vector<std::string>{"a1", "a2"}));
  // The rnk column used to pick the latest date must not appear in the result.
  EXPECT_FALSE(before.has_column("rnk"));
  // With no date given, A gives its 01-05 row a3, not the future one, and B gives b1.
  EXPECT_EQ(instruments(pg_->get_blacklist({"DBT_BL_A", "DBT_BL_B"})),
            (std::vector<std::string>{"a3", "b1"}));
  // An unknown list gives a table with no columns at all.
  EXPECT_EQ(pg_->get_blacklist({"DBT_BL_NONE"}).num_columns(), 0u);
  try {
    pg_->get_blacklist({});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "blacklist_ids is empty");
  }
  pg_->execute(cleanup);
}

TEST_F(PostgresTest, SecuritiesLendingList) {
  const std::string cleanup = "DELETE FROM strategy_his.sbl_list_his WHERE broker LIKE 'DBT\\_%'";
  pg_->execute(cleanup);
  Database his(pg_->db_url);
  his.schema = "strategy_his";
  // The instrument id is built as broker-id-version, so each expected string shows which row it
  // is.
  const auto row = [](Date d, const char* broker, const char* id, int version) {
    return Row{{"trade_date", d},
               {"broker", broker},
               {"sbl_id", id},
               {"version", version},
               {"instrument_id", std::string(broker) + "-" + id + "-" + std::to_string(version)}};
  };
  his.insert_many(
      "sbl_list_his",
      {row(make_date(1995, 1, 2), "DBT_X", "L1", 1), row(make_date(1995, 1, 2), "DBT_X", "L1", 2),
       row(make_date(1995, 1, 3), "DBT_Y", "L2", 1), row(make_date(1995, 1, 3), "DBT_Y", "L3", 1),
       row(today(), "DBT_Z", "L9", 1)});
  const auto ids = [](const Table& t) {
    std::vector<std::string> out;
    for (const Row& r : t.sort("instrument_id").to_rows()) {
      out.push_back(r.at("instrument_id").as<std::string>());
    }
    return out;
  };
  const SblListOptions window{.start_date = make_date(1995, 1, 1),
                              .end_date = make_date(1995, 2, 1)};
  // In the January 1995 window the latest date is 01-03. That gives DBT_Y's two lists and leaves
  // out DBT_X's rows of 01-02.
  EXPECT_EQ(ids(pg_->get_sbl_list(window)), (std::vector<std::string>{"DBT_Y-L2-1", "DBT_Y-L3-1"}));
  SblListOptions narrowed = window;
  narrowed.sbl_ids = {"L3"};
  EXPECT_EQ(ids(pg_->get_sbl_list(narrowed)), std::vector<std::string>{"DBT_Y-L3-1"});
  SblListOptions older = window;  // the broker's list is older than the latest date
  older.brokers = {"DBT_X"};
  // Filtering to DBT_X gives a table with no columns.
  EXPECT_EQ(pg_->get_sbl_list(older).num_columns(), 0u);
  // Ending the window on 01-02 and asking for version 2 leaves only DBT_X's L1 version 2. DBT_Q
  // has no rows at all.
  EXPECT_EQ(ids(pg_->get_sbl_list({.brokers = {"DBT_X", "DBT_Q"},
                                   .start_date = make_date(1995, 1, 1),
                                   .end_date = make_date(1995, 1, 2),
                                   .version = 2})),
            std::vector<std::string>{"DBT_X-L1-2"});
  // A window with no rows in it gives a table with no columns.
  EXPECT_EQ(
      pg_->get_sbl_list({.start_date = make_date(1980, 1, 1), .end_date = make_date(1980, 2, 1)})
          .num_columns(),
      0u);
  // With no dates given, the DBT_Z row dated today is returned.
  EXPECT_EQ(ids(pg_->get_sbl_list({.brokers = {"DBT_Z"}})), std::vector<std::string>{"DBT_Z-L9-1"});
  pg_->execute(cleanup);
}

TEST_F(PostgresTest, UpsertManyIsOneStatementOutsideTheTransaction) {
  const std::string table = unique_table();
  pg_->execute("DROP TABLE IF EXISTS " + table);
  pg_->execute("CREATE TABLE " + table + " (id BIGINT PRIMARY KEY, name TEXT, qty BIGINT)");
  // An empty batch writes nothing and returns 0.
  EXPECT_EQ(pg_->upsert_many(table, {}, {"id"}), 0);
  EXPECT_EQ(
      pg_->upsert_many(
          table, {{{"id", 1}, {"name", "a"}, {"qty", 1}}, {{"id", 2}, {"name", "b"}, {"qty", 2}}},
          {"id"}),
      2);
  LogCapture log;
  pg_->begin();
  // Inside an open transaction, the upsert still returns the count of both rows.
  EXPECT_EQ(
      pg_->upsert_many(table, {{{"id", 2}, {"name", "B"}}, {{"id", 3}, {"name", "c"}}}, {"id"}), 2);
  pg_->rollback();  // the upsert ran on a connection of its own and stays written
  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  // The whole batch is logged as one statement carrying ON CONFLICT, followed by the elapsed-time
  // line.
  EXPECT_NE(lines[0].find("ON CONFLICT"), std::string::npos);
  EXPECT_EQ(mask_elapsed(lines[1]), "Elapsed time: X seconds");
  const Rows rows = pg_->select(table, {}, {"id"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].at("name"), Value("B"));
  // The batch names only id and name, so row 2 keeps its qty of 2.
  EXPECT_EQ(rows[1].at("qty"), Value(2));  // not in the first row: untouched

  // An unknown column fails before anything is written.
  EXPECT_THROW(pg_->upsert_many(table, {{{"id", 9}, {"bogus", 1}}}, {"id"}), std::out_of_range);
  // Two rows with one key in one statement: refused whole.
  EXPECT_THROW(
      pg_->upsert_many(table, {{{"id", 8}, {"name", "x"}}, {{"id", 8}, {"name", "y"}}}, {"id"}),
      std::runtime_error);
  // Neither failed batch left id 8 or id 9 behind.
  EXPECT_TRUE(pg_->select(table, {{"id", ValueList{8, 9}}}).empty());
  pg_->execute("DROP TABLE " + table);
}

// A row held by the object's own open transaction: the upsert gives up after the pool's
// time-out with the server's lock error instead of waiting for ever.
TEST_F(PostgresTest, UpsertManyOnARowOfItsOwnTransactionFailsWithTheLockError) {
  const std::string table = unique_table();
  pg_->execute("DROP TABLE IF EXISTS " + table);
  pg_->execute("CREATE TABLE " + table + " (id BIGINT PRIMARY KEY, name TEXT)");
  // The replaced engine's 300 ms pool time-out bounds how long the upsert below waits.
  pg_->engine = std::make_unique<sql::Engine>(
      pg_->db_url, sql::PoolOptions{.timeout = std::chrono::milliseconds(300)});
  pg_->begin();
  // The open transaction now holds the lock on row 1, which the upsert tries to take.
  pg_->insert(table, {{"id", 1}, {"name", "held"}});
  try {
    pg_->upsert_many(table, {{{"id", 1}, {"name", "waits"}}, {{"id", 2}, {"name", "b"}}}, {"id"});
    ADD_FAILURE() << "the upsert must not wait for its own transaction";
  } catch (const std::runtime_error& e) {
    // The server's lock error comes through, and the message is printed if the check fails.
    EXPECT_NE(std::string(e.what()).find("lock timeout"), std::string::npos) << e.what();
  }
  pg_->commit();
  const Rows rows = pg_->select(table, {}, {"id"});
  // Id 2 is absent, so no part of the failed batch was written. Committing keeps the held row.
  ASSERT_EQ(rows.size(), 1u);  // nothing of the failed batch
  EXPECT_EQ(rows[0].at("name"), Value("held"));
  pg_->execute("DROP TABLE " + table);
}

// A forked worker that destroys its copy of the store (one with an open transaction and an idle
// pooled connection) ends neither of the parent's sessions.
TEST_F(PostgresTest, AForkedChildDestroyingTheStoreLeavesTheParentsSessionsAlone) {
  const std::string table = unique_table();
  pg_->execute("DROP TABLE IF EXISTS " + table);
  pg_->execute("CREATE TABLE " + table + " (id BIGINT PRIMARY KEY)");
  // The server process of the pool's oldest idle connection.
  const auto pooled_backend = [&] {
    // This acquires a connection from the pool and asks the server for its process id.
    return pg_->engine->acquire()
        ->query({"SELECT pg_backend_pid() AS pid", {}})
        .rows.at(0)
        .at("pid");
  };
  // The transaction keeps its own connection busy, so pooled_backend reads an idle one.
  pg_->begin();
  pg_->insert(table, {{"id", 1}});
  const Value idle = pooled_backend();
  // The child drops its copy of pg_ and is expected to report an empty string.
  EXPECT_EQ(run_in_forked_child([&] { pg_.reset(); }), "");
  // The parent's transaction connection must still work after the child exits.
  ASSERT_NO_THROW(pg_->insert(table, {{"id", 2}}));
  EXPECT_EQ(pooled_backend(), idle) << "the idle connection was ended and replaced";
  pg_->commit();
  // Both inserts commit, so the parent's session survived.
  EXPECT_EQ(pg_->select(table).size(), 2u);
  pg_->execute("DROP TABLE " + table);
}

}  // namespace
}  // namespace vesmer::testing
