// Inserts, updates and upserts on every back end: results, chunk log lines, per-dialect
// conflict outcomes and what stays written after a failure.
#include <stdexcept>

#include "dbo/database_backend_test.hpp"

namespace vesmer::testing {
namespace {

template <class B>
using WriteTest = GatewayTest<B>;
TYPED_TEST_SUITE(WriteTest, Backends, BackendNames);

Rows numbered(std::initializer_list<int> ids) {
  Rows rows;
  for (int id : ids) {
    rows.push_back({{"id", id},
                    {"name", "n" + std::to_string(id)},
                    {"qty", id * 10},
                    {"not_a_column", "dropped"}});
  }
  return rows;
}

std::vector<std::string> masked(std::vector<std::string> lines) {
  for (auto& l : lines) l = mask_elapsed(l);
  return lines;
}

TYPED_TEST(WriteTest, EmptyInputWritesNothingAndReadsNoTable) {
  LogCapture log;
  Database& db = *this->db_;
  const std::string missing = "dbtest_no_such_table";
  EXPECT_EQ(db.insert(missing, {}), 0);
  EXPECT_EQ(db.insert_many(missing, {}), 0);
  EXPECT_FALSE(db.insert_ignore(missing, {}, {"id"}));
  EXPECT_FALSE(db.insert_many_ignore(missing, {}, {"id"}));
  EXPECT_EQ(db.update(missing, {}, {"id"}), 0);
  EXPECT_EQ(db.update(missing, {{"id", 1}}, {}), 0);
  EXPECT_FALSE(db.update_many(missing, {}, {"id"}));
  EXPECT_FALSE(db.update_many(missing, numbered({1}), {}));
  EXPECT_FALSE(db.upsert(missing, {}, {"id"}));
  EXPECT_FALSE(db.upsert_many(missing, {}, {"id"}));
  EXPECT_EQ(log.messages(), std::vector<std::string>{});
}

TYPED_TEST(WriteTest, InsertManyGoesInChunksAndDropsForeignKeys) {
  LogCapture log;
  EXPECT_EQ(this->db_->insert_many(this->table_, numbered({1, 2, 3, 4, 5}), 2), 5);
  EXPECT_EQ(
      masked(log.messages()),
      (std::vector<std::string>{"Inserting 2 rows...", "Inserting 2 rows...", "Inserting 1 rows...",
                                "Inserted 5 rows. Elapsed time: X seconds"}));
  LogCapture log2;  // chunk_size 0: the gateway's (3)
  EXPECT_EQ(this->db_->insert_many(this->table_, numbered({6, 7, 8, 9}), 0), 4);
  EXPECT_EQ(masked(log2.messages()),
            (std::vector<std::string>{"Inserting 3 rows...", "Inserting 1 rows...",
                                      "Inserted 4 rows. Elapsed time: X seconds"}));
  const Rows rows = this->db_->select(this->table_, {{"id", 9}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("name"), Value("n9"));
  EXPECT_TRUE(rows[0].at("code").is_null());
}

TYPED_TEST(WriteTest, InsertLogsItsStatementAndCountsTheRow) {
  LogCapture log;
  EXPECT_EQ(this->db_->insert(this->table_, {{"name", "solo"}, {"id", 1}, {"bogus", 2}}), 1);
  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("INSERT INTO"), std::string::npos);
  EXPECT_EQ(lines[0].find("solo"), std::string::npos);
  EXPECT_EQ(mask_elapsed(lines[1]), "Elapsed time: X seconds");
}

TYPED_TEST(WriteTest, InsertManyFailureKeepsEarlierChunks) {
  this->db_->insert(this->table_, {{"id", 100}, {"name", "stored"}});
  LogCapture log;
  EXPECT_THROW(this->db_->insert_many(this->table_, numbered({1, 2, 3, 4, 100, 6}), 2),
               std::runtime_error);
  const auto lines = log.messages();
  EXPECT_EQ(lines.size(), 3u);  // three chunk lines, no "Inserted" line
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1, 2, 3, 4, 100}));
}

TYPED_TEST(WriteTest, ChunkWithDifferentColumnSetsIsRefusedBeforeSending) {
  Rows rows = numbered({1, 2});
  rows[1].set("code", "would be lost");
  EXPECT_THROW(this->db_->insert_many(this->table_, rows), std::invalid_argument);
  EXPECT_TRUE(this->select_ids({}).empty());
}

