// The futures chain and the two walks along it, across a contract roll and a regained rank.
#include <gtest/gtest.h>

#include "dbo/sr/sr_fixture.hpp"

namespace vesmer::testing {
namespace {

class SrFuturesTest : public SrTest {
 protected:
  void SetUp() override {
    SrTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    exec(
        "CREATE TABLE future_domain_info (trade_date DATE, instrument_id VARCHAR(16), "
        "domain_factor VARCHAR(16), instrument_sub_type VARCHAR(8), market VARCHAR(8), turnover "
        "DOUBLE, volume DOUBLE, open_interest DOUBLE, rank_id BIGINT, update_time DATETIME(6))");
    // Rank 1 of IC: IC2401, rolled to IC2402 on the 4th, back on the 5th, IC2402 on the 8th.
    const char* chain[][3] = {
        {"2024-01-02", "IC2401.CCFX", "1"}, {"2024-01-03", "IC2401.CCFX", "1"},
        {"2024-01-04", "IC2402.CCFX", "1"}, {"2024-01-05", "IC2401.CCFX", "1"},
        {"2024-01-08", "IC2402.CCFX", "1"}, {"2024-01-02", "IC2402.CCFX", "2"},
        {"2024-01-03", "IF2401.CCFX", "1"}};
    for (const auto& r : chain) {
      const std::string product = std::string(r[1]).substr(0, 2);
      exec(std::string("INSERT INTO future_domain_info VALUES ('") + r[0] + "', '" + r[1] +
           "', 'volume', '" + product + "', 'CCFX', 1.5, 7, 3, " + r[2] +
           ", '2024-01-09 08:00:00')");
    }
    exec(
        "CREATE TABLE indicator_table (instrument_id VARCHAR(16), trade_time DATETIME(6), "
        "indicator_id VARCHAR(32), value DOUBLE)");
    for (const char* id : {"IC2401.CCFX", "IC2402.CCFX"}) {
      for (const char* day :
           {"2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08"}) {
        for (const char* f : {"open", "high", "low", "close", "volume", "amount"}) {
          exec(std::string("INSERT INTO indicator_table VALUES ('") + id + "', '" + day +
               " 15:00:00', 'kline_" + f + "_1d', " + (id[5] == '1' ? "1" : "2") + ")");
        }
      }
    }
    exec(
        "CREATE TABLE md_snapshot_fut (md_date VARCHAR(8), instrument_id VARCHAR(16), "
        "trade_time DATETIME(6), last_price DOUBLE, md_type INT)");
    exec(
        "INSERT INTO md_snapshot_fut VALUES ('20240103', 'IC2401.CCFX', '2024-01-03 "
        "09:30:00', 10, 1), ('20240104', 'IC2401.CCFX', '2024-01-04 09:30:00', 11, 1), "
        "('20240104', 'IC2402.CCFX', '2024-01-04 09:30:00', 20, 1)");
  }
};

TEST_F(SrFuturesTest, ChainRowsWithTheirExtendedId) {
  StarRocks& s = sr();
  Table t = s.get_future_domain_info({.instrument_sub_type = "IC",
                                      .start_date = make_date(2024, 1, 1),
                                      .end_date = make_date(2024, 1, 5)});
  EXPECT_EQ(last().sql,
            "SELECT CONCAT(instrument_sub_type, LPAD(rank_id, 4, '0'), '.', market) AS "
            "instrument_id_ext, t.* FROM future_domain_info t WHERE instrument_sub_type = ? AND "
            "market = ? AND rank_id = ? AND domain_factor = ? AND trade_date >= ? AND trade_date "
            "< ? ORDER BY trade_date, instrument_id, update_time");
  EXPECT_EQ(last().params, vals({"IC", "CCFX", 1, "volume", "20240101", "20240105"}));
  EXPECT_EQ(t.column_names().front(), "instrument_id_ext");
  EXPECT_EQ(t.column("instrument_id_ext").to_values(),
            vals({"IC0001.CCFX", "IC0001.CCFX", "IC0001.CCFX"}));
  // No product, one day, rank 2.
  t = s.get_future_domain_info(
      {.start_date = make_date(2024, 1, 2), .end_date = make_local(2024, 1, 2, 15), .rank_id = 2});
  EXPECT_EQ(last().params, vals({"CCFX", 2, "volume", "20240102"}));
  EXPECT_EQ(t.column("instrument_id_ext").to_values(), vals({"IC0002.CCFX"}));
  // Defaults: 2000-01-01 to today.
  s.get_future_domain_info();
  EXPECT_EQ(last().params.at(3), Value("20000101"));
}

TEST_F(SrFuturesTest, BarsFollowTheRankAcrossRolls) {
  StarRocks& s = sr();
  const Table t =
      s.get_fut_kline("1day", {"IC", "IH"}, make_date(2024, 1, 1), make_date(2024, 1, 9));
  EXPECT_EQ(t.column_names(),
            (std::vector<std::string>{"instrument_id_ext", "instrument_id", "trade_time",
                                      "open_price", "high_price", "low_price", "close_price",
                                      "volume", "amount", "trade_date", "domain_factor",
                                      "instrument_sub_type", "market", "turnover", "volume_right",
                                      "open_interest", "rank_id", "update_time"}));
  EXPECT_EQ(t.column("instrument_id").to_values(),
            vals({"IC2401.CCFX", "IC2401.CCFX", "IC2401.CCFX", "IC2402.CCFX", "IC2402.CCFX"}));
  EXPECT_EQ(t.column("trade_date").to_values(),
            vals({make_date(2024, 1, 2), make_date(2024, 1, 3), make_date(2024, 1, 5),
                  make_date(2024, 1, 4), make_date(2024, 1, 8)}));
  EXPECT_EQ(t.column("instrument_id_ext").unique().to_values(), vals({"IC0001.CCFX"}));
  EXPECT_EQ(t.column("close_price").to_values(), vals({1.0, 1.0, 1.0, 2.0, 2.0}));
  EXPECT_EQ(t.column("volume_right").to_values(), vals({7.0, 7.0, 7.0, 7.0, 7.0}));
  // One bar read per contract span, over the span's own days.
  const auto reads = wh().statements_starting("SELECT instrument_id, trade_time, MAX(");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].params.at(6), Value("2024-01-02 00:00:00"));
  EXPECT_EQ(reads[0].params.at(7), Value("2024-01-06 00:00:00"));
  EXPECT_EQ(reads[0].params.back(), Value("IC2401.CCFX"));

