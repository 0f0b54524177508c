// The client registry: its MsgType members and MSG_TYPE_MAP against the protocol's table.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vesmer/protos/client_msg_types.hpp"

namespace vesmer::protos::client_msg {
namespace {

// One expected registry entry: the value MsgType gives a member, the number the protocol assigns
// it, and the message type that number must decode to.
struct Row {
  // Converted from the MsgType member, so comparing it with number shows whether the enumerator
  // carries the protocol's value.
  std::int32_t member;
  // Key expected in MSG_TYPE_MAP and the value written into the frame of the decode check.
  std::int32_t number;
  const char* type;  // full name of the message type
};

// Every member in declaration order, with its number and message type.
constexpr Row kTable[] = {
    {MsgType::ping, 2, "pb_client.Ping"},
    {MsgType::pong, 3, "pb_client.Pong"},
    {MsgType::not_login, 9998, "pb_client.ManagerNotLogin"},
    {MsgType::error_msg, 9999, "pb_client.ManagerErrorMsg"},
    {MsgType::login_req, 6101, "pb_client.LoginReq"},
    {MsgType::login_rsp, 6102, "pb_client.LoginRsp"},
    {MsgType::strategy_crtl_req, 6000, "pb_client.StrategyControlReq"},
    {MsgType::strategy_crtl_rsp, 6001, "pb_client.StrategyControlRsp"},
    {MsgType::update_strategy_param_req, 6002, "pb_client.UpdateStrategyParamsReq"},
    {MsgType::update_strategy_param_rsp, 6003, "pb_client.UpdateStrategyParamsRsp"},
    {MsgType::update_strategy_param_event, 6903, "pb_client.UpdateStrategyParamsEvent"},
    {MsgType::update_strategy_global_param_req, 6012, "pb_client.UpdateStrategyGlobalParamsReq"},
    {MsgType::update_strategy_global_param_rsp, 6013, "pb_client.UpdateStrategyGlobalParamsRsp"},
    {MsgType::update_strategy_global_param_event, 6014,
     "pb_client.UpdateStrategyGlobalParamsEvent"},
    {MsgType::signal_control_req, 6021, "pb_client.SignalControlReq"},
    {MsgType::signal_control_rsp, 6022, "pb_client.SignalControlRsp"},
    {MsgType::qry_strategy_stat_req, 6004, "pb_client.QryStrategyStatReq"},
    {MsgType::qry_strategy_stat_rsp, 6005, "pb_client.QryStrategyStatRsp"},
    {MsgType::strategy_stat_event, 6006, "pb_client.StrategyStatEvent"},
    {MsgType::option_strategy_stat_event, 6850, "pb_client.OptionStrategyStatEvent"},
    {MsgType::strategy_log_event, 6007, "pb_client.StrategyLogEvent"},
    {MsgType::strategy_posi_event, 6008, "pb_client.StrategyPosiEvent"},
    {MsgType::save_strategy_params_to_default_req, 6040,
     "pb_client.SaveStrategyParamsToDefaultReq"},
    {MsgType::save_strategy_params_to_default_rsp, 6041,
     "pb_client.SaveStrategyParamsToDefaultRsp"},
    {MsgType::apply_default_strategy_params_req, 6042, "pb_client.ApplyDefaultStrategyParamsReq"},
    {MsgType::apply_default_strategy_params_rsp, 6043, "pb_client.ApplyDefaultStrategyParamsRsp"},
    {MsgType::update_default_strategy_params_event, 6943,
     "pb_client.UpdateDefaultStrategyParamsEvent"},
    {MsgType::subscribe_req, 6103, "pb_client.SubscribeReq"},
    {MsgType::subscribe_rsp, 6104, "pb_client.SubscribeRsp"},
    {MsgType::qry_quote_req, 6105, "pb_client.QryQuoteReq"},
    {MsgType::qry_quote_rsp, 6106, "pb_client.QryQuoteRsp"},
    {MsgType::qry_fund_req, 3001, "pb_client.QryFundReq"},
    {MsgType::qry_fund_rsp, 3002, "pb_client.QryFundRsp"},
    {MsgType::qry_posi_req, 3003, "pb_client.QryPosiReq"},
    {MsgType::qry_posi_rsp, 3004, "pb_client.QryPosiRsp"},
    {MsgType::posi_event, 4006, "pb_client.PosiEvent"},
    {MsgType::qry_order_req, 3005, "pb_client.QryOrdersReq"},
    {MsgType::qry_order_rsp, 3006, "pb_client.QryOrdersRsp"},
    {MsgType::qry_trade_req, 3007, "pb_client.QryTradesReq"},
    {MsgType::qry_trade_rsp, 3008, "pb_client.QryTradesRsp"},
    {MsgType::qry_strategy_position_req, 3100, "pb_client.QryStrategyPositionReq"},
    {MsgType::qry_strategy_position_rsp, 3101, "pb_client.QryStrategyPositionRsp"},
    {MsgType::qry_sbl_list_req, 3300, "pb_client.QrySblListReq"},
    {MsgType::qry_sbl_list_rsp, 3301, "pb_client.QrySblListRsp"},
    {MsgType::lock_sbl_req, 3302, "pb_client.LockSblReq"},
    {MsgType::lock_sbl_rsp, 3303, "pb_client.LockSblRsp"},
    {MsgType::qry_lock_record_req, 3304, "pb_client.QryLockRecordReq"},
    {MsgType::qry_lock_record_rsp, 3305, "pb_client.QryLockRecordRsp"},
    {MsgType::qry_lock_position_req, 3306, "pb_client.QryLockPositionReq"},
    {MsgType::qry_lock_position_rsp, 3307, "pb_client.QryLockPositionRsp"},
    {MsgType::md_snapshot, 5001, "pb_client.MDSnapshot"},
    {MsgType::etf_quote_snapshot, 5006, "pb_client.ETFQuoteSnapshot"},
    {MsgType::signal_snapshot, 5009, "pb_client.SignalSnapshot"},
    {MsgType::bar_matrix, 5099, "pb_client.BarMatrix"},
    {MsgType::ticker, 5004, "pb_client.Ticker"},
    {MsgType::order_event, 2012, "pb_client.OrderEvent"},
    {MsgType::place_order, 2001, "pb_client.PlaceOrder"},
    {MsgType::place_order_confirm, 2004, "pb_client.OrderConfirm"},
    {MsgType::place_order_reject, 2005, "pb_client.OrderReject"},
    {MsgType::place_order_pending_confirm, 2006, "pb_client.OrderPendingConfirm"},
    {MsgType::cancel_order, 2002, "pb_client.CancelOrder"},
    {MsgType::cancel_all_order, 2003, "pb_client.CancelAllOrder"},
    {MsgType::trade_confirm, 2007, "pb_client.TradeConfirm"},
    {MsgType::cancel_order_confirm, 2008, "pb_client.CancelConfirm"},
    {MsgType::cancel_order_reject, 2009, "pb_client.CancelReject"},
    {MsgType::cancel_order_pending_confirm, 2010, "pb_client.CancelPendingConfirm"},
    {MsgType::update_risk_param_req, 2021, "pb_client.UpdateRiskParamsReq"},
    {MsgType::update_risk_param_rsp, 2022, "pb_client.UpdateRiskParamsRsp"},
    {MsgType::update_risk_market_params_req, 2025, "pb_client.UpdateRiskMarketParamsReq"},
    {MsgType::update_risk_market_params_rsp, 2026, "pb_client.UpdateRiskMarketParamsRsp"},
    {MsgType::book_trade_req, 2101, "pb_client.BookTradeReq"},
    {MsgType::book_trade_rsp, 2102, "pb_client.BookTradeRsp"},
    {MsgType::book_event, 6009, "pb_client.BookStatEvent"},
    {MsgType::qry_book_req, 6010, "pb_client.QryBookStatReq"},
    {MsgType::qry_book_rsp, 6011, "pb_client.QryBookStatRsp"},
    {MsgType::update_signal_params_req, 6025, "pb_client.UpdateSignalParamsReq"},
    {MsgType::update_signal_params_rsp, 6026, "pb_client.UpdateSignalParamsRsp"},
    {MsgType::signal_params_event, 6926, "pb_client.UpdateSignalParamsEvent"},
    {MsgType::new_signal_params_req, 6927, "pb_client.NewSignalParamsReq"},
    {MsgType::new_signal_params_rsp, 6928, "pb_client.NewSignalParamsRsp"},
    {MsgType::place_basket_order, 2901, "pb_client.PlaceBasketOrder"},
    {MsgType::place_basket_order_rsp, 2902, "pb_client.PlaceBasketOrderRsp"},
    {MsgType::basket_order_event, 2903, "pb_client.BasketOrderEvent"},
    {MsgType::qry_basket_order_req, 2904, "pb_client.QryBasketOrderReq"},
    {MsgType::qry_basket_order_rsp, 2905, "pb_client.QryBasketOrderRsp"},
    {MsgType::qry_basket_order_stat_req, 2906, "pb_client.QryBasketOrderStatReq"},
    {MsgType::qry_basket_order_stat_rsp, 2907, "pb_client.QryBasketOrderStatRsp"},
    {MsgType::qry_basket_info_req, 2908, "pb_client.QryBasketInfoReq"},
    {MsgType::qry_basket_info_rsp, 2909, "pb_client.QryBasketInfoRsp"},
    {MsgType::cancel_basket_order, 2910, "pb_client.CancelBasketOrder"},
    {MsgType::cancel_basket_order_rsp, 2911, "pb_client.CancelBasketOrderRsp"},
    {MsgType::append_basket_order, 2912, "pb_client.AppendBasketOrder"},
    {MsgType::append_basket_order_rsp, 2913, "pb_client.AppendBasketOrderRsp"},
    {MsgType::new_basket_template, 2914, "pb_client.NewBasketTemplateReq"},
    {MsgType::new_basket_template_rsp, 2915, "pb_client.NewBasketTemplateRsp"},
    {MsgType::update_basket_template, 2916, "pb_client.UpdateBasketTemplateReq"},
    {MsgType::update_basket_template_rsp, 2917, "pb_client.UpdateBasketTemplateRsp"},
    {MsgType::place_arbitrage_order, 2920, "pb_client.PlaceArbitrageOrder"},
    {MsgType::place_arbitrage_order_rsp, 2921, "pb_client.PlaceArbitrageOrderRsp"},
    {MsgType::qry_arbitrage_order_req, 2922, "pb_client.QryArbitrageOrderReq"},
    {MsgType::qry_arbitrage_order_rsp, 2923, "pb_client.QryArbitrageOrderRsp"},
    {MsgType::arbitrage_order_event, 2924, "pb_client.ArbitrageOrderEvent"},
    {MsgType::cancel_arbitrage_order, 2925, "pb_client.CancelArbitrageOrder"},
    {MsgType::cancel_arbitrage_order_rsp, 2926, "pb_client.CancelArbitrageOrderRsp"},
    {MsgType::place_batch_order, 2927, "pb_client.PlaceBatchOrder"},
    {MsgType::place_batch_order_rsp, 2928, "pb_client.PlaceBatchOrderRsp"},
    {MsgType::qry_broker_position_req, 3019, "pb_client.QryBrokerPosiReq"},
    {MsgType::qry_broker_position_rsp, 3020, "pb_client.QryBrokerPosiRsp"},
    {MsgType::qry_broker_fund_req, 3021, "pb_client.QryBrokerFundReq"},
    {MsgType::qry_broker_fund_rsp, 3022, "pb_client.QryBrokerFundRsp"},
    {MsgType::qry_strategy_log_req, 6107, "pb_client.QryStrategyLogReq"},
    {MsgType::qry_strategy_log_rsp, 6108, "pb_client.QryStrategyLogRsp"},
    {MsgType::qry_instrument_req, 7001, "pb_client.QryInstrumentReq"},
    {MsgType::qry_instrument_rsp, 7002, "pb_client.QryInstrumentRsp"},
    {MsgType::qry_strategy_info_req, 7003, "pb_client.QryStrategyInfoReq"},
    {MsgType::qry_strategy_info_rsp, 7004, "pb_client.QryStrategyInfoRsp"},
    {MsgType::qry_signal_info_req, 7005, "pb_client.QrySignalInfoReq"},
    {MsgType::qry_signal_info_rsp, 7006, "pb_client.QrySignalInfoRsp"},
    {MsgType::qry_node_req, 7009, "pb_client.QryNodeReq"},
    {MsgType::qry_node_rsp, 7010, "pb_client.QryNodeRsp"},
    {MsgType::qry_risk_item_req, 7011, "pb_client.QryRiskItemReq"},
    {MsgType::qry_risk_itme_rsp, 7012, "pb_client.QryRiskItemRsp"},
    {MsgType::qry_risk_market_params_req, 7013, "pb_client.QryRiskMarketParamsReq"},
    {MsgType::qry_risk_market_params_rsp, 7014, "pb_client.QryRiskMarketParamsRsp"},
    {MsgType::qry_quote_instance_req, 7100, "pb_client.QryQuoteInstanceReq"},
    {MsgType::qry_quote_instance_rsp, 7101, "pb_client.QryQuoteInstanceRsp"},
    {MsgType::option_product_trading_status_event, 6863,
     "pb_client.OptionProductTradingStatusEvent"},
    {MsgType::manager_sync_req, 9996, "pb_client.ManagerSyncReq"},
    {MsgType::manager_sync_rsp, 9997, "pb_client.ManagerSyncRsp"},
};

// Checks the table row by row against the enum, the map and the decoder, then checks the map holds
// nothing else. Because every table number must be in the map, no number repeats, and both sizes
// are 129, the map's keys are exactly the table's numbers.
TEST(ClientMsgTest, MembersAndMapMatchTheProtocolTable) {
  // ASSERT stops here if a row is added or dropped without updating the expected 129, the same
  // count the map must have at the end.
  ASSERT_EQ(std::size(kTable), 129u);
  std::set<std::int32_t> numbers;
  for (const Row& row : kTable) {
    // Tags each failure inside the loop with the row's number.
    SCOPED_TRACE(row.number);
    // A member whose value differs from the protocol number fails here, even when the map is
    // right.
    EXPECT_EQ(row.member, row.number);
    // std::set::insert returns false in second when the number is already present, so a reused
    // number is reported at its second row.
    EXPECT_TRUE(numbers.insert(row.number).second) << "duplicate number";
    // Every number must lie in [2, 9999] and must not be a multiple of 256: 2001 passes, while 512
    // or 10000 would fail.
    EXPECT_TRUE(row.number >= 2 && row.number <= 9999 && row.number % 256 != 0);
    // ASSERT ends the test on a missing number, so at is never called with a key the map lacks.
    ASSERT_TRUE(MSG_TYPE_MAP.contains(row.number));
    // The registered prototype's descriptor; its full name includes the package, as in
    // pb_client.Ping.
    const auto* descriptor = MSG_TYPE_MAP.at(row.number).GetDescriptor();
    EXPECT_EQ(descriptor->full_name(), row.type);
    // Each registered type must carry its number in field 1; ASSERT_NE keeps the name and type
    // checks off a null pointer.
    const auto* field = descriptor->FindFieldByNumber(1);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name(), "msg_type");
    EXPECT_EQ(field->type(), google::protobuf::FieldDescriptor::TYPE_INT32);
    // A header-only frame of the number decodes to an empty message of that type.
    std::string frame(8, '\0');
    // Writes the number big-endian: shifts of 24, 16, 8 and 0 take the bytes high to low, so 2001
    // (0x7D1) becomes 00 00 07 d1 in bytes 4 to 7.
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>(row.number >> (24 - 8 * i));
    // Descriptors in the generated pool are unique per type, so comparing pointers checks that the
    // decoded message is of exactly the registered type.
    EXPECT_EQ(deserialize(frame)->GetDescriptor(), descriptor);
  }
  // With the checks above, equal sizes mean the map has no key outside the table.
  EXPECT_EQ(MSG_TYPE_MAP.size(), 129u);
}

// Checks that the namespace re-exports the generated pb_client types and enum constants under its
// own names.
TEST(ClientMsgTest, ReExportsTheSchemaTypesAndEnumConstants) {
  // static_assert fails the build, not the run, if an alias points at another type.
  static_assert(std::is_same_v<PlaceOrder, ::pb_client::PlaceOrder>);
  // Nested enums are re-exported too; the generated name joins message and enum with an
  // underscore.
  static_assert(
      std::is_same_v<SubscribeReq::SubscribeType, ::pb_client::SubscribeReq_SubscribeType>);
  // Enum constants pinned to their values, so a changed value in the schema fails here.
  EXPECT_EQ(MD_SNAPSHOT, 0);
  EXPECT_EQ(PREDICTOR_MATRIX, 5);
  EXPECT_EQ(kPosTypeIntraday, 10);
  EXPECT_EQ(MsgType::place_order, 2001);
  EXPECT_EQ(MsgType::bar_matrix, 5099);
  // The generated pool returns null for a file that was not linked in, so this checks that
  // client.proto is part of the binary.
  EXPECT_NE(google::protobuf::DescriptorPool::generated_pool()->FindFileByName("client.proto"),
            nullptr);
}

// Walks the map itself rather than the table, so an entry the table lacks is still checked.
TEST(ClientMsgTest, NamedMessagesWithoutANumberStayUnregistered) {
  for (const RegistryEntry& entry : MSG_TYPE_MAP) {
    const auto* descriptor = entry.prototype->GetDescriptor();
    // Every registered type must come from package pb_client; streaming the full name identifies
    // the offending entry.
    EXPECT_EQ(descriptor->file()->package(), "pb_client") << descriptor->full_name();
    // Compares the short name, so these two messages fail the test if they are registered under
    // any number.
    EXPECT_NE(descriptor->name(), "QrySignalKlineReq");
    EXPECT_NE(descriptor->name(), "QrySignalKlineRsp");
  }
}

}  // namespace
}  // namespace vesmer::protos::client_msg