// Later chunks of one shape reuse the first one's statements; their rows are still read by
// name when laid out differently, and refused when they carry other columns.
TYPED_TEST(WriteTest, LaterChunksReadRowsOfAnyLayout) {
  Rows rows = numbered({1, 2, 3, 4});
  rows[2] = Row{{"qty", 33}, {"name", "third"}, {"id", 3}};
  EXPECT_EQ(this->db_->insert_many(this->table_, rows, 2), 4);
  const Row third = this->db_->select(this->table_, {{"id", 3}})[0];
  EXPECT_EQ(third.at("name"), Value("third"));
  EXPECT_EQ(third.at("qty"), Value(33));
  EXPECT_EQ(this->db_->select(this->table_, {{"id", 4}})[0].at("qty"), Value(40));

  Rows bad = numbered({5, 6, 7, 8});
  bad[3].erase("qty");
  EXPECT_THROW(this->db_->insert_many(this->table_, bad, 2), std::invalid_argument);
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

TYPED_TEST(WriteTest, InsertManyIgnoreSkipsStoredAndRepeatedKeys) {
  this->db_->insert(this->table_, {{"id", 1}, {"name", "original"}});
  Rows rows = numbered({7, 7, 1, 8});
  rows[1].set("name", "second seven");
  LogCapture log;
  EXPECT_TRUE(this->db_->insert_many_ignore(this->table_, rows, {"id"}, 2));
  EXPECT_EQ(masked(log.messages()),
            (std::vector<std::string>{"Processing chunk 1/2 (2 rows)...",
                                      "Processing chunk 2/2 (2 rows)...",
                                      "Processed 4 rows. Elapsed time: X seconds"}));
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1, 7, 8}));
  EXPECT_EQ(this->db_->select(this->table_, {{"id", 1}})[0].at("name"), Value("original"));
  EXPECT_EQ(this->db_->select(this->table_, {{"id", 7}})[0].at("name"), Value("n7"));
}

TYPED_TEST(WriteTest, InsertIgnoreOfAStoredRow) {
  this->db_->insert(this->table_, {{"id", 1}, {"name", "original"}});
  LogCapture log;
  EXPECT_TRUE(this->db_->insert_ignore(this->table_, {{"id", 1}, {"name", "new"}}, {"id"}));
  const auto lines = masked(log.messages());
  if (this->native()) {
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("INSERT"), std::string::npos);
    EXPECT_EQ(lines[1], "Elapsed time: X seconds");
  } else {
    EXPECT_EQ(lines, std::vector<std::string>{"Record exists, skipped. Elapsed time: X seconds"});
  }
  EXPECT_TRUE(this->db_->insert_ignore(this->table_, {{"id", 2}, {"name", "new"}}, {"id"}));
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(this->db_->select(this->table_, {{"id", 1}})[0].at("name"), Value("original"));
}

TYPED_TEST(WriteTest, UpdateByKeys) {
  this->seed();
  Database& db = *this->db_;
  EXPECT_EQ(db.update(this->table_, {{"id", 2}, {"qty", 99}, {"bogus", 1}}, {"id"}), 1);
  EXPECT_EQ(db.select(this->table_, {{"id", 2}})[0].at("qty"), Value(99));
  // The count is of rows matched, also when the values were already stored.
  EXPECT_EQ(db.update(this->table_, {{"id", 2}, {"qty", 99}}, {"id"}), 1);
  EXPECT_EQ(db.update(this->table_, {{"id", 42}, {"qty", 1}}, {"id"}), 0);
  LogCapture log;
  EXPECT_EQ(db.update(this->table_, {{"id", 2}, {"bogus", 1}}, {"id"}), 0);  // nothing to set
  EXPECT_EQ(log.messages(), std::vector<std::string>{});
  try {
    db.update(this->table_, {{"qty", 1}}, {"id"});
    ADD_FAILURE() << "a row without its key must fail";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "id");
  }
  // A null key value changes the rows whose key column is null.
  EXPECT_EQ(db.update(this->table_, {{"note", nullptr}, {"qty", 7}}, {"note"}), 2);
  EXPECT_EQ(this->select_ids({{"qty", 7}}), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(this->select_ids({}).size(), 5u);
}

