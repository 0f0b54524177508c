// The node registry: the codec of frame.hpp over the message types of the eight node schemas
// (packages biz.msg and biz.msg.management), spoken between a trading node and the manager. Holds
// the node side's type numbers (MsgType), of which 72 map to a message type in MSG_TYPE_MAP; the
// other members have no type and their frames cannot be decoded here. The map is built once, on
// first use, and only read afterwards; every function may run on several threads at once. The
// message types themselves are in node_msg_types.hpp, which pulls in the generated code.
//
// Example:
//   std::unique_ptr<google::protobuf::Message> msg = node_msg::deserialize(received);
//   if (msg->GetDescriptor() == node_msg::PlaceOrder::descriptor()) { ... }
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vesmer/protos/frame.hpp"

namespace vesmer::protos::node_msg {

// The node side's message-type numbers, plain integer constants in declaration order. A number
// known to the client side means the same message here; six members drop the client's leading
// "update_" (strategy_param_req ...). The misspelt names are the protocol's own.
struct MsgType {
  static constexpr std::int32_t ping = 2;
  static constexpr std::int32_t pong = 3;
  static constexpr std::int32_t not_login = 9998;
  static constexpr std::int32_t error_msg = 9999;
  static constexpr std::int32_t login_req = 6101;
  static constexpr std::int32_t login_rsp = 6102;
  static constexpr std::int32_t strategy_crtl_req = 6000;
  static constexpr std::int32_t strategy_crtl_rsp = 6001;
  static constexpr std::int32_t strategy_param_req = 6002;
  static constexpr std::int32_t strategy_param_rsp = 6003;
  static constexpr std::int32_t strategy_param_event = 6903;
  static constexpr std::int32_t strategy_global_param_req = 6012;
  static constexpr std::int32_t strategy_global_param_rsp = 6013;
  static constexpr std::int32_t strategy_global_param_event = 6014;
  static constexpr std::int32_t signal_control_req = 6021;
  static constexpr std::int32_t signal_control_rsp = 6022;
  static constexpr std::int32_t qry_strategy_stat_req = 6004;
  static constexpr std::int32_t qry_strategy_stat_rsp = 6005;
  static constexpr std::int32_t strategy_stat_event = 6006;
  static constexpr std::int32_t strategy_log_event = 6007;
  static constexpr std::int32_t save_strategy_params_to_default_req = 6040;
  static constexpr std::int32_t save_strategy_params_to_default_rsp = 6041;
  static constexpr std::int32_t apply_default_strategy_params_req = 6042;
  static constexpr std::int32_t apply_default_strategy_params_rsp = 6043;
  static constexpr std::int32_t update_default_strategy_params_event = 6943;
  static constexpr std::int32_t subscribe_req = 6103;
  static constexpr std::int32_t subscribe_rsp = 6104;
  static constexpr std::int32_t qry_fund_req = 3001;
  static constexpr std::int32_t qry_fund_rsp = 3002;
  static constexpr std::int32_t qry_posi_req = 3003;
  static constexpr std::int32_t qry_posi_rsp = 3004;
  static constexpr std::int32_t qry_order_req = 3005;
  static constexpr std::int32_t qry_order_rsp = 3006;
  static constexpr std::int32_t qry_trade_req = 3007;
  static constexpr std::int32_t qry_trade_rsp = 3008;
  static constexpr std::int32_t qry_strategy_position_req = 3100;
  static constexpr std::int32_t qry_strategy_position_rsp = 3101;
  static constexpr std::int32_t md_snapshot = 5001;
  static constexpr std::int32_t etf_quote_snapshot = 5006;
  static constexpr std::int32_t signal_snapshot = 5009;
  static constexpr std::int32_t bar_matrix = 5099;
  static constexpr std::int32_t order_event = 2012;
  static constexpr std::int32_t place_order = 2001;
  static constexpr std::int32_t place_order_confirm = 2004;
  static constexpr std::int32_t place_order_reject = 2005;
  static constexpr std::int32_t place_order_pending_confirm = 2006;
  static constexpr std::int32_t cancel_order = 2002;
  static constexpr std::int32_t cancel_all_order = 2003;
  static constexpr std::int32_t trade_confirm = 2007;
  static constexpr std::int32_t cancel_order_confirm = 2008;
  static constexpr std::int32_t cancel_order_reject = 2009;
  static constexpr std::int32_t cancel_order_pending_confirm = 2010;
  static constexpr std::int32_t update_risk_param_req = 2021;
  static constexpr std::int32_t update_risk_param_rsp = 2022;
  static constexpr std::int32_t update_risk_market_params_req = 2025;
  static constexpr std::int32_t update_risk_market_params_rsp = 2026;
  static constexpr std::int32_t book_trade_req = 2101;
  static constexpr std::int32_t book_trade_rsp = 2102;
  static constexpr std::int32_t book_event = 6009;
  static constexpr std::int32_t qry_book_req = 6010;
  static constexpr std::int32_t qry_book_rsp = 6011;
  static constexpr std::int32_t update_signal_params_req = 6025;
  static constexpr std::int32_t update_signal_params_rsp = 6026;
  static constexpr std::int32_t signal_params_event = 6926;
  static constexpr std::int32_t new_signal_params_req = 6927;
  static constexpr std::int32_t new_signal_params_rsp = 6928;
  static constexpr std::int32_t place_basket_order = 2901;
  static constexpr std::int32_t place_basket_order_rsp = 2902;
  static constexpr std::int32_t basket_order_event = 2903;
  static constexpr std::int32_t qry_basket_order_req = 2904;
  static constexpr std::int32_t qry_basket_order_rsp = 2905;
  static constexpr std::int32_t qry_basket_order_stat_req = 2906;
  static constexpr std::int32_t qry_basket_order_stat_rsp = 2907;
  static constexpr std::int32_t qry_basket_info_req = 2908;
  static constexpr std::int32_t qry_basket_info_rsp = 2909;
  static constexpr std::int32_t cancel_basket_order = 2910;
  static constexpr std::int32_t cancel_basket_order_rsp = 2911;
  static constexpr std::int32_t append_basket_order = 2912;
  static constexpr std::int32_t append_basket_order_rsp = 2913;
  static constexpr std::int32_t new_basket_template = 2914;
  static constexpr std::int32_t new_basket_template_rsp = 2915;
  static constexpr std::int32_t update_basket_template = 2916;
  static constexpr std::int32_t update_basket_template_rsp = 2917;
  static constexpr std::int32_t place_arbitrage_order = 2920;
  static constexpr std::int32_t place_arbitrage_order_rsp = 2921;
  static constexpr std::int32_t qry_arbitrage_order_req = 2922;
  static constexpr std::int32_t qry_arbitrage_order_rsp = 2923;
  static constexpr std::int32_t arbitrage_order_event = 2924;
  static constexpr std::int32_t cancel_arbitrage_order = 2925;
  static constexpr std::int32_t cancel_arbitrage_order_rsp = 2926;
  static constexpr std::int32_t place_batch_order = 2927;
  static constexpr std::int32_t place_batch_order_rsp = 2928;
  static constexpr std::int32_t qry_sbl_list_req = 3300;
  static constexpr std::int32_t qry_sbl_list_rsp = 3301;
  static constexpr std::int32_t lock_sbl_req = 3302;
  static constexpr std::int32_t lock_sbl_rsp = 3303;
  static constexpr std::int32_t qry_lock_record_req = 3304;
  static constexpr std::int32_t qry_lock_record_rsp = 3305;
  static constexpr std::int32_t qry_lock_position_req = 3306;
  static constexpr std::int32_t qry_lock_position_rsp = 3307;
  static constexpr std::int32_t qry_broker_position_req = 3019;
  static constexpr std::int32_t qry_broker_position_rsp = 3020;
  static constexpr std::int32_t qry_broker_fund_req = 3021;
  static constexpr std::int32_t qry_broker_fund_rsp = 3022;
  static constexpr std::int32_t qry_strategy_log_req = 6107;
  static constexpr std::int32_t qry_strategy_log_rsp = 6108;
  static constexpr std::int32_t qry_instrument_req = 7001;
  static constexpr std::int32_t qry_instrument_rsp = 7002;
  static constexpr std::int32_t qry_strategy_info_req = 7003;
  static constexpr std::int32_t qry_strategy_info_rsp = 7004;
  static constexpr std::int32_t qry_signal_info_req = 7005;
  static constexpr std::int32_t qry_signal_info_rsp = 7006;
  static constexpr std::int32_t qry_node_req = 7009;
  static constexpr std::int32_t qry_node_rsp = 7010;
  static constexpr std::int32_t qry_risk_item_req = 7011;
  static constexpr std::int32_t qry_risk_itme_rsp = 7012;
  static constexpr std::int32_t qry_risk_market_params_req = 7013;
  static constexpr std::int32_t qry_risk_market_params_rsp = 7014;
  static constexpr std::int32_t qry_quote_instance_req = 7100;
  static constexpr std::int32_t qry_quote_instance_rsp = 7101;
  static constexpr std::int32_t manager_sync_req = 9996;
  static constexpr std::int32_t manager_sync_rsp = 9997;
  static constexpr std::int32_t breakpoint = 4008;
};

// Built on first use from the MsgType members that have a message type.
const Registry& msg_type_registry();

// Type number -> node message type (its default instance; New() makes an empty message).
inline constexpr RegistryHandle<&msg_type_registry> MSG_TYPE_MAP{};

// The frame codec of frame.hpp over MSG_TYPE_MAP; same behaviour and errors.
std::string serialize(const google::protobuf::Message& proto_message);
std::unique_ptr<google::protobuf::Message> parse_proto_message(std::int64_t message_type,
                                                               std::string_view raw_message);
// A whole frame.
std::unique_ptr<google::protobuf::Message> deserialize(std::string_view raw_response);
// A payload alone, of type `message_type`.
std::unique_ptr<google::protobuf::Message> deserialize(std::string_view raw_response,
                                                       std::int64_t message_type);

}  // namespace vesmer::protos::node_msg
