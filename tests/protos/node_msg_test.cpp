// The node registry: its MsgType members and MSG_TYPE_MAP against the protocol's table, the
// registration of the eight node files, and the numbers that only one side knows.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protos/bytes.hpp"
#include "vesmer/protos/client_msg.hpp"
#include "vesmer/protos/node_msg_types.hpp"

namespace vesmer::protos::node_msg {
namespace {

// One row of the protocol table: the enum member's value, the number it must equal, and the
// message type it maps to.
struct Row {
  std::int32_t member;
  std::int32_t number;
  const char* type;  // full name, or nullptr for a member without a message type
};

// Every member in declaration order, with its number and message type.
constexpr Row kTable[] = {
    {MsgType::ping, 2, "biz.msg.Ping"},
    {MsgType::pong, 3, "biz.msg.Pong"},
    {MsgType::not_login, 9998, "biz.msg.ManagerNotLogin"},
    {MsgType::error_msg, 9999, "biz.msg.ManagerErrorMsg"},
    {MsgType::login_req, 6101, "biz.msg.LoginReq"},
    {MsgType::login_rsp, 6102, "biz.msg.LoginRsp"},
    {MsgType::strategy_crtl_req, 6000, "biz.msg.StrategyControlReq"},
    {MsgType::strategy_crtl_rsp, 6001, "biz.msg.StrategyControlRsp"},
    {MsgType::strategy_param_req, 6002, "biz.msg.UpdateStrategyParamsReq"},
    {MsgType::strategy_param_rsp, 6003, "biz.msg.UpdateStrategyParamsRsp"},
    {MsgType::strategy_param_event, 6903, nullptr},
    {MsgType::strategy_global_param_req, 6012, "biz.msg.UpdateStrategyGlobalParamsReq"},
    {MsgType::strategy_global_param_rsp, 6013, "biz.msg.UpdateStrategyGlobalParamsRsp"},
    {MsgType::strategy_global_param_event, 6014, nullptr},
    {MsgType::signal_control_req, 6021, "biz.msg.SignalControlReq"},
    {MsgType::signal_control_rsp, 6022, "biz.msg.SignalControlRsp"},
    {MsgType::qry_strategy_stat_req, 6004, "biz.msg.QryStrategyStatReq"},
    {MsgType::qry_strategy_stat_rsp, 6005, "biz.msg.QryStrategyStatRsp"},
    {MsgType::strategy_stat_event, 6006, "biz.msg.StrategyStatEvent"},
    {MsgType::strategy_log_event, 6007, "biz.msg.StrategyLogEvent"},
    {MsgType::save_strategy_params_to_default_req, 6040, nullptr},
    {MsgType::save_strategy_params_to_default_rsp, 6041, nullptr},
    {MsgType::apply_default_strategy_params_req, 6042, nullptr},
    {MsgType::apply_default_strategy_params_rsp, 6043, nullptr},
    {MsgType::update_default_strategy_params_event, 6943, nullptr},
    {MsgType::subscribe_req, 6103, nullptr},
    {MsgType::subscribe_rsp, 6104, nullptr},
    {MsgType::qry_fund_req, 3001, "biz.msg.QryFundReq"},
    {MsgType::qry_fund_rsp, 3002, "biz.msg.QryFundRsp"},
    {MsgType::qry_posi_req, 3003, "biz.msg.QryPosiReq"},
    {MsgType::qry_posi_rsp, 3004, "biz.msg.QryPosiRsp"},
    {MsgType::qry_order_req, 3005, "biz.msg.QryOrdersReq"},
    {MsgType::qry_order_rsp, 3006, "biz.msg.QryOrdersRsp"},
    {MsgType::qry_trade_req, 3007, "biz.msg.QryTradesReq"},
    {MsgType::qry_trade_rsp, 3008, "biz.msg.QryTradesRsp"},
    {MsgType::qry_strategy_position_req, 3100, nullptr},
    {MsgType::qry_strategy_position_rsp, 3101, nullptr},
    {MsgType::md_snapshot, 5001, "biz.msg.MDSnapshot"},
    {MsgType::etf_quote_snapshot, 5006, "biz.msg.ETFQuoteSnapshot"},
    {MsgType::signal_snapshot, 5009, nullptr},
    {MsgType::bar_matrix, 5099, "biz.msg.BarMatrix"},
    {MsgType::order_event, 2012, "biz.msg.OrderEvent"},
    {MsgType::place_order, 2001, "biz.msg.PlaceOrder"},
    {MsgType::place_order_confirm, 2004, "biz.msg.OrderConfirm"},
    {MsgType::place_order_reject, 2005, "biz.msg.OrderReject"},
    {MsgType::place_order_pending_confirm, 2006, "biz.msg.OrderPendingConfirm"},
    {MsgType::cancel_order, 2002, "biz.msg.CancelOrder"},
    {MsgType::cancel_all_order, 2003, "biz.msg.CancelAllOrder"},
    {MsgType::trade_confirm, 2007, "biz.msg.TradeConfirm"},
    {MsgType::cancel_order_confirm, 2008, "biz.msg.CancelConfirm"},
    {MsgType::cancel_order_reject, 2009, "biz.msg.CancelReject"},
    {MsgType::cancel_order_pending_confirm, 2010, "biz.msg.CancelPendingConfirm"},
    {MsgType::update_risk_param_req, 2021, "biz.msg.UpdateRiskParamsReq"},
    {MsgType::update_risk_param_rsp, 2022, "biz.msg.UpdateRiskParamsRsp"},
    {MsgType::update_risk_market_params_req, 2025, "biz.msg.UpdateRiskMarketParamsReq"},
    {MsgType::update_risk_market_params_rsp, 2026, "biz.msg.UpdateRiskMarketParamsRsp"},
    {MsgType::book_trade_req, 2101, nullptr},
    {MsgType::book_trade_rsp, 2102, nullptr},
    {MsgType::book_event, 6009, "biz.msg.BookStatEvent"},
    {MsgType::qry_book_req, 6010, "biz.msg.QryBookStatReq"},
    {MsgType::qry_book_rsp, 6011, "biz.msg.QryBookStatRsp"},
    {MsgType::update_signal_params_req, 6025, "biz.msg.UpdateSignalParamsReq"},
    {MsgType::update_signal_params_rsp, 6026, "biz.msg.UpdateSignalParamsRsp"},
    {MsgType::signal_params_event, 6926, nullptr},
    {MsgType::new_signal_params_req, 6927, nullptr},
    {MsgType::new_signal_params_rsp, 6928, nullptr},
    {MsgType::place_basket_order, 2901, nullptr},
    {MsgType::place_basket_order_rsp, 2902, nullptr},
    {MsgType::basket_order_event, 2903, nullptr},
    {MsgType::qry_basket_order_req, 2904, nullptr},
    {MsgType::qry_basket_order_rsp, 2905, nullptr},
    {MsgType::qry_basket_order_stat_req, 2906, nullptr},
    {MsgType::qry_basket_order_stat_rsp, 2907, nullptr},
    {MsgType::qry_basket_info_req, 2908, nullptr},
    {MsgType::qry_basket_info_rsp, 2909, nullptr},
    {MsgType::cancel_basket_order, 2910, nullptr},
    {MsgType::cancel_basket_order_rsp, 2911, nullptr},
    {MsgType::append_basket_order, 2912, nullptr},
    {MsgType::append_basket_order_rsp, 2913, nullptr},
    {MsgType::new_basket_template, 2914, nullptr},
    {MsgType::new_basket_template_rsp, 2915, nullptr},
    {MsgType::update_basket_template, 2916, nullptr},
    {MsgType::update_basket_template_rsp, 2917, nullptr},
    {MsgType::place_arbitrage_order, 2920, nullptr},
    {MsgType::place_arbitrage_order_rsp, 2921, nullptr},
    {MsgType::qry_arbitrage_order_req, 2922, nullptr},
    {MsgType::qry_arbitrage_order_rsp, 2923, nullptr},
    {MsgType::arbitrage_order_event, 2924, nullptr},
    {MsgType::cancel_arbitrage_order, 2925, nullptr},
    {MsgType::cancel_arbitrage_order_rsp, 2926, nullptr},
    {MsgType::place_batch_order, 2927, nullptr},
    {MsgType::place_batch_order_rsp, 2928, nullptr},
    {MsgType::qry_sbl_list_req, 3300, "biz.msg.QrySblListReq"},
    {MsgType::qry_sbl_list_rsp, 3301, "biz.msg.QrySblListRsp"},
    {MsgType::lock_sbl_req, 3302, "biz.msg.LockSblReq"},
    {MsgType::lock_sbl_rsp, 3303, "biz.msg.LockSblRsp"},
    {MsgType::qry_lock_record_req, 3304, "biz.msg.QryLockRecordReq"},
    {MsgType::qry_lock_record_rsp, 3305, "biz.msg.QryLockRecordRsp"},
    {MsgType::qry_lock_position_req, 3306, "biz.msg.QryLockPositionReq"},
    {MsgType::qry_lock_position_rsp, 3307, "biz.msg.QryLockPositionRsp"},
    {MsgType::qry_broker_position_req, 3019, "biz.msg.QryBrokerPosiReq"},
    {MsgType::qry_broker_position_rsp, 3020, "biz.msg.QryBrokerPosiRsp"},
    {MsgType::qry_broker_fund_req, 3021, "biz.msg.QryBrokerFundReq"},
    {MsgType::qry_broker_fund_rsp, 3022, "biz.msg.QryBrokerFundRsp"},
    {MsgType::qry_strategy_log_req, 6107, nullptr},
    {MsgType::qry_strategy_log_rsp, 6108, nullptr},
    {MsgType::qry_instrument_req, 7001, "biz.msg.management.QryInstrumentReq"},
    {MsgType::qry_instrument_rsp, 7002, "biz.msg.management.QryInstrumentRsp"},
    {MsgType::qry_strategy_info_req, 7003, "biz.msg.management.QryStrategyInfoReq"},
    {MsgType::qry_strategy_info_rsp, 7004, "biz.msg.management.QryStrategyInfoRsp"},
    {MsgType::qry_signal_info_req, 7005, "biz.msg.management.QrySignalInfoReq"},
    {MsgType::qry_signal_info_rsp, 7006, "biz.msg.management.QrySignalInfoRsp"},
    {MsgType::qry_node_req, 7009, nullptr},
    {MsgType::qry_node_rsp, 7010, nullptr},
    {MsgType::qry_risk_item_req, 7011, "biz.msg.management.QryRiskItemReq"},
    {MsgType::qry_risk_itme_rsp, 7012, "biz.msg.management.QryRiskItemRsp"},
    {MsgType::qry_risk_market_params_req, 7013, "biz.msg.management.QryRiskMarketParamsReq"},
    {MsgType::qry_risk_market_params_rsp, 7014, "biz.msg.management.QryRiskMarketParamsRsp"},
    {MsgType::qry_quote_instance_req, 7100, nullptr},
    {MsgType::qry_quote_instance_rsp, 7101, nullptr},
    {MsgType::manager_sync_req, 9996, nullptr},
    {MsgType::manager_sync_rsp, 9997, nullptr},
    {MsgType::breakpoint, 4008, "biz.msg.Breakpoint"},
};

// Builds a header-only frame: length word 8 (only byte 3 is non-zero) followed by the number as a
// big-endian type word. For example, 6101 gives 00 00 00 08 00 00 17 d5.
std::string frame_of(std::uint32_t number) {
  std::string frame(8, '\0');
  // When i is 0 the shift is 24, so the most significant byte lands at index 4.
  for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>(number >> (24 - 8 * i));
  frame[3] = 8;
  return frame;
}

TEST(NodeMsgTest, MembersAndMapMatchTheProtocolTable) {
  // 123 rows list every member: 72 with a message type and 51 without.
  ASSERT_EQ(std::size(kTable), 123u);
  std::set<std::int32_t> numbers;
  std::size_t mapped = 0;
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.number);
    // The member must hold exactly the table's number.
    EXPECT_EQ(row.member, row.number);
    EXPECT_TRUE(numbers.insert(row.number).second) << "duplicate number";
    // Numbers lie in 2 to 9999, and none has a zero low byte, so none is a multiple of 256.
    EXPECT_TRUE(row.number >= 2 && row.number <= 9999 && row.number % 256 != 0);
    if (row.type == nullptr) {
      // A member without a type must be absent from the map, so decoding its number fails.
      EXPECT_FALSE(MSG_TYPE_MAP.contains(row.number));
      continue;
    }
    ++mapped;
    ASSERT_TRUE(MSG_TYPE_MAP.contains(row.number));
    const auto* descriptor = MSG_TYPE_MAP.at(row.number).GetDescriptor();
    EXPECT_EQ(descriptor->full_name(), row.type);
    // Field 1 of every mapped type must be an int32 named msg_type, the field that serialize reads
    // to fill the type word.
    const auto* field = descriptor->FindFieldByNumber(1);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->name(), "msg_type");
    EXPECT_EQ(field->type(), google::protobuf::FieldDescriptor::TYPE_INT32);
    // Decoding a header-only frame of the number gives an empty message of that type.
    EXPECT_EQ(deserialize(frame_of(row.number))->GetDescriptor(), descriptor);
  }
  // The equal counts, together with the membership loop below, mean the map holds exactly the 72
  // typed rows and nothing else.
  EXPECT_EQ(mapped, 72u);
  EXPECT_EQ(MSG_TYPE_MAP.size(), 72u);
  for (const RegistryEntry& entry : MSG_TYPE_MAP) {
    EXPECT_TRUE(numbers.count(static_cast<std::int32_t>(entry.number))) << entry.number;
  }
}