TYPED_TEST(WriteTest, UpdateManyRowByRowWithChunkLines) {
  this->seed();
  Rows rows = {{{"id", 1}, {"qty", 11}},
               {{"id", 2}},  // only the key: passed over
               {{"id", 42}, {"qty", 1}},
               {{"id", 4}, {"qty", 44}, {"name", "D"}},
               {{"id", 5}, {"qty", 55}}};
  LogCapture log;
  EXPECT_TRUE(this->db_->update_many(this->table_, rows, {"id"}, 2));
  EXPECT_EQ(masked(log.messages()),
            (std::vector<std::string>{
                "Processing chunk 1/3 (2 rows)...", "Processing chunk 2/3 (2 rows)...",
                "Processing chunk 3/3 (1 rows)...", "Updated 5 rows. Elapsed time: X seconds"}));
  EXPECT_EQ(this->select_ids({{"qty", ValueList{11, 20, 30, 44, 55}}}),
            (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // A row without its key fails there; the rows before it stay changed.
  Rows broken = {{{"id", 1}, {"qty", 1}}, {{"qty", 2}}, {{"id", 3}, {"qty", 3}}};
  EXPECT_THROW(this->db_->update_many(this->table_, broken, {"id"}), std::out_of_range);
  EXPECT_EQ(this->select_ids({{"qty", ValueList{1, 30}}}), (std::vector<std::int64_t>{1, 3}));
}

TYPED_TEST(WriteTest, UpsertOneRowPerDialect) {
  this->seed();
  Database& db = *this->db_;
  EXPECT_TRUE(db.upsert(this->table_, {{"id", 1}, {"name", "renamed"}, {"bogus", 0}}, {"id"}));
  EXPECT_TRUE(db.upsert(this->table_, {{"id", 9}, {"name", "new"}}, {"id"}));
  const Row one = db.select(this->table_, {{"id", 1}})[0];
  EXPECT_EQ(one.at("name"), Value("renamed"));
  // SQLite replaces the whole row: columns the row does not carry lose their values.
  if (this->dialect() == "sqlite") {
    EXPECT_TRUE(one.at("qty").is_null());
  } else {
    EXPECT_EQ(one.at("qty"), Value(10));
  }
  EXPECT_EQ(this->select_ids({}), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 9}));

  // A row of key columns only has nothing to update on a conflict.
  const Row key_only{{"id", 2}};
  if (this->dialect() == "postgresql" || this->dialect() == "mysql") {
    EXPECT_THROW(db.upsert(this->table_, key_only, {"id"}), std::invalid_argument);
  } else {
    EXPECT_TRUE(db.upsert(this->table_, key_only, {"id"}));
  }
  EXPECT_EQ(db.select(this->table_, {{"id", 2}}).size(), 1u);

  // The read-then-write paths need keys: without them every stored row would match.
  if (!this->native()) {
    EXPECT_THROW(db.upsert(this->table_, {{"id", 3}, {"name", "all"}}, {}), std::invalid_argument);
    EXPECT_THROW(db.insert_ignore(this->table_, {{"id", 10}}, {}), std::invalid_argument);
    EXPECT_TRUE(this->select_ids({{"name", "all"}}).empty());
  }
}

TYPED_TEST(WriteTest, UpsertManyUpdatesFirstRowColumnsAndInsertsTheRest) {
  this->seed();
  const Rows rows = {
      {{"id", 1}, {"name", "u1"}}, {{"id", 9}, {"name", "u9"}}, {{"id", 2}, {"name", "u2"}}};
  LogCapture log;
  EXPECT_TRUE(this->db_->upsert_many(this->table_, rows, {"id"}, 2));
  const auto lines = masked(log.messages());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Processing chunk 1/2 (2 rows)...");
  EXPECT_EQ(lines.back(), "Processed 3 rows. Elapsed time: X seconds");
  EXPECT_EQ(this->select_ids({{"name", ValueList{"u1", "u2", "u9"}}}),
            (std::vector<std::int64_t>{1, 2, 9}));
  const Row two = this->db_->select(this->table_, {{"id", 2}})[0];
  if (this->dialect() == "sqlite") {
    EXPECT_TRUE(two.at("qty").is_null());
  } else {
    EXPECT_EQ(two.at("qty"), Value(20));  // keys and other columns untouched
  }
}

