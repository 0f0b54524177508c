// The sync steps: positions, funds, trades, parent orders, sub-orders, and unmatched trade linking.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <tuple>

#include "quex/node_sdk/node_fixture.hpp"

namespace vesmer::quex::node_sdk::testing {
namespace {

using utils::logger::testing::LogCapture;

// The constructor calls introduce and then make_ready before every test, so each sync step below
// runs on a node that has passed both calls.
class NodeSync : public NodeTest {
 protected:
  NodeSync() {
    introduce();
    make_ready();
  }
  // Reads the node's store directly with raw SQL, so each test checks what a step actually wrote
  // rather than the node's in-memory copies.
  Rows rows(const std::string& sql) { return node.db.query(sql).records(); }
  // Writes a parent order straight into intra_order for account A1 on kTradeDate with order_qty
  // 500 and no fills. Reports must match this row by key before they are stored. strategy_id and
  // cl_order_id can be set for the trade-linking tests.
  void store_parent(const std::string& id, int strategy_id = 7, const std::string& cl = "CL") {
    node.db.insert_many("intra_order", {Row{{"order_id", id},
                                            {"order_time", make_local(2024, 1, 2, 9, 30)},
                                            {"trade_date", kTradeDate},
                                            {"account_id", "A1"},
                                            {"strategy_name", "s7"},
                                            {"investor_id", "I1"},
                                            {"market", "XSHG"},
                                            {"security_id", "600000"},
                                            {"side", 1},
                                            {"position_effect", 0},
                                            {"algo_params", "{}"},
                                            {"user_id", "u1"},
                                            {"strategy_id", strategy_id},
                                            {"order_qty", 500},
                                            {"order_price", 10.0},
                                            {"cl_order_id", cl}}});
  }
  // Builds an order report with the same account, trade date, strategy name and investor as
  // store_parent, so its key lines up with a stored parent. A parent id makes it a sub-order
  // report; without one, the sub-order step treats it as having an unknown parent (S4 below).
  IntraOrder report(const std::string& id, const std::optional<std::string>& parent = {}) {
    IntraOrder o(id, make_local(2024, 1, 2, 9, 31), kTradeDate, "A1", "s7", "I1");
    o.parent_order_id = parent;
    return o;
  }
  // Builds a 100-lot trade at 10.0 for A1 on node1. Its order_id is "CNT-" plus the counter order
  // id, so it never equals a parent's client order id until linking rewrites it. A strategy_id of
  // 0 gives a trade that is stored but not confirmed.
  IntraTradingRecord trade(const std::string& trade_id, std::int64_t strategy_id,
                           const std::string& counter_order_id) {
    IntraTradingRecord t("A1", "node1", 2);
    t.trade_id = trade_id;
    t.trade_date = kTradeDate;
    t.order_id = "CNT-" + counter_order_id;
    t.strategy_id = strategy_id;
    t.counter_order_id = counter_order_id;
    t.instrument_id = "600000.XSHG";
    t.trade_qty = 100;
    t.price = 10.0;
    return t;
  }
};

TEST_F(NodeSync, PositionsAreReplacedWholeUnlessNoneAreReported) {
  // The five rows are all distinct, so all five are stored and the empty-report case below has
  // something to leave alone.
  for (int i = 0; i < 5; ++i) {
    node.db.insert_many(
        "account_position",
        {AccountPosition("A1", "I" + std::to_string(i), "S", "M", kTradeDate).to_row()});
  }
  node.update_account_position();  // nothing reported: untouched
  EXPECT_EQ(rows("SELECT * FROM account_position").size(), 5u);
  node.positions = {AccountPosition("A1", "X", "S", "M", kTradeDate),
                    AccountPosition("A1", "Y", "S", "M", kTradeDate)};
  node.update_account_position();
  // Five rows were stored and two were reported, and two remain. The table is therefore cleared
  // and refilled, not upserted.
  EXPECT_EQ(rows("SELECT * FROM account_position").size(), 2u);
  // The node's in-memory account_position mirrors the stored set, with update_time typed as
  // datetime.
  EXPECT_EQ(node.account_position.num_rows(), 2);
  EXPECT_EQ(node.account_position.column("update_time").type(), DataType::datetime());
  // A refused insert leaves the previous positions in place.
  node.positions = {AccountPosition("A1", "Z", "S", "M", kTradeDate),
                    AccountPosition("A1", "Z", "S", "M", kTradeDate)};
  // The two identical positions collide on the position key (account_id, instrument_id,
  // posi_side), so the insert fails. The count of 2 shows the clearing of old rows was undone
  // along with it.
  EXPECT_THROW(node.update_account_position(), std::runtime_error);
  EXPECT_EQ(rows("SELECT * FROM account_position").size(), 2u);
}

TEST_F(NodeSync, FundsAreUpsertedPerAccountAndCurrency) {
  // With no assets reported, the step writes nothing.
  node.update_account_asset();
  EXPECT_TRUE(rows("SELECT * FROM account_asset").empty());
  AccountAsset a;
  a.account_id = "A1";
  a.balance = 1.0;
  node.assets = {a};
  node.update_account_asset();
  node.assets[0].balance = 2.0;
  // The second report has the same account_id and the default currency, so it hits the same key
  // (account_id, currency_id). The balance of 1.0 is overwritten with 2.0 instead of a second row
  // being added.
  node.update_account_asset();
  const Rows stored = rows("SELECT * FROM account_asset");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("balance"), Value(2.0));
}

TEST_F(NodeSync, TradesAreStoredAndConfirmedWhenTheyHaveAStrategy) {
  LogCapture capture;
  // T1 carries strategy 7 and T2 strategy 0. Both are stored, but only T1 is confirmed.
  node.trades = {trade("T1", 7, "C1"), trade("T2", 0, "C9")};
  node.update_trade_record();
  EXPECT_EQ(rows("SELECT * FROM intra_tradingrecord").size(), 2u);
  const auto confirm = manager.expect<node_msg::TradeConfirm>();
  EXPECT_EQ(confirm.trade_id(), "T1");
  EXPECT_EQ(confirm.msg_type(), 2007);
  // A null after a 100 ms wait shows T2 produced no TradeConfirm.
  EXPECT_EQ(manager.recv(100), nullptr);
  const auto lines = lines_starting(info_lines(capture), "{'account_id': 'A1', 'node_name': ");
  // Each stored trade logs one info line with its fields in dict form, whether or not it was
  // confirmed.
  EXPECT_EQ(lines.size(), 2u);
  // Returned again: stored again (replacing the row) and confirmed again.
  node.update_trade_record();
  // The same trades map to the same keys, so their rows are replaced and the count stays at 2.
  EXPECT_EQ(rows("SELECT * FROM intra_tradingrecord").size(), 2u);
  EXPECT_EQ(manager.expect<node_msg::TradeConfirm>().trade_id(), "T1");
}

TEST_F(NodeSync, TradesWithNumbersThatAreNotFiniteAreSkipped) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  auto nan_price = trade("T2", 7, "C2");
  nan_price.price = kNan;
  auto inf_fee = trade("T3", 7, "C3");
  inf_fee.fee = -kInf;
  auto nan_unit = trade("T4", 0, "C4");
  nan_unit.contract_unit = kNan;
  // The three bad trades sit between two good ones, which shows the step goes on past each skip
  // and keeps the order of the list.
  node.trades = {trade("T1", 7, "C1"), nan_price, inf_fee, nan_unit, trade("T5", 7, "C5")};
  for (int cycle = 0; cycle < 2; ++cycle) {  // reported again by the counter: skipped again
    SCOPED_TRACE(cycle);
    LogCapture capture;
    ASSERT_NO_THROW(node.update_trade_record());
    // T1 and T5 are confirmed in list order. T2 and T3 have strategy 7 but are skipped before
    // confirmation.
    EXPECT_EQ(manager.expect<node_msg::TradeConfirm>().trade_id(), "T1");
    EXPECT_EQ(manager.expect<node_msg::TradeConfirm>().trade_id(), "T5");
    const auto skipped = lines_starting(info_lines(capture), "skip trade with a number");
    // There is one skip line per bad trade, in list order, naming the first non-finite field. T4
    // has strategy 0 and is still checked, so the finiteness check covers unconfirmed trades too.
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_EQ(skipped[0],
              "skip trade with a number that is not finite: account_id=A1, order_id=CNT-C2, "
              "trade_id=T2, price=nan");
    EXPECT_NE(skipped[1].find("trade_id=T3, fee=-inf"), std::string::npos) << skipped[1];
    EXPECT_NE(skipped[2].find("trade_id=T4, contract_unit=nan"), std::string::npos) << skipped[2];
  }
  // After two cycles only T1 and T5 are stored, so a skipped trade is never written on a later
  // report either.
  EXPECT_EQ(rows("SELECT trade_id FROM intra_tradingrecord ORDER BY trade_id").size(), 2u);
  EXPECT_EQ(manager.recv(100), nullptr);
}

