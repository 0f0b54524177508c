/*
 * Tests the store's batch_replace_update on a store opened for kDay in a temporary file. Each test
 * writes rows with insert_many or batch_replace_update, giving a table, records and key columns,
 * then reads the table back through the fixture's orders or raw helpers. Together the tests cover
 * empty batches, chunking and its log line, how a record is laid over the stored row its keys
 * find, records that find no stored row, values that must not alter the statement, refused
 * arguments, and NaN or infinite numbers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quex/node_sdk/temp_store.hpp"
#include "vesmer/quex/node_sdk/records.hpp"
#include "vesmer/quex/node_sdk/store.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using testing::info_lines;
using testing::lines_starting;
using testing::TempFile;
using utils::logger::testing::LogCapture;

const Date kDay = make_date(2024, 1, 2);

// A parent order row with every NOT NULL column that has no default.
Row order_row(const std::string& id, std::int64_t qty = 100) {
  return Row{{"order_id", id},
             {"order_time", make_local(2024, 1, 2, 9, 30, 1, 250000)},
             {"trade_date", kDay},
             {"account_id", "A"},
             {"strategy_name", "s"},
             {"investor_id", "i"},
             {"market", "XSHG"},
             {"security_id", "600000"},
             {"side", 1},
             {"position_effect", 0},
             {"algo_params", "{}"},
             {"user_id", "u"},
             {"strategy_id", 7},
             {"order_qty", qty},
             {"order_msg", "new"}};
}

// file is declared before db, so the temporary file exists before db is built from its URL.
class BatchReplaceUpdate : public ::testing::Test {
 protected:
  // Sorting by order_id makes orders().at(0) the same row on every run.
  Rows orders() { return db.query("SELECT * FROM intra_order ORDER BY order_id").records(); }
  Row raw(const std::string& sql) { return db.query(sql).records().at(0); }

  TempFile file;
  ManagerSqlLite db{kDay, file.url()};
};

TEST_F(BatchReplaceUpdate, EmptyBatchDoesNothing) {
  LogCapture capture;
  // An empty batch returns false and writes no info line, so callers can tell that nothing was
  // written.
  EXPECT_FALSE(db.batch_replace_update("intra_order", {}, IntraOrder::keys()));
  EXPECT_TRUE(info_lines(capture).empty());
}

TEST_F(BatchReplaceUpdate, ChunksAndLogLine) {
  // 1000 rows give 2 chunks and 1001 give 3, which fits 500 rows per chunk: ceil(1000/500)=2,
  // ceil(1001/500)=3.
  for (const auto& [count, chunks] : {std::pair{1000, 2}, std::pair{1001, 3}}) {
    Rows rows;
    for (int i = 0; i < count; ++i) rows.push_back(order_row("O" + std::to_string(i)));
    // A fresh capture each round, so the log line checked belongs only to that round's call.
    LogCapture capture;
    EXPECT_TRUE(db.batch_replace_update("intra_order", rows, IntraOrder::keys()));
    const auto lines = lines_starting(info_lines(capture), "batch_replace_update ");
    ASSERT_EQ(lines.size(), 1u);
    const std::string head = "batch_replace_update intra_order: " + std::to_string(count) +
                             " rows, " + std::to_string(chunks) + " chunks, ";
    // rfind(head, 0) == 0 is a starts-with test; the line must then end in 's' and hold a '.'
    // after the head, an elapsed time with a fraction.
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].back(), 's');
    EXPECT_NE(lines[0].find('.', head.size()), std::string::npos) << lines[0];
  }
  // The second round rewrites O0 to O999 through their keys and adds only O1000, so the table
  // holds 1001 rows, not 2001.
  EXPECT_EQ(orders().size(), 1001u);
}

TEST_F(BatchReplaceUpdate, LaysRecordsOverStoredRows) {
  db.insert_many("intra_order", {order_row("O1", 100)});
  // The record names only some columns; no_such_column is ignored without failing the call, and
  // the explicit nullptr clears order_msg.
  const Rows update{Row{{"account_id", "A"},
                        {"order_id", "O1"},
                        {"trade_date", kDay},
                        {"order_status", 2},
                        {"order_msg", nullptr},
                        {"no_such_column", 1}}};
  ASSERT_TRUE(db.batch_replace_update("intra_order", update, IntraOrder::keys()));
  const Row r = orders().at(0);
  EXPECT_EQ(r.at("order_status"), Value(2));
  EXPECT_EQ(r.at("order_qty"), Value(100));  // kept
  EXPECT_TRUE(r.at("order_msg").is_null());  // an absent value clears its column
  // Microseconds survive the write-back (one key and several keys alike).
  EXPECT_EQ(raw("SELECT CAST(order_time AS TEXT) t FROM intra_order").at("t"),
            Value("2024-01-02 09:30:01.250000"));
  // A second write that uses only order_id as key must keep the microseconds in order_time as
  // well.
  ASSERT_TRUE(db.batch_replace_update("intra_order", {Row{{"order_id", "O1"}, {"trade_qty", 5}}},
                                      {"order_id"}));
  const Row stored =
      raw("SELECT CAST(order_time AS TEXT) t, CAST(trade_date AS TEXT) d, "
          "typeof(order_price) p FROM intra_order");
  EXPECT_EQ(stored.at("t"), Value("2024-01-02 09:30:01.250000"));
  EXPECT_EQ(stored.at("d"), Value("2024-01-02"));
  // order_price was never given, yet it still reads back as a real after both write-backs.
  EXPECT_EQ(stored.at("p"), Value("real"));
}

TEST_F(BatchReplaceUpdate, LaterRecordOfOneKeyWins) {
  db.insert_many("intra_order", {order_row("O1")});
  const Rows update{Row{{"order_id", "O1"}, {"order_status", 4}},
                    Row{{"order_id", "O1"}, {"trade_qty", 50}}};
  ASSERT_TRUE(db.batch_replace_update("intra_order", update, {"order_id"}));
  const Row r = orders().at(0);
  EXPECT_EQ(r.at("trade_qty"), Value(50));
  // order_status goes back to 0 rather than 4: the later record for O1 replaces the earlier one
  // whole before it is laid over the stored row.
  EXPECT_EQ(r.at("order_status"), Value(0));  // the earlier record's value is gone
}

TEST_F(BatchReplaceUpdate, RecordsWithoutStoredRowStandAlone) {
  // Without a stored row every NOT NULL column without default must come from the record.
  EXPECT_THROW(db.batch_replace_update("intra_order", {Row{{"order_id", "X"}}}, {"order_id"}),
               std::runtime_error);
  // A record lacking a key column is never looked up and is written from its own entries.
  Row sub{{"order_id", "S1"},
          {"order_time", make_local(2024, 1, 2, 9)},
          {"trade_date", kDay},
          {"side", 1},
          {"position_effect", 0}};
  // parent_order_id is a key but is missing from the record, so no lookup happens and the record
  // is written as it stands.
  ASSERT_TRUE(db.batch_replace_update("intra_sub_order", {sub}, {"parent_order_id", "order_id"}));
  const Row r = raw("SELECT * FROM intra_sub_order");
  EXPECT_EQ(r.at("order_price"), Value(0.0));  // NULL into NOT NULL with default: the default
  EXPECT_FALSE(r.at("create_time").is_null());
}

TEST_F(BatchReplaceUpdate, KeysNarrowerThanThePrimaryKeyAddRows) {
  Row sub{{"parent_order_id", "P1"}, {"order_id", "S1"}, {"order_time", make_local(2024, 1, 2, 9)},
          {"trade_date", kDay},      {"side", 1},        {"position_effect", 0}};
  db.insert_many("intra_sub_order", {sub});
  // The stored S1 row is found by order_id alone, yet the merged row with parent P2 is written
  // beside it, so the table ends up with two rows.
  ASSERT_TRUE(db.batch_replace_update(
      "intra_sub_order", {Row{{"order_id", "S1"}, {"parent_order_id", "P2"}}}, {"order_id"}));
  EXPECT_EQ(db.query("SELECT * FROM intra_sub_order").records().size(), 2u);
}

TEST_F(BatchReplaceUpdate, ValuesCannotChangeTheStatement) {
  // Quotes, a semicolon and a comment marker in the values must reach the table verbatim; orders()
  // also shows the table still exists.
  Row r = order_row("O'1; DROP TABLE intra_order; --");
  r["order_msg"] = "it's ' \" done";
  ASSERT_TRUE(db.batch_replace_update("intra_order", {r}, IntraOrder::keys()));
  const Row stored = orders().at(0);
  EXPECT_EQ(stored.at("order_id"), Value("O'1; DROP TABLE intra_order; --"));
  EXPECT_EQ(stored.at("order_msg"), Value("it's ' \" done"));
  // Booleans are stored as the integers their literals read as.
  ASSERT_TRUE(db.batch_replace_update(
      "intra_order", {Row{{"order_id", "O'1; DROP TABLE intra_order; --"}, {"is_pass", true}}},
      {"order_id"}));
  // Only typeof is checked: the true flag must land as an integer, not as text.
  EXPECT_EQ(raw("SELECT is_pass, typeof(is_pass) t FROM intra_order").at("t"), Value("integer"));
}

TEST_F(BatchReplaceUpdate, RefusesBadArguments) {
  const Rows one{order_row("O1")};
  // A fourth argument of 0 is refused with invalid_argument, and a key that names no column gives
  // out_of_range.
  EXPECT_THROW(db.batch_replace_update("intra_order", one, {"order_id"}, 0), std::invalid_argument);
  EXPECT_THROW(db.batch_replace_update("intra_order", one, {"order_id\" OR 1=1 --"}),
               std::out_of_range);
  // A table name holding a quote is refused with some exception.
  EXPECT_THROW(db.batch_replace_update("no_such\"table", one, {"order_id"}), std::exception);
  // None of the refused calls wrote a row.
  EXPECT_TRUE(orders().empty());
}

TEST_F(BatchReplaceUpdate, NonFiniteNumbers) {
  db.insert_many("intra_order", {order_row("O1")});
  // NULL where the column allows it.
  ASSERT_TRUE(db.batch_replace_update(
      "intra_order", {Row{{"order_id", "O1"}, {"last_trade_price", std::nan("")}}}, {"order_id"}));
  EXPECT_TRUE(orders().at(0).at("last_trade_price").is_null());
  // Refused, naming table, column and key, where it does not.
  try {
    // Infinity in order_price is refused, and the message names the table, the column and the key
    // as order_id='O1'.
    db.batch_replace_update("intra_order", {Row{{"order_id", "O1"}, {"order_price", HUGE_VAL}}},
                            {"order_id"});
    FAIL() << "infinity accepted";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("intra_order"), std::string::npos) << what;
    EXPECT_NE(what.find("order_price"), std::string::npos) << what;
    EXPECT_NE(what.find("order_id='O1'"), std::string::npos) << what;
  }
  // After the refusal, order_price still holds its stored 0.0.
  EXPECT_EQ(orders().at(0).at("order_price"), Value(0.0));
}

}  // namespace
}  // namespace vesmer::quex::node_sdk
