// The catalogue lookups: statement text and bound values per shape, and the cached factor
// catalogue.
#include <gtest/gtest.h>

#include "dbo/sr/sr_fixture.hpp"

namespace vesmer::testing {
namespace {

// Builds the catalogue tables the lookups read. The three seq tables share one set of rows, so
// each lookup's row count follows from its filter alone.
class SrCatalogueTest : public SrTest {
 protected:
  void SetUp() override {
    SrTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    exec(
        "CREATE TABLE factor_info (factor_id VARCHAR(32), factor_no BIGINT, factor_type "
        "VARCHAR(16), update_time DATETIME(6))");
    // The SQL text 'it''s\\x' stores it's\x (one quote, one backslash). Only alpha carries an
    // update_time, with one microsecond.
    exec(
        "INSERT INTO factor_info VALUES ('alpha', 1, 'price', '2024-01-02 09:30:00.000001'), "
        "('beta', 2, 'volume', NULL), ('it''s\\\\x', 3, 'price', NULL)");
    exec(
        "CREATE TABLE indicator_type (indicator_type VARCHAR(16), indicator_type_desc "
        "VARCHAR(32), update_time DATE, extra INT)");
    exec("INSERT INTO indicator_type VALUES ('bar', 'bars', '2024-01-02', 7)");
    exec(
        "CREATE TABLE factor_type (factor_type VARCHAR(16), factor_type_desc VARCHAR(32), "
        "update_time DATE)");
    exec("INSERT INTO factor_type VALUES ('price', 'prices', '2024-01-02')");
    exec("CREATE TABLE indicator_info (indicator_id VARCHAR(32), indicator_type VARCHAR(16))");
    exec("INSERT INTO indicator_info VALUES ('1d_stat_open', 'bar'), ('pe', 'value')");
    // time_interval_ms_500 holds s1 and s2 in each table, while time_interval_ms_1000 holds only
    // s1.
    for (const char* t : {"seq_factor_info", "seq_factor_info_fut", "seq_y_info"}) {
      exec(std::string("CREATE TABLE ") + t +
           " (factor_id VARCHAR(32), resample_type VARCHAR(32))");
      exec(std::string("INSERT INTO ") + t +
           " VALUES ('s1', 'time_interval_ms_500'), ('s2', 'time_interval_ms_500'), "
           "('s1', 'time_interval_ms_1000')");
    }
  }
};

TEST_F(SrCatalogueTest, StatementsAndRowsPerShape) {
  StarRocks& s = sr();
  // Each case gives a label, the call, the expected statement text, the bound values and the
  // expected row count.
  const std::vector<StatementCase> cases = {
      {"indicator types",
       [&] { return s.get_indicator_type(); },
       "SELECT indicator_type, indicator_type_desc, update_time FROM indicator_type",
       {},
       1},
      {"factor types",
       [&] { return s.get_factor_type(); },
       "SELECT factor_type, factor_type_desc, update_time FROM factor_type",
       {},
       1},
      {"factor info, no lists",
       [&] { return s.get_factor_info(); },
       "SELECT * FROM factor_info",
       {},
       3},
      {"factor info, ids only",
       [&] {
         // "nope" matches nothing, so only alpha's row comes back.
         return s.get_factor_info({"alpha", "nope"});
       },
       "SELECT * FROM factor_info WHERE factor_id IN (?, ?)", vals({"alpha", "nope"}), 1},
      {"factor info, ids and types",
       [&] {
         // Of alpha (price) and beta (volume), only beta passes the type filter, giving one row.
         return s.get_factor_info({"alpha", "beta"}, {"volume"});
       },
       "SELECT * FROM factor_info WHERE factor_id IN (?, ?) AND factor_type IN (?)",
       vals({"alpha", "beta", "volume"}), 1},
      {"factor info, quote and backslash bound literally",
       [&] { return s.get_factor_info({"it's\\x"}); },
       "SELECT * FROM factor_info WHERE factor_id IN (?)", vals({"it's\\x"}), 1},
      {"factor info, injection attempt matches nothing",
       [&] { return s.get_factor_info({"x' OR '1'='1"}); },
       "SELECT * FROM factor_info WHERE factor_id IN (?)", vals({"x' OR '1'='1"}), 0},
      {"indicator info, types only", [&] { return s.get_indicator_info({}, {"bar"}); },
       "SELECT * FROM indicator_info WHERE indicator_type IN (?)", vals({"bar"}), 1},
      {"seq factor info", [&] { return s.get_seq_factor_info("time_interval_ms_500"); },
       "SELECT * FROM seq_factor_info WHERE resample_type = ?", vals({"time_interval_ms_500"}), 2},
      {"futures seq factor info with ids",
       [&] { return s.get_future_seq_factor_info("time_interval_ms_1000", {"s1"}); },
       "SELECT * FROM seq_factor_info_fut WHERE factor_id IN (?) AND resample_type = ?",
       vals({"s1", "time_interval_ms_1000"}), 1},
      {"seq y info, unknown resample type", [&] { return s.get_seq_y_info("none"); },
       "SELECT * FROM seq_y_info WHERE resample_type = ?", vals({"none"}), 0},
  };
  // A lookup with zero rows is also expected to come back without any columns.
  check_statements(cases, [](const StatementCase& c, const Table& t) {
    // A lookup that matches nothing gives the plain path's table without columns.
    if (c.rows == 0) {
      EXPECT_EQ(t.num_columns(), 0u);
    }
  });
  // Only the three named columns appear, so extra is absent.
  EXPECT_EQ(s.get_indicator_type().column_names(),
            (std::vector<std::string>{"indicator_type", "indicator_type_desc", "update_time"}));
}

// The second call after close still equals the first, and the recorder saw a single statement with
// that prefix, so the catalogue was read once.
TEST_F(SrCatalogueTest, FactorCatalogueIsReadOnceAndSurvivesClose) {
  StarRocks& s = sr();
  const Table first = s.factor_info();
  EXPECT_EQ(first.num_rows(), 3);
  // The microsecond in the stored update_time survives into the DateTime value.
  EXPECT_EQ(first.column("update_time").value(0),
            Value(DateTime(make_local(2024, 1, 2, 9, 30, 0, 1))));
  s.close();
  EXPECT_TRUE(s.factor_info().equals(first));
  EXPECT_EQ(wh().statements_starting("SELECT * FROM factor_info").size(), 1u);
}

}  // namespace
}  // namespace vesmer::testing