// A funds row, parent-order report or sub-order report with a number the store cannot keep is
// skipped with a log line naming it; the other rows of the step are stored, and the step goes on.
TEST_F(NodeSync, RowsWithNumbersThatAreNotFiniteAreSkipped) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  store_parent("P1");
  store_parent("P2");
  // Each case pairs one step run with its expected skip line and a query that reads, as column v,
  // the value the good row left behind.
  struct Case {
    const char* name;
    std::function<void()> report_and_run;
    const char* skipped;  // the log line
    const char* stored;   // a query giving the good row's value
    Value expected;
  };
  const std::vector<Case> cases{
      {"funds",
       [&] {
         AccountAsset bad;
         bad.account_id = "BAD";
         bad.frozen = kNaN;
         AccountAsset good;
         good.account_id = "A1";
         good.balance = 5.0;
         // The bad row comes first, so finding the good balance stored proves the step continued
         // after the skip. The skip line also shows currency_id defaulting to CNY.
         node.assets = {bad, good};
         node.update_account_asset();
       },
       "skip funds row with a number that is not finite: account_id=BAD, currency_id=CNY, "
       "frozen=nan",
       "SELECT balance AS v FROM account_asset WHERE account_id = 'A1'", Value(5.0)},
      {"parent order",
       [&] {
         auto bad = report("P1");
         bad.trade_amt = kInf;
         auto good = report("P2");
         good.trade_qty = 7;
         // P1's report has an infinite trade_amt, so P1 keeps its stored values. The check at the
         // end finds its trade_amt still 0.0.
         node.order_reports = {bad, good};
         node.update_order();
       },
       "skip report of parent order with a number that is not finite: account_id=A1, "
       "order_id=P1, trade_amt=inf",
       "SELECT trade_qty AS v FROM intra_order WHERE order_id = 'P2'", Value(7)},
      {"sub-order",
       [&] {
         auto bad = report("S1", "P1");
         bad.trade_amt = -kInf;
         auto good = report("S2", "P2");
         good.trade_qty = 9;
         // S2 is P2's only sub-order, so P2's trade_qty becomes the sum 9. This replaces the 7
         // written by the parent-order case.
         node.sub_orders = {bad, good};
         node.update_sub_order();
       },
       "skip sub-order with a number that is not finite: order_id=S1, parent_order_id=P1, "
       "trade_amt=-inf",
       "SELECT trade_qty AS v FROM intra_order WHERE order_id = 'P2'", Value(9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    ASSERT_NO_THROW(c.report_and_run());
    EXPECT_EQ(lines_starting(info_lines(capture), c.skipped).size(), 1u);
    const Rows stored = rows(c.stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("v"), c.expected);
  }
  // The bad sub-order S1 never reaches intra_sub_order, so it contributes nothing to P1's sums.
  EXPECT_TRUE(rows("SELECT * FROM intra_sub_order WHERE order_id = 'S1'").empty());
  EXPECT_EQ(rows("SELECT trade_amt FROM intra_order WHERE order_id = 'P1'")[0].at("trade_amt"),
            Value(0.0));
}

TEST_F(NodeSync, ParentOrderReportsAreLaidOverStoredOrders) {
  store_parent("P1");
  store_parent("P2");
  // order_msg is set on both parents so the test can see what happens to a column the report
  // leaves empty.
  node.db.query("UPDATE intra_order SET order_msg = 'old'");
  LogCapture capture;
  auto r1 = report("P1");
  r1.order_status = 2;
  r1.trade_qty = 100;
  r1.counter_order_id = "C1";
  // GHOST has no stored row. It is logged and dropped, and it produces no event.
  node.order_reports = {r1, report("P2"), report("GHOST")};
  node.update_order();
  const auto lines = info_lines(capture);
  EXPECT_EQ(lines_starting(lines,
                           "skip report of unknown parent order: account_id=A1, "
                           "order_id=GHOST")
                .size(),
            1u);
  // The batch update covers only the two matched reports.
  EXPECT_EQ(lines_starting(lines, "批量更新母单状态  count=2").size(), 1u);
  const Rows stored = rows("SELECT * FROM intra_order ORDER BY order_id");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].at("order_status"), Value(2));
  // order_qty keeps the stored 500, while order_msg takes the report's empty value. The overlay
  // therefore keeps some stored columns and replaces others.
  EXPECT_EQ(stored[0].at("order_qty"), Value(500));  // kept
  EXPECT_EQ(stored[0].at("counter_order_id"), Value("C1"));
  EXPECT_TRUE(stored[0].at("order_msg").is_null());  // not reported: cleared
  // One OrderEvent is sent per matched report, in report order.
  EXPECT_EQ(manager.expect<node_msg::OrderEvent>().order().order_id(), "P1");
  EXPECT_EQ(manager.expect<node_msg::OrderEvent>().order().order_id(), "P2");
  EXPECT_EQ(manager.recv(100), nullptr);
}

