// Market-data, instrument-reference, basket, index-weight and ETF reads.
#include <gtest/gtest.h>

#include "dbo/sr/sr_fixture.hpp"
#include "vesmer/errors.hpp"

namespace vesmer::testing {
namespace {

using SrReadsTest = SrTest;

TEST_F(SrReadsTest, MarketData) {
  exec(
      "CREATE TABLE md_transaction (md_date DATE, market VARCHAR(8), instrument_id "
      "VARCHAR(64), trade_price DOUBLE)");
  exec(
      "INSERT INTO md_transaction VALUES ('2024-01-02', 'XSHG', '600000', 1), ('2024-01-03', "
      "'XSHG', '600000', 2), ('2024-01-03', 'XSHE', '000001', 3)");
  exec("CREATE TABLE md_snapshot (md_date DATE, instrument_id VARCHAR(16), last_price DOUBLE)");
  exec("INSERT INTO md_snapshot VALUES ('2024-01-02', '600000', 1)");
  exec(
      "CREATE TABLE md_snapshot_fut (md_date DATE, instrument_id VARCHAR(16), last_price "
      "DOUBLE, md_type INT, open_interest DOUBLE)");
  exec("INSERT INTO md_snapshot_fut VALUES ('2024-01-02', 'IC2401', 5, 1, 9)");
  exec(
      "CREATE TABLE resample_lob (resample_type VARCHAR(32), md_date DATE, instrument_id "
      "VARCHAR(16))");
  exec("INSERT INTO resample_lob VALUES ('time_interval_ms_500', '2024-01-02', '600000')");
  exec(
      "CREATE TABLE seq_snapshot (md_date DATE, instrument_id VARCHAR(16), trade_time "
      "DATETIME(6), biz_index BIGINT, ask_price1 DOUBLE, bid_price1 DOUBLE)");
  exec(
      "INSERT INTO seq_snapshot VALUES ('2024-01-02', 'A', '2024-01-02 00:00:00', 1, 1, 1), "
      "('2024-01-02', 'A', '2024-01-02 09:30:00', 2, 1, 1), ('2024-01-02', 'A', '2024-01-02 "
      "09:31:00', 3, NULL, 1), ('2024-01-02', 'B', '2024-01-02 09:30:00.5', 5, 2, 2), "
      "('2024-01-02', 'B', '2024-01-02 09:40:00', 6, 2, 2)");
  StarRocks& s = sr();
  const Date d2 = make_date(2024, 1, 2);
  const Date d3 = make_date(2024, 1, 3);
  check_statements({
      {"transactions, one day",
       [&] { return s.get_md_transaction(d3, make_local(2024, 1, 3, 15)); },
       "SELECT * FROM md_transaction WHERE md_date = ?", vals({"20240103"}), 2},
      {"transactions, lists", [&] { return s.get_md_transaction(d2, d3, {"600000"}, {"XSHG"}); },
       "SELECT * FROM md_transaction WHERE md_date >= ? AND md_date < ? AND market IN (?) AND "
       "instrument_id IN (?)",
       vals({"20240102", "20240103", "XSHG", "600000"}), 1},
      {"futures snapshots ignore markets",
       [&] { return s.get_future_md_snapshot(d2, d2, {}, {"XSHG"}); },
       "SELECT * FROM md_snapshot_fut WHERE md_date = ?", vals({"20240102"}), 1},
      {"resample lob, unknown type",
       [&] { return s.get_resample_lob("time_interval_ms_100", d2, d2); },
       "SELECT * FROM resample_lob WHERE resample_type = ? AND md_date = ?",
       vals({"time_interval_ms_100", "20240102"}), 0},
      {"seq snapshots", [&] { return s.get_seq_snapshot(d2, d3, {"A"}); },
       "SELECT * FROM seq_snapshot WHERE md_date >= ? AND md_date < ? AND instrument_id IN (?)",
       vals({"20240102", "20240103", "A"}), 3},
  });

  // Exchange snapshots, with the futures ones (less md_type) unless the markets leave them out.
  Table t = s.get_md_snapshot(d2, d2);
  EXPECT_EQ(t.column_names(),
            (std::vector<std::string>{"md_date", "instrument_id", "last_price", "open_interest"}));
  EXPECT_EQ(t.column("instrument_id").to_values(), vals({"600000", "IC2401"}));
  EXPECT_EQ(s.get_md_snapshot(d2, d2, {}, {"XSHG"}).num_columns(), 3u);
  EXPECT_EQ(s.get_md_snapshot(d2, d2, {}, {"XSHG", "CCFX"}).num_rows(), 2);
  exec("DELETE FROM md_snapshot");
  t = s.get_md_snapshot(d2, d2);
  EXPECT_EQ(t.column_names(),
            (std::vector<std::string>{"md_date", "instrument_id", "last_price", "open_interest"}));

  // The latest snapshot per instrument after midnight, up to the end included.
  t = s.get_last_seq_snapshot(make_local(2024, 1, 2, 9, 31)).sort("instrument_id");
  EXPECT_EQ(last().sql,
            "SELECT * FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id ORDER BY "
            "biz_index DESC) AS rn FROM seq_snapshot WHERE trade_time > ? AND trade_time <= ?) t "
            "WHERE rn = 1");
  EXPECT_EQ(last().params, vals({"2024-01-02 00:00:00.000000", "2024-01-02 09:31:00.000000"}));
  EXPECT_EQ(t.column("biz_index").to_values(), vals({3, 5}));
  EXPECT_EQ(t.column_names().back(), "rn");
  t = s.get_last_seq_snapshot(make_local(2024, 1, 2, 9, 31), {"A", "B"}, true);
  EXPECT_EQ(t.column("instrument_id").to_values(), vals({"A"}));
  EXPECT_EQ(s.get_last_seq_snapshot(make_local(2024, 1, 2), {}, true).num_rows(), 0);
}

TEST_F(SrReadsTest, InstrumentReference) {
  exec(
      "CREATE TABLE instrument_industry (trade_date DATE, instrument_id VARCHAR(16), "
      "industry_source VARCHAR(8), industry_level INT, industry VARCHAR(16))");
  exec(
      "INSERT INTO instrument_industry VALUES ('2024-01-02', 'A', 'sws', 1, 'bank'), "
      "('2024-01-05', 'A', 'sws', 2, 'big bank')");
  exec(
      "CREATE TABLE indicator_table (instrument_id VARCHAR(16), indicator_id VARCHAR(16), "
      "trade_time DATETIME(6))");
  exec(
      "INSERT INTO indicator_table VALUES ('A', 'pe', '2024-01-02 10:00:00'), ('B', 'pb', "
      "'2024-01-03 00:00:00'), ('C', 'pe', '2024-01-03 00:00:01')");
  exec(
      "CREATE TABLE universe (trade_date DATE, instrument_id VARCHAR(16), universe "
      "VARCHAR(16))");
  exec("INSERT INTO universe VALUES ('2024-01-02', 'A', 'hs300'), ('2024-01-02', 'B', 'zz500')");
  exec(
      "CREATE TABLE instrument_info (trade_date DATE, instrument_id VARCHAR(32), market "
      "VARCHAR(16), lot_size DECIMAL(20, 4), price_tick DECIMAL(20, 4), contract_unit "
      "DECIMAL(20, 4), instrument_type VARCHAR(16), symbol VARCHAR(64), `odd``name` INT)");
  exec(
      "INSERT INTO instrument_info VALUES ('2024-01-02', 'A', 'XSHG', 100, 0.01, 1, 'spot', "
      "'Alpha', 7)");
  StarRocks& s = sr();
  const Date d2 = make_date(2024, 1, 2);
  check_statements({
      {"industry", [&] { return s.get_instrument_industry(d2); },
       "SELECT * FROM instrument_industry WHERE trade_date = ? AND industry_source = ? AND "
       "industry_level = ?",
       vals({"2024-01-02", "sws", 1}), 1},
      {"industry, level 4", [&] { return s.get_instrument_industry(d2, "sws", 4); },
       "SELECT * FROM instrument_industry WHERE trade_date = ? AND industry_source = ? AND "
       "industry_level = ?",
       vals({"2024-01-02", "sws", 4}), 0},
      {"industry, latest earlier day",
       [&] { return s.get_instrument_industry(make_date(2024, 1, 9), "sws", 2, true); },
       "SELECT * FROM instrument_industry WHERE trade_date = (SELECT MAX(trade_date) FROM "
       "instrument_industry WHERE trade_date <= ? AND industry_source = ? AND industry_level = "
       "?) AND industry_source = ? AND industry_level = ?",
       vals({"2024-01-09", "sws", 2, "sws", 2}), 1},
      {"industry, before the first day",
       [&] { return s.get_instrument_industry(make_date(2024, 1, 1), "sws", 1, true); },
       "SELECT * FROM instrument_industry WHERE trade_date = (SELECT MAX(trade_date) FROM "
       "instrument_industry WHERE trade_date <= ? AND industry_source = ? AND industry_level = "
       "?) AND industry_source = ? AND industry_level = ?",
       vals({"2024-01-01", "sws", 1, "sws", 1}), 0},
      {"universe, empty text filters nothing", [&] { return s.get_universe(d2, ""); },
       "SELECT * FROM universe WHERE trade_date = ?", vals({"2024-01-02"}), 2},
      {"universe, one pool", [&] { return s.get_universe(d2, "hs300"); },
       "SELECT * FROM universe WHERE trade_date = ? AND universe = ?",
       vals({"2024-01-02", "hs300"}), 1},
      {"instrument info, default fields",
       [&] { return s.get_instrument_info(d2, std::nullopt, ""); },
       "SELECT `trade_date`, `instrument_id`, `lot_size`, `price_tick`, `contract_unit`, "
       "`symbol` FROM instrument_info WHERE trade_date = ?",
       vals({"2024-01-02"}), 1},
      {"instrument info, quoted caller fields",
       [&] {
         return s.get_instrument_info(d2, std::vector<std::string>{"odd`name", "symbol"}, "XSHG",
                                      "spot");
       },
       "SELECT `odd``name`, `symbol` FROM instrument_info WHERE trade_date = ? AND market = ? "
       "AND instrument_type = ?",
       vals({"2024-01-02", "XSHG", "spot"}), 1},
  });
  EXPECT_EQ(s.get_instrument_info(d2).column_names(),
            (std::vector<std::string>{"trade_date", "instrument_id", "lot_size", "price_tick",
                                      "contract_unit", "symbol"}));
  // An injection attempt through a field name names one (missing) column: the server refuses.
  EXPECT_THROW(s.get_instrument_info(d2, std::vector<std::string>{"symbol` FROM x; --"}),
               std::runtime_error);
  EXPECT_THROW(s.get_instrument_info(d2, std::vector<std::string>{"a\nb"}), std::invalid_argument);

  // Instruments with indicator rows from the day's midnight to the next one, both included.
  EXPECT_EQ(s.get_instrument_list(d2), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(last().sql,
            "SELECT DISTINCT instrument_id FROM indicator_table WHERE trade_time >= ? AND "
            "trade_time <= ?");
  EXPECT_EQ(last().params, vals({"2024-01-02", "2024-01-03"}));
  EXPECT_EQ(s.get_instrument_list(d2, {"pe"}), std::vector<std::string>{"A"});
  EXPECT_TRUE(s.get_instrument_list(make_date(2023, 1, 1)).empty());
}

TEST_F(SrReadsTest, BasketsIndexWeightsAndEtfs) {
  exec(
      "CREATE TABLE predictor_table_backtest (trade_time DATETIME(6), instrument_id "
      "VARCHAR(16), predictor_no BIGINT, weight DOUBLE)");
  exec(
      "INSERT INTO predictor_table_backtest VALUES ('2024-01-02 10:00:00', 'A', 3, 0.1), "
      "('2024-01-02 23:59:59', 'A', 7, 0.2), ('2024-01-03 00:00:00', 'A', 3, 0.3), "
      "('2024-01-02 10:00:00', 'B', 4, 0.4)");
  exec(
      "CREATE TABLE index_weight (trade_time DATETIME(6), index_id VARCHAR(16), instrument_id "
      "VARCHAR(16), weight DOUBLE)");
  exec(
      "INSERT INTO index_weight VALUES ('2024-01-02 00:00:00', 'hs300', 'A', 0.5), "
      "('2024-01-02 00:00:00', 'zz500', 'B', 0.5)");
  exec("CREATE TABLE etf_info (instrument_id VARCHAR(16), name VARCHAR(16))");
  exec("INSERT INTO etf_info VALUES ('510300', 'hs300 etf'), ('510500', 'zz500 etf')");
  exec(
      "CREATE TABLE etf_components (trade_date DATE, instrument_id VARCHAR(16), "
      "com_instrument_id VARCHAR(16))");
  exec(
      "INSERT INTO etf_components VALUES ('2024-01-02', '510300', '600000'), ('2024-01-02', "
      "'510300', '159900')");
  exec(
      "CREATE TABLE etf_cash_components (trade_date DATE, instrument_id VARCHAR(16), cash "
      "DOUBLE)");
  exec("INSERT INTO etf_cash_components VALUES ('2024-01-02', '510300', 1.5)");
  StarRocks& s = sr();
  const Date d2 = make_date(2024, 1, 2);
  const Date d3 = make_date(2024, 1, 3);
  check_statements({
      {"predictors as numbers, both lists",
       [&] {
         return s.get_predictor_basket_series(make_local(2024, 1, 2, 14), d3, {3, 7}, {"A"});
       },
       "SELECT * FROM predictor_table_backtest WHERE trade_time >= ? AND trade_time < ? AND "
       "instrument_id IN (?) AND predictor_no IN (?, ?)",
       vals({"2024-01-02", "2024-01-03", "A", 3, 7}), 2},
      {"equal dates select nothing", [&] { return s.get_index_weight(d2, d2); },
       "SELECT * FROM index_weight WHERE trade_time >= ? AND trade_time < ?",
       vals({"2024-01-02", "2024-01-02"}), 0},
      {"index weights, every index", [&] { return s.get_index_weight(d2, d3); },
       "SELECT * FROM index_weight WHERE trade_time >= ? AND trade_time < ?",
       vals({"2024-01-02", "2024-01-03"}), 2},
      {"etf components never 159900",
       [&] { return s.get_etf_component(d2, d3, {"510300"}, {"159900"}); },
       "SELECT * FROM etf_components WHERE trade_date >= ? AND trade_date < ? AND instrument_id "
       "IN (?) AND com_instrument_id IN (?) AND com_instrument_id <> '159900'",
       vals({"2024-01-02", "2024-01-03", "510300", "159900"}), 0},
      {"etf components", [&] { return s.get_etf_component(d2, d3); },
       "SELECT * FROM etf_components WHERE trade_date >= ? AND trade_date < ? AND "
       "com_instrument_id <> '159900'",
       vals({"2024-01-02", "2024-01-03"}), 1},
      {"etf cash components", [&] { return s.get_etf_cash_component(d2, d3, {"510300"}); },
       "SELECT * FROM etf_cash_components WHERE trade_date >= ? AND trade_date < ? AND "
       "instrument_id IN (?)",
       vals({"2024-01-02", "2024-01-03", "510300"}), 1},
      {"etf info, whole table", [&] { return s.get_etf_info(); }, "SELECT * FROM etf_info", {}, 2},
      {"etf info, one id", [&] { return s.get_etf_info({"510500"}); },
       "SELECT * FROM etf_info WHERE instrument_id IN (?)", vals({"510500"}), 1},
  });
}

}  // namespace
}  // namespace vesmer::testing
