/*
 * Tests the node record types in isolation, building each record directly with no store or node
 * involved. They check the primary-key lists each record reports and the size, order and defaults
 * of its row map. They also cover AccountAsset's construction-time defaults, the mapping from side
 * to business type, the text form of NodeSetting, and how a trading record becomes a TradeConfirm
 * message, including its integer range check.
 */
#include "vesmer/quex/node_sdk/records.hpp"

#include <gtest/gtest.h>

#include "vesmer/protos/node_msg_types.hpp"

namespace vesmer::quex::node_sdk {
namespace {

TEST(NodeRecords, KeysAreFreshListsOfThePrimaryKeys) {
  auto k = IntraOrder::keys();
  EXPECT_EQ(k, (std::vector<std::string>{"account_id", "order_id", "trade_date"}));
  // keys() returns a new vector on each call, so changing one copy leaves later calls at three
  // entries.
  k.push_back("x");
  EXPECT_EQ(IntraOrder::keys().size(), 3u);
  EXPECT_EQ(IntraTradingRecord::keys(),
            (std::vector<std::string>{"account_id", "order_id", "trade_id", "trade_date"}));
  EXPECT_EQ(AccountPosition::keys(),
            (std::vector<std::string>{"account_id", "instrument_id", "posi_side"}));
  EXPECT_EQ(AccountAsset::keys(), (std::vector<std::string>{"account_id", "currency_id"}));
  EXPECT_EQ(MsgSequence::keys(), (std::vector<std::string>{"key", "trade_date"}));
}

TEST(NodeRecords, RowMapsListEveryFieldInDeclarationOrder) {
  const IntraOrder o("O1", make_local(2024, 1, 2, 9, 30), make_date(2024, 1, 2), "A", "s", "i");
  const Row r = o.to_row();
  // The row map holds all 56 fields from order_id to symbol. Unset optional texts are null,
  // margin_rate defaults to 0.0 and contract_unit to 1.0.
  EXPECT_EQ(r.size(), 56u);
  EXPECT_EQ(r.keys().front(), "order_id");
  EXPECT_EQ(r.keys().back(), "symbol");
  EXPECT_TRUE(r.at("counter_order_id").is_null());
  EXPECT_EQ(r.at("margin_rate"), Value(0.0));
  EXPECT_EQ(r.at("contract_unit"), Value(1.0));

  const IntraTradingRecord t("A", "n", 2);
  EXPECT_EQ(t.to_row().size(), 48u);
  // A fresh trading record has match_place 1 and an expiration date at the 1970-01-01 epoch.
  EXPECT_EQ(t.to_row().at("match_place"), Value(1));
  EXPECT_EQ(t.to_row().at("expiration_date"), Value(make_date(1970, 1, 1)));
  EXPECT_EQ(AccountPosition("A", "I", "S", "M", make_date(2024, 1, 2)).to_row().size(), 16u);
}

TEST(NodeRecords, AccountAssetDefaults) {
  const SysTime before = system_clock().now();
  const AccountAsset a;
  EXPECT_EQ(a.account_id, "");
  EXPECT_EQ(a.currency_id, "CNY");
  // trade_date is the local calendar day at construction, compared with the day of the time taken
  // just before.
  EXPECT_EQ(a.trade_date, Date(date::floor<date::days>(to_local(before)).time_since_epoch()));
  EXPECT_EQ(a.balance, 0.0);
  EXPECT_GE(a.update_time, to_local(before));
  EXPECT_EQ(a.to_row().size(), 14u);
}

TEST(NodeRecords, BusinessTypeOfEachSide) {
  EXPECT_EQ(BusinessType(1), "buy");
  EXPECT_EQ(BusinessType(-1), "sell");
  // Side 0 maps to empty text. Any side other than 1, -1 or 0 throws invalid_argument.
  EXPECT_EQ(BusinessType(0), "");
  try {
    BusinessType bad(2);
    FAIL() << "side 2 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "未定义如何从 IntraSide(2) 转换为 BusinessType");
  }
}

TEST(NodeRecords, NodeSettingTextForm) {
  const NodeSetting s("node1", 2, "broker1", "url1", "", "");
  // With no store URL given, db_url defaults to a SQLite file URL.
  EXPECT_EQ(s.db_url, "sqlite:///lorvant.db");
  EXPECT_EQ(to_string(s),
            "NodeSetting(node_name='node1', node_type=2, broker='broker1', "
            "node_dealer_url='url1', scan_path='', report_path='', "
            "db_url='sqlite:///lorvant.db')");
  // The text form is logged at start-up: a store URL's password never reaches the log.
  const NodeSetting pg("node1", 2, "broker1", "url1", "", "", "postgresql://u:s3cret@db:5432/n");
  EXPECT_EQ(to_string(pg).find("s3cret"), std::string::npos);
  // The password part of the URL is replaced with *** while the rest of the URL stays as written.
  EXPECT_NE(to_string(pg).find("db_url='postgresql://u:***@db:5432/n'"), std::string::npos);
}

TEST(NodeRecords, TradeConfirmCarriesTheTradeAndLeavesTheRestUnset) {
  IntraTradingRecord t("A1", "node1", 2);
  t.order_id = "O1";
  t.trade_id = "T1";
  t.trade_time = make_local(2024, 1, 2, 9, 30, 0, 123456);
  t.price = 10.5;
  t.trade_qty = 300;
  t.strategy_id = 7;
  t.side = -1;
  t.business_type = "sell";
  t.order_source = "src";
  t.parent_order_id = "P";
  t.attachment = "att";
  const biz::msg::TradeConfirm m = t.to_trade_confirm();
  EXPECT_EQ(m.msg_type(), 2007);
  EXPECT_EQ(m.node_name(), "node1");
  EXPECT_EQ(m.node_type(), 2);
  EXPECT_EQ(m.order_id(), "O1");
  EXPECT_EQ(m.trade_id(), "T1");
  EXPECT_EQ(m.last_px(), 10.5);
  EXPECT_EQ(m.last_qty(), 300);
  EXPECT_EQ(m.strategy_id(), 7);
  EXPECT_EQ(m.side(), -1);
  EXPECT_EQ(m.attachment(), "att");
  // Read in the host's zone, microseconds kept.
  EXPECT_EQ(m.trade_time(), from_local(t.trade_time).time_since_epoch().count());
  EXPECT_EQ(m.trade_time() % 1000000, 123456);
  // Absent optional texts become empty; these fields stay unset whatever the record holds.
  EXPECT_EQ(m.cl_order_id(), "");
  EXPECT_EQ(m.counter_order_id(), "");
  EXPECT_EQ(m.symbol(), "");
  EXPECT_EQ(m.basket_id(), "");
  EXPECT_EQ(m.order_source(), "");
  EXPECT_EQ(m.parent_order_id(), "");
  EXPECT_EQ(m.appl_id(), "");
  EXPECT_EQ(m.match_place(), 0);
  EXPECT_EQ(m.order_qty(), 0);
}

TEST(NodeRecords, TradeConfirmRefusesIntegersBeyondTheirField) {
  IntraTradingRecord t("A1", "node1", 2);
  // 2^31 = 2147483648 is refused with overflow_error instead of being narrowed into the message.
  t.strategy_id = std::int64_t{1} << 31;
  EXPECT_THROW(t.to_trade_confirm(), std::overflow_error);
}

}  // namespace
}  // namespace vesmer::quex::node_sdk