TEST_F(NodeSync, SubOrdersSumIntoTheirParents) {
  // With no sub-orders reported, the step returns an empty set of changed parents.
  EXPECT_TRUE(node.update_sub_order().empty());
  store_parent("P");
  store_parent("Q");
  auto s1 = report("S1", "P");
  s1.trade_qty = 100;
  s1.trade_amt = 1000.0;
  auto s2 = report("S2", "P");
  s2.trade_qty = 200;
  s2.trade_amt = 2100.0;
  LogCapture capture;
  node.sub_orders = {s1, s2, report("S3", "NOBODY"), report("S4")};
  // The returned set holds P alone. S3's parent NOBODY is not stored and S4 has no parent, so both
  // are skipped and give the two log lines checked next.
  EXPECT_EQ(node.update_sub_order(), (std::set<std::string>{"P"}));
  EXPECT_EQ(lines_starting(info_lines(capture), "skip sub-order of unknown parent order").size(),
            2u);
  const Rows parents = rows(
      "SELECT order_id, trade_qty, trade_amt FROM intra_order ORDER BY "
      "order_id");
  // P's sums add both sub-orders: trade_qty 100 + 200 = 300 and trade_amt 1000 + 2100 = 3100.
  EXPECT_EQ(parents[0].at("trade_qty"), Value(300));
  EXPECT_EQ(parents[0].at("trade_amt"), Value(3100.0));
  EXPECT_EQ(parents[1].at("trade_qty"), Value(0));  // Q untouched
  // Exactly one OrderEvent is sent, for P.
  EXPECT_EQ(manager.expect<node_msg::OrderEvent>().order().order_id(), "P");
  EXPECT_EQ(manager.recv(100), nullptr);
  // A later report of one sub-order still sums all stored ones.
  s1.trade_qty = 150;
  node.sub_orders = {s1};
  node.update_sub_order();
  // S1 is replaced at 150 while the stored S2 still counts, so P's trade_qty is 150 + 200 = 350.
  EXPECT_EQ(rows("SELECT trade_qty FROM intra_order WHERE order_id='P'")[0].at("trade_qty"),
            Value(350));
}

