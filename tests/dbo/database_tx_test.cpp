// Explicit transactions, text statements and their result forms, on every back end.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "dbo/database_backend_test.hpp"

namespace vesmer::testing {
namespace {

template <class B>
using TxTest = GatewayTest<B>;
TYPED_TEST_SUITE(TxTest, Backends, BackendNames);

constexpr const char* kOpen = "事务已开启，请先 commit 或 rollback";
constexpr const char* kNone = "没有活跃的事务";

template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

struct BodyError : std::runtime_error {
  BodyError() : std::runtime_error("body failed") {}
};

TYPED_TEST(TxTest, MisuseErrorsLeaveTheStateAsItWas) {
  Database& db = *this->db_;
  EXPECT_EQ(error_of([&] { db.commit(); }), kNone);
  EXPECT_EQ(error_of([&] { db.rollback(); }), kNone);
  LogCapture log;
  db.begin();
  EXPECT_EQ(error_of([&] { db.begin(); }), kOpen);
  EXPECT_TRUE(db.in_transaction());
  db.insert(this->table_, {{"id", 1}});
  db.commit();
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(log.messages("INFO"),
            (std::vector<std::string>{"Transaction started", "Transaction committed"}));
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1}));
  db.begin();  // again after the commit
  db.rollback();
}

TYPED_TEST(TxTest, UncommittedWritesAreSeenOnlyInsideTheTransaction) {
  this->seed();
  Database& db = *this->db_;
  Database other(TypeParam::url());
  Session session = db.get_session();
  const std::string count = "SELECT COUNT(*) AS n FROM " + this->table_;
  const auto n = [&](QueryResult r) { return r.records()[0].at("n").template as<std::int64_t>(); };

  db.begin();
  db.insert_many(this->table_, {{{"id", 6}}, {{"id", 7}}});
  db.upsert(this->table_, {{"id", 8}, {"name", "u"}}, {"id"});
  db.update(this->table_, {{"id", 1}, {"qty", 0}}, {"id"});
  db.delete_(this->table_, {{"id", 5}});
  EXPECT_EQ(n(db.query(count)), 7);
  EXPECT_EQ(n(other.query(count)), 5);
  EXPECT_EQ(n(db.query_with_session(count, session)), 5);
  LogCapture log;
  db.rollback();
  EXPECT_EQ(log.messages("INFO"), std::vector<std::string>{"Transaction rolled back"});
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(this->db_->select(this->table_, {{"id", 1}})[0].at("qty"), Value(10));

  // Outside a transaction every statement takes effect at once.
  EXPECT_EQ(db.execute("UPDATE " + this->table_ + " SET qty = :q WHERE id > :id",
                       Row{{"q", 1}, {"id", 2}}),
            3);
  EXPECT_EQ(n(other.query(count + " WHERE qty = 1")), 3);
}

TYPED_TEST(TxTest, TransactionScopeCommitsOrRollsBack) {
  Database& db = *this->db_;
  LogCapture log;
  const int result = db.transaction([&](Database& tx) {
    tx.insert(this->table_, {{"id", 1}});
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_THROW(db.transaction([&](Database& tx) {
    tx.insert(this->table_, {{"id", 2}});
    throw BodyError();
  }),
               BodyError);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(log.messages("INFO"),
            (std::vector<std::string>{"Transaction started", "Transaction committed",
                                      "Transaction started", "Transaction rolled back"}));
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1}));

  // Transactions do not nest: the inner scope fails at once and runs nothing.
  db.begin();
  bool ran = false;
  EXPECT_EQ(error_of([&] { db.transaction([&](Database&) { ran = true; }); }), kOpen);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(db.in_transaction());
  db.insert(this->table_, {{"id", 3}});
  db.commit();
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1, 3}));

  {  // the guard form rolls back unless committed
    Transaction tx = db.transaction();
    db.insert(this->table_, {{"id", 4}});
  }
  {
    Transaction tx = db.transaction();
    db.insert(this->table_, {{"id", 5}});
    tx.commit();
  }
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1, 3, 5}));
}

TYPED_TEST(TxTest, CloseRollsBackAndTheGatewayStaysUsable) {
  Database& db = *this->db_;
  db.begin();
  db.insert(this->table_, {{"id", 1}});
  LogCapture log;
  db.close();
  EXPECT_EQ(log.messages("INFO"), std::vector<std::string>{"Transaction rolled back"});
  EXPECT_FALSE(db.in_transaction());
  EXPECT_TRUE(this->select_ids({}).empty());
  db.insert(this->table_, {{"id", 2}});
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{2}));
}

TYPED_TEST(TxTest, QueryResultForms) {
  this->seed();
  Database& db = *this->db_;
  const std::string sql =
      "SELECT id AS a, name AS b FROM " + this->table_ + " WHERE id <= :n ORDER BY id";
  const Rows rows = db.query(sql, "records", Row{{"n", 3}}).records();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows[2].at("b"), Value("gamma"));
  const Table t = db.query(sql, "dataframe", Row{{"n", 3}}).dataframe();
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.num_rows(), 3);

  const std::string none = "SELECT id FROM " + this->table_ + " WHERE id > 99";
  EXPECT_TRUE(db.query(none).records().empty());
  EXPECT_EQ(db.query(none, "dataframe").dataframe().num_columns(), 0u);

  // Types are inferred over every row: nulls first, an integer last.
  const Table late =
      db.query("SELECT CASE WHEN id = 5 THEN qty END AS late FROM " + this->table_ + " ORDER BY id",
               "dataframe")
          .dataframe();
  EXPECT_EQ(late.column("late").type(), DataType::int64());

  LogCapture log;
  EXPECT_TRUE(db.query("UPDATE " + this->table_ + " SET qty = 0 WHERE id = 1").is_none());
  EXPECT_TRUE(db.query("DELETE FROM " + this->table_ + " WHERE id = 2", "dataframe").is_none());
  EXPECT_THROW(db.query("SELECT * FROM no_such_table_dbtest"), std::runtime_error);
  auto lines = log.messages();
  ASSERT_EQ(lines.size(), 5u);  // two per statement, only the SQL line for the rejected one
  EXPECT_EQ(mask_elapsed(lines[1]), "Elapsed time: X seconds");
  EXPECT_EQ(lines[4], "SELECT * FROM no_such_table_dbtest");
  EXPECT_THROW(db.query(none, "json"), std::invalid_argument);
}

// Threads share the open transaction: they take turns on its one connection instead of using
// the driver's handle at once (which corrupts its memory or hangs in the client library).
TYPED_TEST(TxTest, ThreadsTakeTurnsOnTheTransactionConnection) {
  Database& db = *this->db_;
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  db.begin();
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < kRounds; ++i) {
          db.insert(this->table_, {{"id", t * 1000 + i}, {"name", "t"}});
          db.query("SELECT * FROM " + this->table_, "records");
          db.select(this->table_, {{"id", t * 1000 + i}});
        }
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(db.in_transaction());
  db.rollback();
  EXPECT_TRUE(this->select_ids({}).empty());  // every write went into the transaction
}

}  // namespace
}  // namespace vesmer::testing