// Each member listed without a type must throw runtime_error with text that names the number.
TEST(NodeMsgTest, MembersWithoutATypeFailAsNotRegistered) {
  // 5009, 2902, 2903 and 2911 fail although the node schemas declare messages of those names.
  for (std::uint32_t number : {6903u, 5009u, 2902u, 2903u, 2911u, 9996u, 2101u}) {
    SCOPED_TRACE(number);
    // The inner handler checks the text and rethrows. EXPECT_THROW therefore still sees the
    // exception, and fails if none is thrown or another kind is.
    EXPECT_THROW(
        {
          try {
            deserialize(frame_of(number));
          } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "message type " + std::to_string(number) + " not registered");
            throw;
          }
        },
        std::runtime_error);
  }
  // at on an absent number throws out_of_range.
  EXPECT_THROW(MSG_TYPE_MAP.at(5009), std::out_of_range);
}

TEST(NodeMsgTest, NumbersOfOneSideOnlyFailOnTheOther) {
  // Only the node side knows 4008; only the client side knows these seven.
  EXPECT_EQ(deserialize(frame_of(MsgType::breakpoint))->GetDescriptor(), Breakpoint::descriptor());
  // A frame of 4008 fails on the client side, whose map has no such number.
  EXPECT_THROW(client_msg::deserialize(frame_of(4008)), std::runtime_error);
  for (std::uint32_t number : {4006u, 5004u, 6008u, 6105u, 6106u, 6850u, 6863u}) {
    SCOPED_TRACE(number);
    // Each of the seven is in the client map but not the node map, and a node-side decode of it
    // throws.
    EXPECT_TRUE(client_msg::MSG_TYPE_MAP.contains(number));
    EXPECT_FALSE(MSG_TYPE_MAP.contains(number));
    EXPECT_THROW(deserialize(frame_of(number)), std::runtime_error);
  }
}