// The sums cover every sub-order of the table, whichever path wrote it, and every parent whose
// stored sums differ from them; a parent stored for another day keeps its values.
TEST_F(NodeSync, FillSumsCoverSubOrdersAndParentsChangedByOtherPaths) {
  for (const char* id : {"P", "Q", "R"}) store_parent(id);
  // OLD is a parent dated 2024-01-01, the day before kTradeDate, with its own fills of 5 and 50.0.
  node.db.query(
      "INSERT INTO intra_order (order_id, order_time, trade_date, account_id, strategy_name, "
      "investor_id, market, security_id, side, position_effect, algo_params, user_id, "
      "strategy_id, trade_qty, trade_amt) VALUES ('OLD', '2024-01-01 09:30:00', '2024-01-01', "
      "'A1', 's7', 'I1', 'XSHG', '600000', 1, 0, '{}', 'u1', 7, 5, 50.0)");
  auto p1 = report("P1", "P");
  p1.trade_qty = 100;
  p1.trade_amt = 1000.0;
  auto q1 = report("Q1", "Q");
  q1.trade_qty = 200;
  q1.trade_amt = 2000.0;
  node.sub_orders = {p1, q1};
  node.update_sub_order();
  // The events from this first run are discarded, so only the next run's events are checked.
  manager.drain();

  // Writes a sub-order directly, bypassing the sync step. Its trade_amt is qty × 10, so 300 gives
  // 3000.0.
  const auto store_sub = [&](const std::string& parent, const std::string& id, int qty) {
    node.db.query(
        "INSERT INTO intra_sub_order (parent_order_id, order_id, order_time, trade_date, side, "
        "position_effect, trade_qty, trade_amt) VALUES ('" +
        parent + "', '" + id + "', '2024-01-02 09:31:00', '2024-01-02', 1, 0, " +
        std::to_string(qty) + ", " + std::to_string(qty * 10) + ".0)");
  };
  store_sub("R", "R1", 300);    // a parent with no reported sub-order
  store_sub("OLD", "O1", 400);  // a parent of another day
  // Changes made behind the step's back: Q1's quantity becomes 150 and P's stored sums are
  // corrupted to 999 / 9.5.
  node.db.query("UPDATE intra_sub_order SET trade_qty = 150 WHERE order_id = 'Q1'");
  node.db.query("UPDATE intra_order SET trade_qty = 999, trade_amt = 9.5 WHERE order_id = 'P'");

  LogCapture capture;
  node.sub_orders = {p1};  // reported again, unchanged
  // The return value covers only P, the parent of a reported sub-order, even though Q and R are
  // rewritten as well.
  EXPECT_EQ(node.update_sub_order(), (std::set<std::string>{"P"}));
  // The one skip line is for OLD. Its sub-order has no parent on the current trade date, so OLD
  // keeps its sums.
  EXPECT_EQ(lines_starting(info_lines(capture), "skip fill sums of unknown parent order: order_id=")
                .size(),
            1u);
  const Rows parents =
      rows("SELECT order_id, trade_date, trade_qty, trade_amt FROM intra_order ORDER BY order_id");
  ASSERT_EQ(parents.size(), 4u);
  const std::vector<std::tuple<std::string, std::int64_t, double>> expected{
      {"OLD", 5, 50.0}, {"P", 100, 1000.0}, {"Q", 150, 2000.0}, {"R", 300, 3000.0}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [id, qty, amt] = expected[i];
    EXPECT_EQ(parents[i].at("order_id"), Value(id));
    EXPECT_EQ(parents[i].at("trade_qty"), Value(qty)) << id;
    EXPECT_EQ(parents[i].at("trade_amt"), Value(amt)) << id;
  }
  EXPECT_EQ(parents[0].at("trade_date"), Value(make_date(2024, 1, 1)));
  // Only P gets an OrderEvent, carrying its match quantity of 100. The rewritten Q and R send
  // nothing.
  EXPECT_EQ(manager.expect<node_msg::OrderEvent>().order().match_qty(), 100);
  EXPECT_EQ(manager.recv(100), nullptr);

  // Nothing differs any more: no parent is written.
  LogCapture quiet;
  node.update_sub_order();
  // Sums now match, so intra_order is not written. The reported sub-order itself is still
  // batch-written to intra_sub_order.
  EXPECT_TRUE(lines_starting(info_lines(quiet), "batch_replace_update intra_order").empty());
  EXPECT_EQ(lines_starting(info_lines(quiet), "batch_replace_update intra_sub_order").size(), 1u);
}