  // One text or a list of one give the same.
  EXPECT_TRUE(s.get_fut_kline("1d", "IC", make_date(2024, 1, 1), make_date(2024, 1, 9))
                  .equals(s.get_fut_kline("1d", ProductList{"IC"}, make_date(2024, 1, 1),
                                          make_date(2024, 1, 9))));
}

TEST_F(SrFuturesTest, NoChainRowsGiveATableWithoutColumnsButABadFrequencyStillFails) {
  StarRocks& s = sr();
  EXPECT_EQ(s.get_fut_kline("1d", "IH", make_date(2024, 1, 1), make_date(2024, 1, 9)).num_columns(),
            0u);
  wh().clear();
  EXPECT_THROW(s.get_fut_kline("1w", "IH", make_date(2024, 1, 1), make_date(2024, 1, 9)),
               std::runtime_error);
  EXPECT_TRUE(wh().statements().empty());
}

TEST_F(SrFuturesTest, SnapshotsFollowTheRank) {
  StarRocks& s = sr();
  const Table t = s.get_future_snapshot("IC", make_date(2024, 1, 3), make_date(2024, 1, 5));
  EXPECT_EQ(t.column_names(),
            (std::vector<std::string>{"instrument_id_ext", "md_date", "instrument_id", "trade_time",
                                      "last_price", "md_type", "trade_date", "domain_factor",
                                      "instrument_sub_type", "market", "turnover", "volume",
                                      "open_interest", "rank_id", "update_time"}));
  // IC2401 held the rank on the 3rd, IC2402 on the 4th: IC2401's snapshot of the 4th is dropped.
  EXPECT_EQ(t.column("last_price").to_values(), vals({10.0, 20.0}));
  const auto reads = wh().statements_starting("SELECT * FROM md_snapshot_fut");
  ASSERT_EQ(reads.size(), 2u);
  // Each span: its first day to the day after its last.
  EXPECT_EQ(reads[0].sql,
            "SELECT * FROM md_snapshot_fut WHERE md_date >= ? AND md_date < ? AND instrument_id "
            "IN (?)");
  EXPECT_EQ(reads[0].params, vals({"20240103", "20240104", "IC2401.CCFX"}));
  EXPECT_EQ(reads[1].params, vals({"20240104", "20240105", "IC2402.CCFX"}));
}