// Each node type must come from biz.msg or biz.msg.management. Where the client also maps the
// number, only the short message names are compared, and they must match.
TEST(NodeMsgTest, NumbersKnownToBothSidesMeanTheSameMessage) {
  std::size_t shared = 0;
  for (const RegistryEntry& entry : MSG_TYPE_MAP) {
    const auto* node = entry.prototype->GetDescriptor();
    EXPECT_TRUE(node->file()->package() == "biz.msg" ||
                node->file()->package() == "biz.msg.management")
        << node->full_name();
    if (!client_msg::MSG_TYPE_MAP.contains(entry.number)) continue;
    ++shared;
    EXPECT_EQ(client_msg::MSG_TYPE_MAP.at(entry.number).GetDescriptor()->name(), node->name());
  }
  // 71 of the 72 node numbers are shared; the one left out is 4008, which the previous test shows
  // only the node side knows.
  EXPECT_EQ(shared, 71u);
}

TEST(NodeMsgTest, RegistersTheEightFilesCommonFirst) {
  (void)MSG_TYPE_MAP.size();
  // The map is read first so that any setup it performs has run before the generated pool is
  // searched.
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const struct {
    const char* file;
    const char* package;
    int messages;
  } files[] = {
      {"common.proto", "biz.msg", 19},   {"management.proto", "biz.msg.management", 22},
      {"position.proto", "biz.msg", 25}, {"query.proto", "biz.msg", 10},
      {"quote.proto", "biz.msg", 14},    {"signal.proto", "biz.msg", 12},
      {"strategy.proto", "biz.msg", 24}, {"trade.proto", "biz.msg", 34},
  };
  // Each file must exist in the generated pool with its package and its exact message count.
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const auto* file = pool->FindFileByName(f.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), f.package);
    EXPECT_EQ(file->message_type_count(), f.messages);
    // common.proto and quote.proto import nothing; each of the other six imports exactly
    // common.proto.
    const bool imports =
        std::string(f.file) != "common.proto" && std::string(f.file) != "quote.proto";
    ASSERT_EQ(file->dependency_count(), imports ? 1 : 0);
    if (imports) {
      EXPECT_EQ(file->dependency(0)->name(), "common.proto");
    }
  }
}

// The node names are aliases of the schema's generated types, checked at compile time, and the
// enum constants keep the schema's values.
TEST(NodeMsgTest, ReExportsTheSchemaTypesAndEnumConstants) {
  static_assert(std::is_same_v<QryInstrumentReq, ::biz::msg::management::QryInstrumentReq>);
  static_assert(std::is_same_v<PlaceOrder, ::biz::msg::PlaceOrder>);
  EXPECT_EQ(kPosTypeBuyinNodeal, 11);
  EXPECT_EQ(kFullQuery, 6);
  EXPECT_EQ(kSetting, 7);
  EXPECT_EQ(MsgType::breakpoint, 4008);
  EXPECT_EQ(MsgType::login_req, 6101);
}

}  // namespace
}  // namespace vesmer::protos::node_msg
