// Factor values mapped through the cached factor catalogue, on both query paths.
#include <gtest/gtest.h>

#include "dbo/sr/sr_fixture.hpp"

namespace vesmer::testing {
namespace {

class SrFactorsTest : public SrTest {
 protected:
  void SetUp() override {
    SrTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    exec(
        "CREATE TABLE factor_info (factor_id VARCHAR(32), factor_no BIGINT, factor_type "
        "VARCHAR(16))");
    exec(
        "INSERT INTO factor_info VALUES ('mom', 1, 'price'), ('rev', 2, 'price'), ('liq', 3, "
        "'volume')");
    exec(
        "CREATE TABLE factor_table (factor_no BIGINT, instrument_id VARCHAR(16), trade_time "
        "DATETIME(6), value DOUBLE)");
    exec(
        "INSERT INTO factor_table VALUES (1, 'A', '2024-01-02 09:30:00', 0.1), (2, 'A', "
        "'2024-01-02 09:30:00', 0.2), (3, 'B', '2024-01-02 09:30:00', 0.3), (9, 'A', "
        "'2024-01-02 09:30:00', 0.9), (1, 'A', '2024-01-02 09:31:00', 0.4)");
  }
};

const LocalTime k0930 = make_local(2024, 1, 2, 9, 30);

TEST_F(SrFactorsTest, MapsIdsAndTypesToNumbersAndBack) {
  StarRocks& s = sr();
  Table t = s.get_factor_data(k0930, make_local(2024, 1, 2, 9, 30, 0, 999), {"rev", "liq"}, {},
                              {"price"});
  EXPECT_EQ(last().sql,
            "SELECT factor_no, instrument_id, trade_time, value FROM factor_table WHERE "
            "trade_time = ? AND factor_no IN (?)");
  EXPECT_EQ(last().params, vals({"2024-01-02 09:30:00", 2}));
  EXPECT_TRUE(t.equals(Table::from_rows({Row{{"factor_id", "rev"},
                                             {"instrument_id", "A"},
                                             {"trade_time", DateTime(k0930)},
                                             {"value", 0.2}}})))
      << t;

  // No factor filter: every value of the window whose number the catalogue knows.
  t = s.get_factor_data(k0930, make_local(2024, 1, 2, 9, 32), {}, {"A"}).sort("value");
  EXPECT_EQ(last().sql,
            "SELECT factor_no, instrument_id, trade_time, value FROM factor_table WHERE "
            "trade_time >= ? AND trade_time < ? AND instrument_id IN (?)");
  EXPECT_EQ(t.column("factor_id").to_values(), vals({"mom", "rev", "mom"}));
  EXPECT_EQ(wh().statements_starting("SELECT * FROM factor_info").size(), 1u);
}

TEST_F(SrFactorsTest, EmptyResultShapes) {
  StarRocks& s = sr();
  s.factor_info();
  const auto before = wh().statements().size();
  // Unknown ids: no statement, the four typed columns.
  const Table none = s.get_factor_data(k0930, k0930, {"unknown"});
  EXPECT_EQ(wh().statements().size(), before);
  EXPECT_EQ(none.schema(), Schema({{"factor_id", DataType::text()},
                                   {"instrument_id", DataType::text()},
                                   {"trade_time", DataType::text()},
                                   {"value", DataType::float64()}}));
  // A start after the end: the query path's empty table, unmapped.
  const Table after = s.get_factor_data(make_local(2024, 2, 1), k0930, {"mom"});
  EXPECT_EQ(after.num_rows(), 0);
  EXPECT_EQ(after.num_columns(), 0u);
}

TEST_F(SrFactorsTest, OnTheExportPath) {
  VESMER_REQUIRE_SERVICE("VESMER_SFTP_HOST");
  StarRocks& s = sr(true);
  const Table t = s.get_factor_data(k0930, k0930, {"mom", "liq"}).sort("value");
  EXPECT_EQ(t.column_names(),
            (std::vector<std::string>{"factor_id", "instrument_id", "trade_time", "value"}));
  EXPECT_EQ(t.column("factor_id").to_values(), vals({"mom", "liq"}));
  EXPECT_EQ(t.column("trade_time").to_values(), vals({DateTime(k0930), DateTime(k0930)}));
  // Catalogue and values both travelled as exports.
  EXPECT_EQ(wh().export_dirs().size(), 2u);
}

}  // namespace
}  // namespace vesmer::testing