// A day written twice keeps its earlier row in the warehouse: the walks take the day's last
// update, so every bar or snapshot of the day comes once and carries that row's figures.
TEST_F(SrFuturesTest, ARewrittenChainDayCountsOnceWithItsLastUpdate) {
  // IF2401 on the 3rd again with a new volume (the fixture wrote it at 08:00); on the 4th the
  // row written later names IF2401 although IF2402 is listed after it.
  exec(
      "INSERT INTO future_domain_info VALUES "
      "('2024-01-03', 'IF2401.CCFX', 'volume', 'IF', 'CCFX', 1.5, 9, 3, 1, '2024-01-09 17:00:00'),"
      "('2024-01-04', 'IF2401.CCFX', 'volume', 'IF', 'CCFX', 1.5, 8, 3, 1, '2024-01-09 09:00:00'),"
      "('2024-01-04', 'IF2402.CCFX', 'volume', 'IF', 'CCFX', 1.5, 6, 3, 1, '2024-01-09 08:00:00')");
  for (const char* bar :
       {"'IF2401.CCFX', '2024-01-03", "'IF2401.CCFX', '2024-01-04", "'IF2402.CCFX', '2024-01-04"}) {
    for (const char* f : {"open", "high", "low", "close", "volume", "amount"}) {
      exec(std::string("INSERT INTO indicator_table VALUES (") + bar + " 15:00:00', 'kline_" + f +
           "_1d', 5)");
    }
  }
  exec(
      "INSERT INTO md_snapshot_fut VALUES ('20240103', 'IF2401.CCFX', '2024-01-03 09:30:00', 30, "
      "1), ('20240103', 'IF2401.CCFX', '2024-01-03 10:00:00', 31, 1), ('20240104', "
      "'IF2401.CCFX', '2024-01-04 09:30:00', 32, 1), ('20240104', 'IF2402.CCFX', '2024-01-04 "
      "09:30:00', 40, 1)");
  StarRocks& s = sr();
  const Table snaps = s.get_future_snapshot("IF", make_date(2024, 1, 3), make_date(2024, 1, 5));
  EXPECT_EQ(snaps.column("last_price").to_values(), vals({30.0, 31.0, 32.0}));
  EXPECT_EQ(snaps.column("volume").to_values(), vals({9.0, 9.0, 8.0}));

  const Table bars = s.get_fut_kline("1d", "IF", make_date(2024, 1, 3), make_date(2024, 1, 5));
  EXPECT_EQ(bars.column("instrument_id").to_values(), vals({"IF2401.CCFX", "IF2401.CCFX"}));
  EXPECT_EQ(bars.column("trade_date").to_values(),
            vals({make_date(2024, 1, 3), make_date(2024, 1, 4)}));
  EXPECT_EQ(bars.column("volume_right").to_values(), vals({9.0, 8.0}));
}

}  // namespace
}  // namespace vesmer::testing
