// Indicator, sequence, statistic, risk-factor, return and y series.
#include <gtest/gtest.h>

#include "dbo/sr/sr_fixture.hpp"

namespace vesmer::testing {
namespace {

// Seeds every table the series reads touch, with rows placed so each window, instant and filter in
// the tests below selects a different count.
class SrSeriesTest : public SrTest {
 protected:
  void SetUp() override {
    SrTest::SetUp();
    // If the base fixture failed or skipped, no per-test database exists, so seeding would only
    // add errors on top of the real cause.
    if (HasFatalFailure() || IsSkipped()) return;
    for (const char* t : {"indicator_table", "indicator_table_realtime"}) {
      exec(std::string("CREATE TABLE ") + t +
           " (instrument_id VARCHAR(16), trade_time DATETIME(6), indicator_id VARCHAR(32), value "
           "DOUBLE, update_time DATETIME(6))");
    }
    // A's pe at 09:30, 09:31 and 09:32 (values 1, 2, 3), B's pe at 09:31 (4) and A's pb at 09:31
    // (5). So [09:30, 09:31) for pe and A holds only value 1, the instant 09:31 holds three rows,
    // and the latest pe up to 09:32 is 3 for A and 4 for B.
    exec(
        "INSERT INTO indicator_table VALUES ('A', '2024-01-02 09:30:00', 'pe', 1, NULL), "
        "('A', '2024-01-02 09:31:00', 'pe', 2, NULL), ('A', '2024-01-02 09:32:00', 'pe', 3, "
        "NULL), ('B', '2024-01-02 09:31:00', 'pe', 4, NULL), ('A', '2024-01-02 09:31:00', 'pb', "
        "5, NULL)");
    exec(
        "INSERT INTO indicator_table_realtime VALUES ('A', '2024-01-02 09:31:00', 'pe', 9, "
        "NULL)");
    // Only pe has type value, so a type filter of value keeps pe and drops pb, and a type that no
    // row names keeps nothing.
    exec("CREATE TABLE indicator_info (indicator_id VARCHAR(32), indicator_type VARCHAR(16))");
    exec("INSERT INTO indicator_info VALUES ('pe', 'value'), ('pb', 'book')");
    // Each of these tables gets the same three rows: 09:30:00 exactly and 500 us later, both v1,
    // and 09:30:01 with v2. A window ending at the 500 us mark keeps one row, one ending at
    // 09:30:01 keeps two, and one ending at 09:31 keeps all three.
    for (const char* t : {"seq_factor_table", "seq_factor_table_fut", "risk_factor_table",
                          "forward_return_table", "seq_y_table"}) {
      exec(std::string("CREATE TABLE ") + t +
           " (instrument_id VARCHAR(16), trade_time DATETIME(6), factor_id VARCHAR(32), value "
           "DOUBLE, update_time DATETIME(6), version VARCHAR(8))");
      exec(std::string("INSERT INTO ") + t +
           " VALUES ('A', '2024-01-02 09:30:00.000000', 'f', 1, NULL, 'v1'), ('A', '2024-01-02 "
           "09:30:00.000500', 'f', 2, NULL, 'v1'), ('A', '2024-01-02 09:30:01', 'f', 3, NULL, "
           "'v2')");
    }
    // mean_5d at 09:30 and 09:31 and std_5d at 09:31: mean_5d over [09:30, 09:31) gives one row,
    // over [09:30, 09:31] two, and an unseeded kind none.
    for (const char* t :
         {"seq_factor_stat_table", "seq_factor_stat_table_fut", "seq_y_stat_table"}) {
      exec(std::string("CREATE TABLE ") + t +
           " (instrument_id VARCHAR(16), trade_time DATETIME(6), factor_id VARCHAR(32), stat_type "
           "VARCHAR(16), value DOUBLE)");
      exec(std::string("INSERT INTO ") + t +
           " VALUES ('A', '2024-01-02 09:30:00', 'f', 'mean_5d', 1), ('A', '2024-01-02 "
           "09:31:00', 'f', 'mean_5d', 2), ('A', '2024-01-02 09:31:00', 'f', 'std_5d', 3)");
    }
  }
};

const LocalTime k0930 = make_local(2024, 1, 2, 9, 30);
const LocalTime k0931 = make_local(2024, 1, 2, 9, 31);
// The seventh argument is microseconds, so this is 09:30:00.000500.
const LocalTime k0930_500us = make_local(2024, 1, 2, 9, 30, 0, 500);

TEST_F(SrSeriesTest, IndicatorHistoryAndLatestValues) {
  StarRocks& s = sr();
  // History: the end excluded, full precision.
  Table t = s.get_indicator_data(k0930, k0931, {.indicators = {"pe"}, .instruments = {"A"}});
  EXPECT_EQ(last().sql,
            "SELECT * FROM indicator_table WHERE trade_time >= ? AND trade_time < ? AND "
            "indicator_id IN (?) AND instrument_id IN (?)");
  // Indicator times are bound without a fraction when it is zero, while most factor reads below
  // always write six digits.
  EXPECT_EQ(last().params, vals({"2024-01-02 09:30:00", "2024-01-02 09:31:00", "pe", "A"}));
  EXPECT_EQ(t.column("value").to_values(), vals({1.0}));
  // With SELECT * the columns come back in the table's declared order.
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"instrument_id", "trade_time",
                                                        "indicator_id", "value", "update_time"}));
  // History at full precision: 500 us apart is a window, not one instant.
  s.get_indicator_data(k0930, k0930_500us);
  EXPECT_EQ(last().params, vals({"2024-01-02 09:30:00", "2024-01-02 09:30:00.000500"}));
  // Equal values: one instant.
  t = s.get_indicator_data(k0931, k0931);
  // Equal ends turn the range into one equality with a single bound value; with no filters it
  // matches the three 09:31 rows of both instruments and both indicators.
  EXPECT_EQ(last().sql, "SELECT * FROM indicator_table WHERE trade_time = ?");
  EXPECT_EQ(t.num_rows(), 3);

  // Latest value per (instrument, indicator), the end included, types resolved in the
  // warehouse.
  t = s.get_indicator_data(k0930, make_local(2024, 1, 2, 9, 32),
                           {.types = {"value"}, .use_last = true});
  EXPECT_EQ(last().sql,
            "SELECT * FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id, "
            "indicator_id ORDER BY trade_time DESC) AS rn FROM indicator_table WHERE trade_time "
            ">= ? AND trade_time <= ? AND indicator_id IN (SELECT indicator_id FROM "
            "indicator_info WHERE indicator_type IN (?))) t WHERE rn = 1");
  // The window query does not fix row order, so sort before comparing by position.
  t = t.sort("instrument_id");
  // A's latest pe row is 09:32 (3) and B's only pe row is 09:31 (4); pb is dropped because its
  // type is book.
  EXPECT_EQ(t.column("value").to_values(), vals({3.0, 4.0}));
  // The rn helper column stays in the result, and the outer filter keeps only rows where it is 1.
  EXPECT_EQ(t.column("rn").to_values(), vals({1, 1}));
  // Latest mode works in whole seconds: 500 us apart counts as one instant.
  s.get_indicator_data(k0930, k0930_500us, {.use_last = true, .realtime = true});
  // Both ends truncate to 09:30:00, so the window collapses to one bound instant.
  EXPECT_EQ(last().params, vals({"2024-01-02 09:30:00"}));
  // The realtime flag switches the table; find is used because the latest-value wrapper surrounds
  // this fragment.
  EXPECT_NE(last().sql.find("FROM indicator_table_realtime WHERE trade_time = ?"),
            std::string::npos);
  // A type that no indicator has resolves to no ids, so the history read returns no rows.
  EXPECT_EQ(s.get_indicator_data(k0930, k0931, {.types = {"nothing"}}).num_rows(), 0);
}