TEST_F(NodeSync, UnmatchedTradesAreLinkedToTheirParentOrder) {
  store_parent("P", 7, "CL-P");
  // The attachment is cleared so the confirmation below shows how a null attachment is sent.
  node.db.query("UPDATE intra_order SET attachment = NULL");
  auto sub = report("S1", "P");
  sub.counter_order_id = "C1";
  // S1 ties counter order C1 to parent P, and that tie is the path unmatched trades are linked
  // through.
  node.sub_orders = {sub};
  node.update_sub_order();
  manager.drain(100);

  node.update_unmatched_trade();  // nothing unmatched yet
  EXPECT_EQ(manager.recv(100), nullptr);
  node.trades = {trade("T1", 0, "C1"), trade("T2", 0, "C-unknown")};
  // Both trades have strategy 0, so they are stored but not confirmed, and no message follows.
  node.update_trade_record();
  node.trades.clear();
  EXPECT_EQ(manager.recv(100), nullptr);

  LogCapture capture;
  node.update_unmatched_trade();
  const auto confirm = manager.expect<node_msg::TradeConfirm>();
  EXPECT_EQ(confirm.trade_id(), "T1");
  // T1 reaches P through C1 → S1 → P and takes P's client order id and strategy 7. T2's counter id
  // matches no sub-order, so T2 stays as it was.
  EXPECT_EQ(confirm.order_id(), "CL-P");  // the parent's client order id
  EXPECT_EQ(confirm.strategy_id(), 7);
  // The nulled attachment arrives as empty text.
  EXPECT_EQ(confirm.attachment(), "");
  EXPECT_EQ(manager.recv(100), nullptr);
  const auto lines = lines_starting(info_lines(capture), "update_unmatched_trade {");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("update_unmatched_trade {'strategy_id': 7, 'strategy_name': 's7', "
                           "'order_id': 'CL-P', ",
                           0),
            0u)
      << lines[0];
  const Rows linked = rows("SELECT * FROM intra_tradingrecord WHERE trade_id='T1'");
  // The stored row is rewritten too. With its strategy no longer 0, the next call does not pick it
  // up.
  EXPECT_EQ(linked[0].at("strategy_id"), Value(7));
  EXPECT_EQ(linked[0].at("order_id"), Value("CL-P"));
  // Linked once: the next call finds nothing for it.
  node.update_unmatched_trade();
  EXPECT_EQ(manager.recv(100), nullptr);
}

