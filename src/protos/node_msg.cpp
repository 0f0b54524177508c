/*
 * Binds the generic framing to the node's message set. One process-wide Registry, built on first
 * use, maps each MsgType number to the default instance of its generated message class. The four
 * wrappers pass that registry to the protos functions of the same names. serialize needs no
 * registry, because it reads msg_type from the message itself. The eight schema files are loaded
 * into the descriptor pool before the registry is built.
 */
#include "vesmer/protos/node_msg.hpp"

#include <google/protobuf/descriptor.h>

#include "common.pb.h"
#include "management.pb.h"
#include "position.pb.h"
#include "query.pb.h"
#include "quote.pb.h"
#include "signal.pb.h"
#include "strategy.pb.h"
#include "trade.pb.h"

namespace vesmer::protos::node_msg {
namespace {

namespace msg = ::biz::msg;
namespace management = ::biz::msg::management;

// Builds the eight files in the descriptor pool in the node side's order, common.proto first. The
// pool would build an import on demand anyway; naming one type of each file also keeps every
// generated object, common.pb.cc included, in programs that link the static library.
void load_node_schemas() {
  (void)msg::OpUser::descriptor();                   // common.proto
  (void)management::QryInstrumentReq::descriptor();  // management.proto
  (void)msg::QryFundReq::descriptor();               // position.proto
  (void)msg::QryOrdersReq::descriptor();             // query.proto
  (void)msg::MDSnapshot::descriptor();               // quote.proto
  (void)msg::SignalControlReq::descriptor();         // signal.proto
  (void)msg::Ping::descriptor();                     // strategy.proto
  (void)msg::PlaceOrder::descriptor();               // trade.proto
}

}  // namespace

// A function-local static is built once, even when first calls run at the same time. If the lambda
// throws, the static stays uninitialised and the next call tries again.
const Registry& msg_type_registry() {
  // The lambda runs immediately, which lets the schemas load before the Registry constructor runs.
  static const Registry registry = [] {
    // Runs first so the eight schema files enter the descriptor pool in the order
    // load_node_schemas gives, before any default instance is taken below.
    load_node_schemas();
    // Entries may appear in any order, because the constructor sorts them by number. A repeated
    // number or a null prototype throws std::logic_error from the first call. Each pointer is to a
    // default instance, which parse_proto_message uses only through New to make fresh messages.
    return Registry{
        {MsgType::ping, &msg::Ping::default_instance()},
        {MsgType::pong, &msg::Pong::default_instance()},
        {MsgType::not_login, &msg::ManagerNotLogin::default_instance()},
        {MsgType::error_msg, &msg::ManagerErrorMsg::default_instance()},
        {MsgType::login_req, &msg::LoginReq::default_instance()},
        {MsgType::login_rsp, &msg::LoginRsp::default_instance()},
        {MsgType::strategy_crtl_req, &msg::StrategyControlReq::default_instance()},
        {MsgType::strategy_crtl_rsp, &msg::StrategyControlRsp::default_instance()},
        {MsgType::strategy_param_req, &msg::UpdateStrategyParamsReq::default_instance()},
        {MsgType::strategy_param_rsp, &msg::UpdateStrategyParamsRsp::default_instance()},
        {MsgType::strategy_global_param_req,
         &msg::UpdateStrategyGlobalParamsReq::default_instance()},
        {MsgType::strategy_global_param_rsp,
         &msg::UpdateStrategyGlobalParamsRsp::default_instance()},
        {MsgType::signal_control_req, &msg::SignalControlReq::default_instance()},
        {MsgType::signal_control_rsp, &msg::SignalControlRsp::default_instance()},
        {MsgType::qry_strategy_stat_req, &msg::QryStrategyStatReq::default_instance()},
        {MsgType::qry_strategy_stat_rsp, &msg::QryStrategyStatRsp::default_instance()},
        {MsgType::strategy_stat_event, &msg::StrategyStatEvent::default_instance()},
        {MsgType::strategy_log_event, &msg::StrategyLogEvent::default_instance()},
        {MsgType::qry_fund_req, &msg::QryFundReq::default_instance()},
        {MsgType::qry_fund_rsp, &msg::QryFundRsp::default_instance()},
        {MsgType::qry_posi_req, &msg::QryPosiReq::default_instance()},
        {MsgType::qry_posi_rsp, &msg::QryPosiRsp::default_instance()},
        {MsgType::qry_order_req, &msg::QryOrdersReq::default_instance()},
        {MsgType::qry_order_rsp, &msg::QryOrdersRsp::default_instance()},
        {MsgType::qry_trade_req, &msg::QryTradesReq::default_instance()},
        {MsgType::qry_trade_rsp, &msg::QryTradesRsp::default_instance()},
        {MsgType::md_snapshot, &msg::MDSnapshot::default_instance()},
        {MsgType::etf_quote_snapshot, &msg::ETFQuoteSnapshot::default_instance()},
        {MsgType::bar_matrix, &msg::BarMatrix::default_instance()},
        {MsgType::order_event, &msg::OrderEvent::default_instance()},
        {MsgType::place_order, &msg::PlaceOrder::default_instance()},
        {MsgType::place_order_confirm, &msg::OrderConfirm::default_instance()},
        {MsgType::place_order_reject, &msg::OrderReject::default_instance()},
        {MsgType::place_order_pending_confirm, &msg::OrderPendingConfirm::default_instance()},
        {MsgType::cancel_order, &msg::CancelOrder::default_instance()},
        {MsgType::cancel_all_order, &msg::CancelAllOrder::default_instance()},
        {MsgType::trade_confirm, &msg::TradeConfirm::default_instance()},
        {MsgType::cancel_order_confirm, &msg::CancelConfirm::default_instance()},
        {MsgType::cancel_order_reject, &msg::CancelReject::default_instance()},
        {MsgType::cancel_order_pending_confirm, &msg::CancelPendingConfirm::default_instance()},
        {MsgType::update_risk_param_req, &msg::UpdateRiskParamsReq::default_instance()},
        {MsgType::update_risk_param_rsp, &msg::UpdateRiskParamsRsp::default_instance()},
        {MsgType::update_risk_market_params_req,
         &msg::UpdateRiskMarketParamsReq::default_instance()},
        {MsgType::update_risk_market_params_rsp,
         &msg::UpdateRiskMarketParamsRsp::default_instance()},
        {MsgType::book_event, &msg::BookStatEvent::default_instance()},
        {MsgType::qry_book_req, &msg::QryBookStatReq::default_instance()},
        {MsgType::qry_book_rsp, &msg::QryBookStatRsp::default_instance()},
        {MsgType::update_signal_params_req, &msg::UpdateSignalParamsReq::default_instance()},
        {MsgType::update_signal_params_rsp, &msg::UpdateSignalParamsRsp::default_instance()},
        {MsgType::qry_sbl_list_req, &msg::QrySblListReq::default_instance()},
        {MsgType::qry_sbl_list_rsp, &msg::QrySblListRsp::default_instance()},
        {MsgType::lock_sbl_req, &msg::LockSblReq::default_instance()},
        {MsgType::lock_sbl_rsp, &msg::LockSblRsp::default_instance()},
        {MsgType::qry_lock_record_req, &msg::QryLockRecordReq::default_instance()},
        {MsgType::qry_lock_record_rsp, &msg::QryLockRecordRsp::default_instance()},
        {MsgType::qry_lock_position_req, &msg::QryLockPositionReq::default_instance()},
        {MsgType::qry_lock_position_rsp, &msg::QryLockPositionRsp::default_instance()},
        {MsgType::qry_broker_position_req, &msg::QryBrokerPosiReq::default_instance()},
        {MsgType::qry_broker_position_rsp, &msg::QryBrokerPosiRsp::default_instance()},
        {MsgType::qry_broker_fund_req, &msg::QryBrokerFundReq::default_instance()},
        {MsgType::qry_broker_fund_rsp, &msg::QryBrokerFundRsp::default_instance()},
        {MsgType::qry_instrument_req, &management::QryInstrumentReq::default_instance()},
        {MsgType::qry_instrument_rsp, &management::QryInstrumentRsp::default_instance()},
        {MsgType::qry_strategy_info_req, &management::QryStrategyInfoReq::default_instance()},
        {MsgType::qry_strategy_info_rsp, &management::QryStrategyInfoRsp::default_instance()},
        {MsgType::qry_signal_info_req, &management::QrySignalInfoReq::default_instance()},
        {MsgType::qry_signal_info_rsp, &management::QrySignalInfoRsp::default_instance()},
        {MsgType::qry_risk_item_req, &management::QryRiskItemReq::default_instance()},
        {MsgType::qry_risk_itme_rsp, &management::QryRiskItemRsp::default_instance()},
        {MsgType::qry_risk_market_params_req,
         &management::QryRiskMarketParamsReq::default_instance()},
        {MsgType::qry_risk_market_params_rsp,
         &management::QryRiskMarketParamsRsp::default_instance()},
        {MsgType::breakpoint, &msg::Breakpoint::default_instance()},
    };
  }();
  // Callers get a reference to the one static registry, which stays valid for the rest of the
  // process.
  return registry;
}

// Uses no registry: the type word comes from the message's own msg_type field. A message can
// therefore be framed here even when its type is missing from the table, but deserialize then
// cannot decode it.
std::string serialize(const google::protobuf::Message& proto_message) {
  return protos::serialize(proto_message);
}

// raw_message is a bare payload with no header. An unregistered type throws std::runtime_error,
// and a payload that fails to parse throws DecodeError.
std::unique_ptr<google::protobuf::Message> parse_proto_message(std::int64_t message_type,
                                                               std::string_view raw_message) {
  return protos::parse_proto_message(msg_type_registry(), message_type, raw_message);
}

// Takes a whole frame and uses its type word to choose the message class. In a frame shorter than
// the header, the missing type bytes count as zero and the payload is empty.
std::unique_ptr<google::protobuf::Message> deserialize(std::string_view raw_response) {
  return protos::deserialize(msg_type_registry(), raw_response);
}

// For a payload already stripped of its header, with the caller naming the type; it behaves
// exactly like parse_proto_message.
std::unique_ptr<google::protobuf::Message> deserialize(std::string_view raw_response,
                                                       std::int64_t message_type) {
  return protos::deserialize(msg_type_registry(), raw_response, message_type);
}

}  // namespace vesmer::protos::node_msg