TEST_F(SrSeriesTest, MembersTheirTablesWindowsAndFilters) {
  StarRocks& s = sr();
  // Seq-factor and stat reads write six fractional digits even when zero, while the risk-factor
  // and return reads write none for these whole-second times.
  const std::vector<StatementCase> cases = {
      {"seq factors, microsecond window", [&] { return s.get_seq_factor_data(k0930, k0930_500us); },
       "SELECT * FROM seq_factor_table WHERE trade_time >= ? AND trade_time < ?",
       vals({"2024-01-02 09:30:00.000000", "2024-01-02 09:30:00.000500"}), 1},
      {"futures seq factors with lists",
       [&] {
         // Filters are bound factor ids first, then instruments, one placeholder per item, so two
         // instruments give IN (?, ?); all three of A's rows fall before 09:31.
         return s.get_future_seq_factor_data(k0930, k0931, {"f"}, {"A", "B"});
       },
       "SELECT * FROM seq_factor_table_fut WHERE trade_time >= ? AND trade_time < ? AND "
       "factor_id IN (?) AND instrument_id IN (?, ?)",
       vals({"2024-01-02 09:30:00.000000", "2024-01-02 09:31:00.000000", "f", "A", "B"}), 3},
      {"stat: end excluded, stat_type after the lists",
       [&] { return s.get_seq_factor_stat(k0930, k0931, "mean_5d", {}, {"A"}); },
       "SELECT * FROM seq_factor_stat_table WHERE trade_time >= ? AND trade_time < ? AND "
       "instrument_id IN (?) AND stat_type = ?",
       vals({"2024-01-02 09:30:00.000000", "2024-01-02 09:31:00.000000", "A", "mean_5d"}), 1},
      {"futures stat with an unknown kind",
       [&] { return s.get_future_seq_factor_stat(k0930, k0931, "max_1d"); },
       "SELECT * FROM seq_factor_stat_table_fut WHERE trade_time >= ? AND trade_time < ? AND "
       "stat_type = ?",
       vals({"2024-01-02 09:30:00.000000", "2024-01-02 09:31:00.000000", "max_1d"}), 0},
      {"y stat: end included", [&] { return s.get_seq_y_stat(k0930, k0931, "mean_5d"); },
       "SELECT * FROM seq_y_stat_table WHERE trade_time >= ? AND trade_time <= ? AND "
       "stat_type = ?",
       vals({"2024-01-02 09:30:00.000000", "2024-01-02 09:31:00.000000", "mean_5d"}), 2},
      {"risk factors: whole seconds, version first",
       [&] { return s.get_risk_factor_data("v1", k0930, k0930_500us, {"f"}); },
       "SELECT * FROM risk_factor_table WHERE trade_time = ? AND version = ? AND factor_id IN (?)",
       vals({"2024-01-02 09:30:00", "v1", "f"}), 1},
      {"returns: adj_method not read",
       [&] { return s.get_return_data(k0930, make_local(2024, 1, 2, 9, 30, 1), {}, {}, "x"); },
       "SELECT * FROM forward_return_table WHERE trade_time >= ? AND trade_time < ?",
       vals({"2024-01-02 09:30:00", "2024-01-02 09:30:01"}), 2},
      {"y series", [&] { return s.get_seq_y_data(k0930_500us, k0930_500us); },
       "SELECT * FROM seq_y_table WHERE trade_time = ?", vals({"2024-01-02 09:30:00.000500"}), 1},
  };
  // Each case is checked against the statement its own call recorded last, so the cases run one
  // after another.
  check_statements(cases);
}

}  // namespace
}  // namespace vesmer::testing
