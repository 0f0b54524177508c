// Adjustment factors (latest per instrument with neutral rows) and trading days.
#include <gtest/gtest.h>

#include "dbo/sr/sr_fixture.hpp"

namespace vesmer::testing {
namespace {

// Builds three tables on top of the database that SrTest prepares: cumulative adjustment factors,
// split factors and a trade calendar that the tests below query.
class SrAdjustmentTest : public SrTest {
 protected:
  void SetUp() override {
    SrTest::SetUp();
    // A skip or a fatal failure inside the base SetUp does not stop this derived SetUp, so
    // returning here keeps the exec calls from running without a usable database.
    if (HasFatalFailure() || IsSkipped()) return;
    exec(
        "CREATE TABLE ex_factor_info (instrument_id VARCHAR(16), ex_date DATE, ex_factor "
        "DOUBLE, ex_cum_factor DOUBLE)");
    // The cumulative factor is the running product of the plain factors for 600519.XSHG: 1.1, then
    // 1.1 × 1.2 = 1.32, then 1.32 × 1.5 = 1.98. 000002.XSHE has a single row, dated after
    // 2024-03-01.
    exec(
        "INSERT INTO ex_factor_info VALUES ('600519.XSHG', '2024-01-05', 1.1, 1.1), "
        "('600519.XSHG', '2024-03-01', 1.2, 1.32), ('600519.XSHG', '2024-06-01', 1.5, 1.98), "
        "('000002.XSHE', '2024-09-01', 2.0, 2.0)");
    exec("CREATE TABLE ex_split_info (instrument_id VARCHAR(16), ex_date DATE, cum_factor DOUBLE)");
    // Only 600519.XSHG has a split row, so any other instrument asked for gets a neutral row.
    exec("INSERT INTO ex_split_info VALUES ('600519.XSHG', '2024-03-01', 3.0)");
    exec("CREATE TABLE trade_calendar (trade_date DATE, market VARCHAR(8), is_trade INT)");
    // 2024-01-01 is a closed day and 2024-01-08 is open but sits on an excluded upper bound, which
    // leaves two XSHG trading days. The single XSHE row is for the one-day query.
    exec(
        "INSERT INTO trade_calendar VALUES ('2024-01-01', 'XSHG', 0), ('2024-01-02', 'XSHG', 1), "
        "('2024-01-03', 'XSHG', 1), ('2024-01-08', 'XSHG', 1), ('2024-01-02', 'XSHE', 1)");
  }
};

// At 2024-03-01, 600519.XSHG takes its latest row with ex_date <= day, the 2024-03-01 row (1.2,
// 1.32). 000002.XSHE's only row is later, so it gets a neutral row: factor 1.0, dated the day. The
// repeated id still yields one row.
TEST_F(SrAdjustmentTest, LatestFactorPerInstrumentWithNeutralRows) {
  StarRocks& s = sr();
  const Date day = make_date(2024, 3, 1);
  const Table t = s.get_ex_factor_info({"000002.XSHE", "600519.XSHG", "000002.XSHE"}, day);
  EXPECT_EQ(last().sql,
            "SELECT instrument_id, ex_date, ex_factor, ex_cum_factor FROM (SELECT instrument_id, "
            "ex_date, ex_factor, ex_cum_factor, ROW_NUMBER() OVER (PARTITION BY instrument_id "
            "ORDER BY ex_date DESC) AS rn FROM ex_factor_info WHERE ex_date <= ? AND "
            "instrument_id IN (?, ?, ?)) t WHERE rn = 1");
  // The day is bound first, then the ids in the order given, duplicate included.
  EXPECT_EQ(last().params, vals({"2024-03-01", "000002.XSHE", "600519.XSHG", "000002.XSHE"}));
  const Table expected = Table::from_rows({Row{{"instrument_id", "000002.XSHE"},
                                               {"ex_date", day},
                                               {"ex_factor", 1.0},
                                               {"ex_cum_factor", 1.0}},
                                           Row{{"instrument_id", "600519.XSHG"},
                                               {"ex_date", day},
                                               {"ex_factor", 1.2},
                                               {"ex_cum_factor", 1.32}}});
  EXPECT_TRUE(t.equals(expected)) << t << expected;

  // No list: every instrument with a factor up to the day, no neutral rows.
  const Table all = s.get_ex_factor_info({}, make_date(2024, 12, 31));
  // With no id list, each instrument keeps only its latest row up to 2024-12-31: 2.0 and 1.98.
  EXPECT_EQ(all.column("instrument_id").to_values(), vals({"000002.XSHE", "600519.XSHG"}));
  EXPECT_EQ(all.column("ex_cum_factor").to_values(), vals({2.0, 1.98}));
  // Nothing anywhere: the result's columns, no rows.
  const Table none = s.get_ex_factor_info({}, make_date(2000, 1, 1));
  EXPECT_EQ(none.num_rows(), 0);
  EXPECT_EQ(none.column_names(),
            (std::vector<std::string>{"instrument_id", "ex_date", "ex_factor", "ex_cum_factor"}));
}

// With no date given, the bound is today's local date. 000001.XSHE has no split row, so it gets a
// neutral 1.0 dated today, and the stored cum_factor column comes back renamed ex_cum_factor.
TEST_F(SrAdjustmentTest, SplitFactorsComeAsExCumFactorAndTodayIsTheDefault) {
  StarRocks& s = sr();
  const Table t = s.get_ex_split_info({"600519.XSHG", "000001.XSHE"});
  const Date today = TimeArg(system_clock().local_now()).day();
  EXPECT_EQ(last().params.front(), Value(format_date(today)));
  EXPECT_EQ(t.column_names(),
            (std::vector<std::string>{"instrument_id", "ex_date", "ex_cum_factor"}));
  EXPECT_EQ(t.column("instrument_id").to_values(), vals({"000001.XSHE", "600519.XSHG"}));
  EXPECT_EQ(t.column("ex_date").to_values(), vals({today, make_date(2024, 3, 1)}));
  EXPECT_EQ(t.column("ex_cum_factor").to_values(), vals({1.0, 3.0}));
}

// The range is half-open: 2024-01-01 is excluded by is_trade = 0 and 2024-01-08 by the "<" bound.
// XSHG is the market used when none is given.
TEST_F(SrAdjustmentTest, TradingDaysOfOneMarket) {
  StarRocks& s = sr();
  EXPECT_EQ(s.get_trading_days(make_date(2024, 1, 1), make_date(2024, 1, 8)),
            (std::vector<Date>{make_date(2024, 1, 2), make_date(2024, 1, 3)}));
  EXPECT_EQ(last().sql,
            "SELECT * FROM research.trade_calendar WHERE trade_date >= ? AND trade_date < ? AND "
            "market = ? AND is_trade = 1");
  EXPECT_EQ(last().params, vals({"2024-01-01", "2024-01-08", "XSHG"}));
  // Two date-times of one day are equal bounds.
  EXPECT_EQ(s.get_trading_days(make_local(2024, 1, 2, 9), make_local(2024, 1, 2, 15), "XSHE"),
            std::vector<Date>{make_date(2024, 1, 2)});
  EXPECT_EQ(last().sql,
            "SELECT * FROM research.trade_calendar WHERE trade_date = ? AND market = ? AND "
            "is_trade = 1");
  // Equal date bounds make an empty half-open range, and reversed bounds also give nothing.
  EXPECT_TRUE(s.get_trading_days(make_date(2024, 1, 1), make_date(2024, 1, 1)).empty());
  EXPECT_TRUE(s.get_trading_days(make_date(2024, 1, 9), make_date(2024, 1, 2)).empty());
}

}  // namespace
}  // namespace vesmer::testing
