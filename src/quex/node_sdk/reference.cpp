// Node: the reference queries sent at start, their replies, and the answers to the manager's
// order, fund and position queries.
#include "util/uuid.hpp"
#include "quex/node_sdk/values.hpp"
#include "vesmer/quex/node_sdk/node.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using internal::double_or_zero;
using internal::int_or_zero;
using internal::text_or_empty;
using utils::logger::logger;

}  // namespace

// The run loop sends this once at start, after login. The request id is a time-based UUID taken
// from the clock's current time.
void Node::qry_instrument_req() {
  node_msg::QryInstrumentReq req;
  req.set_msg_type(node_msg::MsgType::qry_instrument_req);
  req.set_node_name(node_name);
  req.set_node_type(node_type);
  req.set_request_id(util::uuid1(clock().now()));
  send_message(req);
}

void Node::qry_strategy_info_req() {
  node_msg::QryStrategyInfoReq req;
  req.set_msg_type(node_msg::MsgType::qry_strategy_info_req);
  req.set_node_name(node_name);
  req.set_node_type(node_type);
  req.set_request_id(util::uuid1(clock().now()));
  send_message(req);
}

// A reply may come in several parts. Each part merges into instruments by id, and a repeated id
// keeps the later entry. Readiness is set only on the part marked last, and is_ready() waits for
// it before any sync cycle runs.
void Node::on_qry_instrument_rsp(const node_msg::QryInstrumentRsp& rsp) {
  for (const auto& instrument : rsp.data()) instruments[instrument.instrument_id()] = instrument;
  if (rsp.is_last()) {
    logger.info("标的初始化已完成");
    is_instrument_ready = true;
  }
}

// The strategy map and the two account maps are filled in both directions. If two strategies share
// a counter account, the last one written wins in broker_account.
void Node::on_qry_strategy_info_rsp(const node_msg::QryStrategyInfoRsp& rsp) {
  for (const auto& data : rsp.data()) {
    for (const auto& strategy : data.strategy_list()) {
      strategy_info[strategy.strategy_id()] = strategy;
      broker_account[strategy.counter_account_id()] = strategy.account_id();
      account_broker[strategy.account_id()] = strategy.counter_account_id();
    }
  }
  if (rsp.is_last()) {
    // Logs the counter-account-to-account map as one brace-delimited line.
    std::string text = "{";
    bool first = true;
    for (const auto& [counter_account, account] : broker_account) {
      if (!first) text += ", ";
      first = false;
      text += util::py_quote(counter_account) + ": " + util::py_quote(account);
    }
    text += "}";
    logger.info(text);
    logger.info("策略初始化已完成");
    is_strategy_info_ready = true;
  }
}

// Orders go out in pages of PAGE_SIZE, each marked not last, then one closing message marked last
// with no orders. If PAGE_SIZE were 100, 250 orders would go as 100, 100 and 50, then the closing
// message. With no orders, only the closing message is sent.
void Node::on_qry_orders_req(const node_msg::QryOrdersReq& req) {
  node_msg::QryOrdersRsp rsp;
  rsp.set_msg_type(node_msg::MsgType::qry_order_rsp);
  rsp.set_node_name(node_name);
  rsp.set_node_type(node_type);
  rsp.set_request_id(req.request_id());
  const Rows orders = get_orders().to_rows();
  const auto total = static_cast<std::int64_t>(orders.size());
  rsp.set_total_row(internal::to_int32(total, "total_row"));
  rsp.set_page_size(static_cast<std::int32_t>(PAGE_SIZE));
  for (std::int64_t i = 0; i < total; i += PAGE_SIZE) {
    const std::int64_t end = std::min(total, i + PAGE_SIZE);
    for (std::int64_t j = i; j < end; ++j)
      _to_order(orders[static_cast<std::size_t>(j)], *rsp.add_order());
    rsp.set_is_last(false);
    send_message(rsp);
    // Clearing the orders keeps the next page, and the closing message, from repeating rows
    // already sent.
    rsp.clear_order();
  }
  rsp.set_is_last(true);
  send_message(rsp);
}

// All funds go in one message marked last, with page_size equal to the row count. Missing columns
// read as "" or 0 through the helpers.
void Node::on_qry_fund_req(const node_msg::QryBrokerFundReq& req) {
  node_msg::QryBrokerFundRsp rsp;
  rsp.set_msg_type(node_msg::MsgType::qry_broker_fund_rsp);
  rsp.set_node_name(node_name);
  rsp.set_node_type(node_type);
  rsp.set_request_id(req.request_id());
  const Rows rows = db.select("account_asset");
  const auto total = internal::to_int32(static_cast<std::int64_t>(rows.size()), "total_row");
  rsp.set_total_row(total);
  rsp.set_page_size(total);
  rsp.set_is_last(true);
  for (const Row& row : rows) {
    node_msg::Fund& f = *rsp.add_fund();
    f.set_account_id(text_or_empty(row, "account_id"));
    f.set_currency_id(text_or_empty(row, "currency_id"));
    f.set_balance(double_or_zero(row, "balance"));
    f.set_frozen(double_or_zero(row, "frozen"));
    f.set_available(double_or_zero(row, "available"));
    f.set_sod(double_or_zero(row, "sod"));
    f.set_intraday(double_or_zero(row, "intraday"));
    f.set_trans_in(double_or_zero(row, "trans_in"));
    f.set_trans_out(double_or_zero(row, "trans_out"));
    f.set_market_value(double_or_zero(row, "market_value"));
    f.set_long_market_value(double_or_zero(row, "long_market_value"));
    f.set_short_market_value(double_or_zero(row, "short_market_value"));
  }
  send_message(rsp);
}

// All positions go in one message, like the fund reply. posi_side is read as a 64-bit integer and
// goes through to_int32.
void Node::on_qry_account_position_req(const node_msg::QryBrokerPosiReq& req) {
  node_msg::QryBrokerPosiRsp rsp;
  rsp.set_msg_type(node_msg::MsgType::qry_broker_position_rsp);
  rsp.set_node_name(node_name);
  rsp.set_node_type(node_type);
  rsp.set_request_id(req.request_id());
  const Rows rows = db.select("account_position");
  const auto total = internal::to_int32(static_cast<std::int64_t>(rows.size()), "total_row");
  rsp.set_total_row(total);
  rsp.set_page_size(total);
  rsp.set_is_last(true);
  for (const Row& row : rows) {
    node_msg::Position& p = *rsp.add_position();
    p.set_account_id(text_or_empty(row, "account_id"));
    p.set_posi_side(internal::to_int32(int_or_zero(row, "posi_side"), "posi_side"));
    p.set_instrument_id(text_or_empty(row, "instrument_id"));
    p.set_security_id(text_or_empty(row, "security_id"));
    p.set_market(text_or_empty(row, "market"));
    p.set_symbol(text_or_empty(row, "symbol"));
    p.set_balance(int_or_zero(row, "balance"));
    p.set_available(int_or_zero(row, "available"));
    p.set_frozen(int_or_zero(row, "frozen"));
    p.set_sod(int_or_zero(row, "sod"));
    p.set_buy_in(int_or_zero(row, "buy_in"));
    p.set_sell_out(int_or_zero(row, "sell_out"));
    p.set_trans_in(int_or_zero(row, "trans_in"));
    p.set_trans_out(int_or_zero(row, "trans_out"));
  }
  send_message(rsp);
}

}  // namespace vesmer::quex::node_sdk