// Where the first row's update set serves every chunk, a batch whose rows carry other columns
// would write NULL for a column a later row lacks, or drop one it carries: refused before
// anything is written, even when each chunk on its own is uniform. Elsewhere each row writes
// its own columns.
TYPED_TEST(WriteTest, UpsertManyOfRowsWithOtherColumns) {
  this->seed();
  Database& db = *this->db_;
  const Rows fewer = {{{"id", 1}, {"name", "a1"}, {"qty", 11}}, {{"id", 2}, {"name", "a2"}}};
  const Rows more = {{{"id", 1}, {"name", "b1"}}, {{"id", 2}, {"name", "b2"}, {"qty", 203}}};
  const auto qty = [&](int id) { return db.select(this->table_, {{"id", id}})[0].at("qty"); };
  if (this->dialect() == "postgresql" || this->dialect() == "mysql") {
    for (const Rows* rows : {&fewer, &more}) {
      EXPECT_THROW(db.upsert_many(this->table_, *rows, {"id"}, 1), std::invalid_argument);
    }
    EXPECT_EQ(this->select_ids({{"name", ValueList{"alpha", "Beta"}}}),
              (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(qty(2), Value(20));
    return;
  }
  EXPECT_TRUE(db.upsert_many(this->table_, fewer, {"id"}, 1));
  EXPECT_EQ(qty(1), Value(11));
  EXPECT_TRUE(db.upsert_many(this->table_, more, {"id"}, 1));
  EXPECT_EQ(qty(2), Value(203));
}

// 1,000 rows of 70 columns need more bound values than one statement may carry on every back
// end, so each chunk goes as several statements; a NOT NULL violation near the end must still
// leave no row of the chunk written, outside a transaction and inside one.
TYPED_TEST(WriteTest, ChunkSplitByTheParameterLimitIsAllOrNothing) {
  if (!this->native()) GTEST_SKIP() << "the warehouse has no transactions to hold a chunk";
  Database& db = *this->db_;
  const std::string wide = this->table_ + "_wide";
  const Types t = TypeParam::types();
  constexpr int kColumns = 70;
  std::string ddl = "CREATE TABLE " + wide + " (id " + t.bigint + " PRIMARY KEY";
  for (int c = 1; c < kColumns; ++c)
    ddl += ", c" + std::to_string(c) + " " + t.bigint + " NOT NULL";
  db.execute("DROP TABLE IF EXISTS " + wide);
  db.execute(ddl + ")");
  Rows rows;
  for (int i = 0; i < 1000; ++i) {
    Row row{{"id", i}};
    for (int c = 1; c < kColumns; ++c) row.set("c" + std::to_string(c), i + c);
    rows.push_back(std::move(row));
  }
  ASSERT_GT(rows.size() * kColumns, db.engine->dialect().max_params());
  rows[990].set("c" + std::to_string(kColumns - 1), nullptr);
  const auto count = [&] {
    return db.query("SELECT COUNT(*) AS n FROM " + wide, "records")
        .records()[0]
        .at("n")
        .template as<std::int64_t>();
  };

  EXPECT_THROW(db.insert_many(wide, rows, 1000), std::runtime_error);
  EXPECT_EQ(count(), 0);
  if (this->dialect() != "sqlite") {  // SQLite's upsert runs row by row
    EXPECT_THROW(db.upsert_many(wide, rows, {"id"}, 1000), std::runtime_error);
    EXPECT_EQ(count(), 0);
  }

  // Inside a transaction the chunk is undone alone: earlier writes stay and commit.
  db.begin();
  db.insert(wide, rows[0]);
  Rows rest(rows.begin() + 1, rows.end());
  EXPECT_THROW(db.insert_many(wide, rest, 1000), std::runtime_error);
  EXPECT_TRUE(db.in_transaction());
  EXPECT_EQ(count(), 1);
  db.commit();
  EXPECT_EQ(count(), 1);
  db.execute("DROP TABLE " + wide);
}

}  // namespace
}  // namespace vesmer::testing
