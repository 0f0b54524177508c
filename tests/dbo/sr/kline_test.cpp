// Bars pivoted in the warehouse, argument checks and backward adjustment.
#include <gtest/gtest.h>

#include "dbo/sr/sr_fixture.hpp"
#include "vesmer/errors.hpp"

namespace vesmer::testing {
namespace {

class SrKlineTest : public SrTest {
 protected:
  void SetUp() override {
    SrTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    exec(
        "CREATE TABLE indicator_table (instrument_id VARCHAR(16), trade_time DATETIME(6), "
        "indicator_id VARCHAR(32), value DOUBLE)");
    exec(
        "CREATE TABLE ex_factor_info (instrument_id VARCHAR(16), ex_date DATE, ex_cum_factor "
        "DOUBLE)");
  }

  // One bar of the 1-minute frequency: open 10, high 12, low 9, close 11, volume 100, amount 1000
  // times `scale`; `with_volume` false leaves the volume row out.
  void bar(const std::string& id, const std::string& time, double scale = 1.0,
           bool with_volume = true) {
    const std::pair<const char*, double> fields[] = {
        {"open", 10}, {"high", 12}, {"low", 9}, {"close", 11}, {"volume", 100}, {"amount", 1000}};
    for (const auto& [field, v] : fields) {
      if (!with_volume && std::string(field) == "volume") continue;
      exec("INSERT INTO indicator_table VALUES ('" + id + "', '" + time + "', '1min_stat_" + field +
           "', " + std::to_string(v * scale) + ")");
    }
  }
};

TEST_F(SrKlineTest, ArgumentErrorsComeBeforeAnyStatement) {
  StarRocks& s = sr();
  const std::string freq_error =
      "freq must be ('1min', '5min', '10min', '15min', '1hour', '1day', '1d')";
  for (const char* freq : {"1D", "day", "60min", ""}) {
    SCOPED_TRACE(freq);
    try {
      s.get_kline(freq, {.adj_method = "forward"});
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), freq_error);
    }
  }
  try {
    s.get_kline("1d", {.adj_method = "Backward"});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "adj_method must be ('forward', 'backward', None)");
  }
  try {
    s.get_kline("1d", {.adj_method = "forward"});
    ADD_FAILURE() << "no error";
  } catch (const NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "forward method not implemented yet");
  }
  EXPECT_THROW(s._get_fut_kline("2min"), std::runtime_error);
  EXPECT_TRUE(wh().statements().empty());
}

TEST_F(SrKlineTest, BarsPivotedWithTradeDate) {
  bar("A", "2024-01-02 09:31:00");
  bar("B", "2024-01-02 09:30:00", 2.0, false);
  StarRocks& s = sr();
  const Table t = s.get_kline("1min", {.instruments = {"A", "B"},
                                       .start_time = make_local(2024, 1, 2, 9, 30, 0, 700),
                                       .end_time = make_local(2024, 1, 3)});
  EXPECT_EQ(last().sql,
            "SELECT instrument_id, trade_time, MAX(CASE WHEN indicator_id = ? THEN value END) AS "
            "open_price, MAX(CASE WHEN indicator_id = ? THEN value END) AS high_price, MAX(CASE "
            "WHEN indicator_id = ? THEN value END) AS low_price, MAX(CASE WHEN indicator_id = ? "
            "THEN value END) AS close_price, MAX(CASE WHEN indicator_id = ? THEN value END) AS "
            "volume, MAX(CASE WHEN indicator_id = ? THEN value END) AS amount FROM indicator_table "
            "WHERE trade_time >= ? AND trade_time < ? AND indicator_id IN (?, ?, ?, ?, ?, ?) AND "
            "instrument_id IN (?, ?) GROUP BY instrument_id, trade_time ORDER BY trade_time");
  const std::vector<Value> ids = vals({"1min_stat_open", "1min_stat_high", "1min_stat_low",
                                       "1min_stat_close", "1min_stat_volume", "1min_stat_amount"});
  std::vector<Value> params = ids;
  params.insert(params.end(), {"2024-01-02 09:30:00", "2024-01-03 00:00:00"});
  params.insert(params.end(), ids.begin(), ids.end());
  params.insert(params.end(), {"A", "B"});
  EXPECT_EQ(last().params, params);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"instrument_id", "trade_time", "open_price",
                                                        "high_price", "low_price", "close_price",
                                                        "volume", "amount", "trade_date"}));
  EXPECT_EQ(t.column("instrument_id").to_values(), vals({"B", "A"}));
  EXPECT_EQ(t.column("volume").to_values(), vals({nullptr, 100.0}));
  EXPECT_EQ(t.column("trade_date").to_values(),
            vals({make_date(2024, 1, 2), make_date(2024, 1, 2)}));
  EXPECT_EQ(wh().statements().size(), 1u);

  // "1day" reads the 1d ids; equal ends select nothing and run no factor statement.
  const Table none = s.get_kline("1day", {.start_time = make_local(2024, 1, 2),
                                          .end_time = make_local(2024, 1, 2),
                                          .adj_method = "backward"});
  EXPECT_EQ(last().params.front(), Value("1d_stat_open"));
  EXPECT_EQ(none.num_columns(), 0u);
  EXPECT_EQ(wh().statements().size(), 2u);
}

TEST_F(SrKlineTest, BackwardAdjustmentFromTheExDateOn) {
  bar("A", "2024-01-02 09:30:00");
  bar("A", "2024-01-03 09:30:00");  // the ex-date's first bar takes the new factor
  bar("A", "2024-01-03 14:00:00");
  bar("B", "2024-01-02 09:31:00");
  exec(
      "INSERT INTO ex_factor_info VALUES ('A', '2023-12-01', 1.5), ('A', '2024-01-03', 2.0), "
      "('A', '2024-02-01', 4.0), ('C', '2024-01-02', 8.0)");
  StarRocks& s = sr();
  const Table t = s.get_kline("1min", {.start_time = make_local(2024, 1, 2),
                                       .end_time = make_local(2024, 1, 4),
                                       .adj_method = "backward"});
  EXPECT_EQ(last().sql,
            "SELECT instrument_id, ex_date, ex_cum_factor FROM ex_factor_info WHERE ex_date <= ? "
            "ORDER BY instrument_id, ex_date");
  EXPECT_EQ(last().params, vals({"2024-01-04"}));
  EXPECT_EQ(t.column("instrument_id").to_values(), vals({"A", "B", "A", "A"}));
  EXPECT_EQ(t.column("open_price").to_values(), vals({15.0, 10.0, 20.0, 20.0}));
  EXPECT_EQ(t.column("close_price").to_values(), vals({16.5, 11.0, 22.0, 22.0}));
  EXPECT_EQ(t.column("volume").to_values(), vals({100.0 / 1.5, 100.0, 50.0, 50.0}));
  EXPECT_EQ(t.column("amount").to_values(), vals({1000.0, 1000.0, 1000.0, 1000.0}));
  EXPECT_EQ(t.column_names().back(), "trade_date");
  EXPECT_FALSE(t.has_column("ex_cum_factor"));

  // Factors only after the last bar: unchanged (factor 1).
  const Table b = s.get_kline("1min", {.instruments = {"B"},
                                       .start_time = make_local(2024, 1, 2),
                                       .end_time = make_local(2024, 1, 4),
                                       .adj_method = "backward"});
  EXPECT_EQ(b.column("open_price").to_values(), vals({10.0}));
}

}  // namespace
}  // namespace vesmer::testing