TEST_F(NodeSync, ALinkThatBreaksAKeyIsSkipped) {
  store_parent("P", 7, "CL-P");
  auto sub = report("S1", "P");
  sub.counter_order_id = "C1";
  node.sub_orders = {sub};
  node.update_sub_order();
  manager.expect<node_msg::OrderEvent>();
  // The same trade stored under its counter order id and, already, under the linked id.
  auto t = trade("T1", 0, "C1");
  // This second row for T1 already has order_id CL-P and strategy 5, so it is confirmed when
  // stored.
  auto dup = trade("T1", 5, "C2");
  dup.order_id = "CL-P";
  node.trades = {t, dup};
  node.update_trade_record();
  node.trades.clear();
  manager.expect<node_msg::TradeConfirm>();
  LogCapture capture;
  // Linking the first T1 row would give it order_id CL-P, the same key (account_id, order_id,
  // trade_id, trade_date) as the second row. The step logs and skips the link instead of throwing,
  // and sends nothing.
  EXPECT_NO_THROW(node.update_unmatched_trade());
  EXPECT_EQ(manager.recv(100), nullptr);
  EXPECT_EQ(lines_starting(info_lines(capture),
                           "skip trade link that breaks a key: "
                           "account_id=A1, trade_id=T1")
                .size(),
            1u);
}

}  // namespace
}  // namespace vesmer::quex::node_sdk::testing
