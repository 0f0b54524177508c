// Node::handle_node_msg: the manager's messages by type, the readiness gate and the cost records.
#include "quex/node_sdk/proto_text.hpp"
#include "quex/node_sdk/values.hpp"
#include "vesmer/quex/node_sdk/node.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using utils::logger::logger;

// True only when m is exactly message type T, found by comparing descriptor pointers rather than
// by name or dynamic_cast.
template <class T>
bool is(const google::protobuf::Message& m) {
  return m.GetDescriptor() == T::descriptor();
}

// An unchecked static_cast: call it only after is<T> has held for the same message, as every
// branch below does.
template <class T>
const T& as(const google::protobuf::Message& m) {
  return static_cast<const T&>(m);
}

}  // namespace

// Dispatches one manager message by its exact type. Branch order is the readiness gate:
// heartbeats, login replies, instrument and strategy-info queries, order queries and cancels are
// handled at any time, while every type tested after the is_ready() branch is dropped with a log
// line until the node is ready. A type that matches no branch is ignored without a log line.
void Node::handle_node_msg(const google::protobuf::Message& proto_msg) {
  const double start_time = internal::seconds_of(clock().now());
  // Stays empty for heartbeats, login messages, ignored messages and unknown types, so only the
  // labelled handlers get a cost line.
  std::string label;
  const auto& m = proto_msg;

  if (is<node_msg::Ping>(m)) {
    pong();
  } else if (is<node_msg::Pong>(m)) {
  } else if (is<node_msg::ManagerNotLogin>(m)) {
    node_login();
  } else if (is<node_msg::QryInstrumentRsp>(m)) {
    on_qry_instrument_rsp(as<node_msg::QryInstrumentRsp>(m));
    label = "QryInstrumentRsp";
  } else if (is<node_msg::QryStrategyInfoRsp>(m)) {
    on_qry_strategy_info_rsp(as<node_msg::QryStrategyInfoRsp>(m));
    label = "QryStrategyInfoRsp";
  } else if (is<node_msg::QryOrdersReq>(m)) {
    on_qry_orders_req(as<node_msg::QryOrdersReq>(m));
    label = "QryOrdersReq";
  } else if (is<node_msg::CancelOrder>(m)) {
    on_cancel_order_req(as<node_msg::CancelOrder>(m));
    label = "CancelOrder";
  } else if (is<node_msg::LoginRsp>(m)) {
    const auto& rsp = as<node_msg::LoginRsp>(m);
    if (rsp.is_succ()) {
      logger.info("登录成功: " + rsp.node_name());
    } else {
      logger.info("登录失败: " + rsp.node_name() + " 原因:" + rsp.text() +
                  " 请求ID:" + rsp.request_id());
    }
  } else if (!is_ready()) {
    logger.info("尚未完成初始化, 忽略消息" + internal::proto_text(m));
  } else if (is<node_msg::PlaceOrder>(m)) {
    logger.info("Received PlaceOrder: " + internal::proto_text(m));
    load_order(as<node_msg::PlaceOrder>(m));
    label = "PlaceOrder";
  } else if (is<node_msg::QryBrokerPosiReq>(m)) {
    on_qry_account_position_req(as<node_msg::QryBrokerPosiReq>(m));
    label = "QryBrokerPosiReq";
  } else if (is<node_msg::QryBrokerFundReq>(m)) {
    on_qry_fund_req(as<node_msg::QryBrokerFundReq>(m));
    label = "QryBrokerFundReq";
  } else if (is<node_msg::QrySblListReq>(m)) {
    on_qry_sbl_list_req(as<node_msg::QrySblListReq>(m));
    label = "QrySblListReq";
  } else if (is<node_msg::LockSblReq>(m)) {
    on_lock_sbl_req(as<node_msg::LockSblReq>(m));
    label = "LockSblReq";
  } else if (is<node_msg::QryLockRecordReq>(m)) {
    on_qry_lock_record_req(as<node_msg::QryLockRecordReq>(m));
    label = "QryLockRecordReq";
  } else if (is<node_msg::QryLockPositionReq>(m)) {
    on_qry_lock_position_req(as<node_msg::QryLockPositionReq>(m));
    label = "QryLockPositionReq";
  } else if (is<node_msg::Breakpoint>(m)) {
    on_breakpoint(as<node_msg::Breakpoint>(m));
    label = "Breakpoint";
  }

  if (!label.empty()) {
    // Elapsed wall-clock time in milliseconds: a start of 10.0015 s and an end of 10.0040 s give
    // 2.5 ms.
    const double cost = (internal::seconds_of(clock().now()) - start_time) * 1000.0;
    logger.info(label + " cost " + internal::round3_text(cost) + " ms");
  }
}

// Logs the breakpoint message, then resets the node's message sequence.
void Node::on_breakpoint(const node_msg::Breakpoint& req) {
  logger.info(internal::proto_text(req));
  reset_msg_sequence();
}

}  // namespace vesmer::quex::node_sdk
