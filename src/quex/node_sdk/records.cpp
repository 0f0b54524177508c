/*
 * Converts the node's record types (orders, trades, positions, assets and message sequences) into
 * database rows. Each type gives keys(), the columns that together name one stored row, and
 * to_row(), which maps every field to a column of the same name, with optional fields passed
 * through opt_value. The constructors stamp their creation or update times, and some stamp the
 * trade date, from the system clock's local time. A trade record can also become a TradeConfirm
 * message. BusinessType turns a side into text, and the NodeSetting text masks the database URL's
 * password.
 */
#include "vesmer/quex/node_sdk/records.hpp"

#include <stdexcept>

#include "quex/node_sdk/values.hpp"
#include "vesmer/protos/node_msg_types.hpp"
#include "vesmer/setting.hpp"
#include "vesmer/util/text.hpp"

namespace vesmer::quex::node_sdk {

using internal::opt_value;
using internal::to_int32;
namespace node_msg = protos::node_msg;

namespace {

// Reads system_clock(), not a clock handed to a Node, so every stamp in this file follows the real
// wall clock, including in runs that inject their own clock.
LocalTime now_local() { return system_clock().local_now(); }
// The local calendar day: local time floored to whole days, so 00:30 local counts as that local
// day whatever the UTC date is.
Date today() { return Date(date::floor<date::days>(now_local()).time_since_epoch()); }

}  // namespace

// Only the identity fields are set here. create_time is the moment the object is built, apart from
// the order_time passed in.
IntraOrder::IntraOrder(std::string order_id, LocalTime order_time, Date trade_date,
                       std::string account_id, std::string strategy_name, std::string investor_id)
    : order_id(std::move(order_id)),
      order_time(order_time),
      trade_date(trade_date),
      account_id(std::move(account_id)),
      strategy_name(std::move(strategy_name)),
      investor_id(std::move(investor_id)),
      create_time(now_local()) {}

// An order id is unique only within one account and trade date, so all three columns name the row.
std::vector<std::string> IntraOrder::keys() { return {"account_id", "order_id", "trade_date"}; }

Row IntraOrder::to_row() const {
  // Column names must match both keys() and the table. Optional fields go through opt_value, the
  // others go in as they stand.
  return Row{{"order_id", order_id},
             {"order_time", order_time},
             {"trade_date", trade_date},
             {"account_id", account_id},
             {"strategy_name", strategy_name},
             {"investor_id", investor_id},
             {"instrument_id", instrument_id},
             {"market", market},
             {"security_id", security_id},
             {"side", side},
             {"position_effect", position_effect},
             {"order_qty", order_qty},
             {"order_price", order_price},
             {"algo_params", algo_params},
             {"user_id", user_id},
             {"strategy_id", strategy_id},
             {"cl_order_id", cl_order_id},
             {"contract_unit", contract_unit},
             {"time_in_force", time_in_force},
             {"purpose", purpose},
             {"owner_type", owner_type},
             {"is_pass", is_pass},
             {"order_status", order_status},
             {"trade_qty", trade_qty},
             {"trade_amt", trade_amt},
             {"reject_qty", reject_qty},
             {"cancel_qty", cancel_qty},
             {"order_amt", order_amt},
             {"order_type", order_type},
             {"algo_type", algo_type},
             {"counter_order_id", opt_value(counter_order_id)},
             {"counter_cl_order_id", opt_value(counter_cl_order_id)},
             {"counter_id", opt_value(counter_id)},
             {"trigger_time", opt_value(trigger_time)},
             {"quote_currency_id", opt_value(quote_currency_id)},
             {"settl_currency_id", opt_value(settl_currency_id)},
             {"margin_rate", opt_value(margin_rate)},
             {"margin_calculate_method", opt_value(margin_calculate_method)},
             {"fee_rate", opt_value(fee_rate)},
             {"pre_status", opt_value(pre_status)},
             {"last_trade_price", opt_value(last_trade_price)},
             {"last_trade_qty", opt_value(last_trade_qty)},
             {"cancel_time", opt_value(cancel_time)},
             {"order_msg", opt_value(order_msg)},
             {"cancel_msg", opt_value(cancel_msg)},
             {"risk_info", risk_info},
             {"comments", opt_value(comments)},
             {"version", opt_value(version)},
             {"create_time", create_time},
             {"update_time", opt_value(update_time)},
             {"order_source", order_source},
             {"attachment", opt_value(attachment)},
             {"parent_order_id", opt_value(parent_order_id)},
             {"security_type", opt_value(security_type)},
             {"basket_id", opt_value(basket_id)},
             {"symbol", opt_value(symbol)}};
}

// The trade date and all three times are stamped now, each from its own clock read, so they can
// differ slightly. A caller sets the real trade and order times afterwards.
IntraTradingRecord::IntraTradingRecord(std::string account_id, std::string node_name,
                                       std::int64_t node_type)
    : account_id(std::move(account_id)),
      node_name(std::move(node_name)),
      node_type(node_type),
      trade_date(today()),
      trade_time(now_local()),
      order_time(now_local()),
      create_time(now_local()) {}

// trade_id is part of the key because one order can fill in several trades.
std::vector<std::string> IntraTradingRecord::keys() {
  return {"account_id", "order_id", "trade_id", "trade_date"};
}

// Optional fields go through opt_value, plain fields go in as they stand.
Row IntraTradingRecord::to_row() const {
  return Row{{"account_id", account_id},
             {"node_name", node_name},
             {"node_type", node_type},
             {"order_id", order_id},
             {"trade_date", trade_date},
             {"trade_id", trade_id},
             {"instrument_id", instrument_id},
             {"market", market},
             {"security_id", security_id},
             {"side", side},
             {"position_effect", position_effect},
             {"trade_time", trade_time},
             {"order_time", order_time},
             {"user_id", user_id},
             {"broker", broker},
             {"strategy_name", strategy_name},
             {"business_type", business_type},
             {"investor_id", investor_id},
             {"trade_qty", trade_qty},
             {"price", price},
             {"trade_amt", trade_amt},
             {"commission", commission},
             {"fee", fee},
             {"order_source", order_source},
             {"expiration_date", expiration_date},
             {"create_time", create_time},
             {"strategy_id", strategy_id},
             {"order_type", order_type},
             {"contract_unit", contract_unit},
             {"owner_type", owner_type},
             {"match_place", match_place},
             {"algo_type", algo_type},
             {"attachment", attachment},
             {"symbol", opt_value(symbol)},
             {"local_currency", opt_value(local_currency)},
             {"settle_datetime", opt_value(settle_datetime)},
             {"ext_data", opt_value(ext_data)},
             {"comments", opt_value(comments)},
             {"create_by", opt_value(create_by)},
             {"update_by", opt_value(update_by)},
             {"update_time", opt_value(update_time)},
             {"isin", opt_value(isin)},
             {"sedol", opt_value(sedol)},
             {"parent_order_id", opt_value(parent_order_id)},
             {"counter_order_id", opt_value(counter_order_id)},
             {"counter_cl_order_id", opt_value(counter_cl_order_id)},
             {"cl_order_id", opt_value(cl_order_id)},
             {"basket_id", opt_value(basket_id)}};
}

biz::msg::TradeConfirm IntraTradingRecord::to_trade_confirm() const {
  // An absent optional text is sent as "", so the receiver cannot tell absent from empty.
  const auto or_empty = [](const std::optional<std::string>& s) { return s.value_or(""); };
  node_msg::TradeConfirm m;
  m.set_msg_type(node_msg::MsgType::trade_confirm);
  m.set_node_name(node_name);
  // Each 64-bit integer field goes through to_int32 with its own name.
  m.set_node_type(to_int32(node_type, "node_type"));
  m.set_trade_id(trade_id);
  // The local wall time becomes an instant through from_local, and is sent as that time point's
  // tick count since the epoch.
  m.set_trade_time(from_local(trade_time).time_since_epoch().count());
  m.set_strategy_id(to_int32(strategy_id, "strategy_id"));
  m.set_user_id(user_id);
  m.set_position_effect(to_int32(position_effect, "position_effect"));
  m.set_side(to_int32(side, "side"));
  m.set_market(market);
  m.set_security_id(security_id);
  m.set_instrument_id(instrument_id);
  m.set_account_id(account_id);
  m.set_order_type(to_int32(order_type, "order_type"));
  m.set_cl_order_id(or_empty(cl_order_id));
  m.set_trade_amt(trade_amt);
  m.set_order_id(order_id);
  m.set_business_type(business_type);
  m.set_contract_unit(contract_unit);
  m.set_strategy_name(strategy_name);
  m.set_counter_order_id(or_empty(counter_order_id));
  m.set_counter_cl_order_id(or_empty(counter_cl_order_id));
  m.set_investor_id(investor_id);
  m.set_symbol(or_empty(symbol));
  m.set_owner_type(to_int32(owner_type, "owner_type"));
  // The record's price and trade_qty become the message's last_px and last_qty: one record is one
  // fill.
  m.set_last_px(price);
  m.set_last_qty(trade_qty);
  m.set_basket_id(or_empty(basket_id));
  m.set_algo_type(to_int32(algo_type, "algo_type"));
  m.set_attachment(attachment);
  return m;
}

// Unlike AccountAsset, the trade date comes from the caller. Only update_time is stamped here.
AccountPosition::AccountPosition(std::string account_id, std::string instrument_id,
                                 std::string security_id, std::string market, Date trade_date)
    : account_id(std::move(account_id)),
      instrument_id(std::move(instrument_id)),
      security_id(std::move(security_id)),
      market(std::move(market)),
      trade_date(trade_date),
      update_time(now_local()) {}

// The key has no trade_date, and posi_side keeps the long and short rows of one instrument apart.
std::vector<std::string> AccountPosition::keys() {
  return {"account_id", "instrument_id", "posi_side"};
}

Row AccountPosition::to_row() const {
  return Row{{"account_id", account_id},   {"instrument_id", instrument_id},
             {"security_id", security_id}, {"market", market},
             {"trade_date", trade_date},   {"balance", balance},
             {"frozen", frozen},           {"sod", sod},
             {"available", available},     {"trans_in", trans_in},
             {"trans_out", trans_out},     {"buy_in", buy_in},
             {"sell_out", sell_out},       {"posi_side", posi_side},
             {"update_time", update_time}, {"symbol", opt_value(symbol)}};
}

// The trade date is the local day when the object is built.
AccountAsset::AccountAsset() : trade_date(today()), update_time(now_local()) {}

std::vector<std::string> AccountAsset::keys() { return {"account_id", "currency_id"}; }

Row AccountAsset::to_row() const {
  return Row{{"account_id", account_id},
             {"currency_id", currency_id},
             {"trade_date", trade_date},
             {"balance", balance},
             {"frozen", frozen},
             {"available", available},
             {"sod", sod},
             {"intraday", intraday},
             {"trans_in", trans_in},
             {"trans_out", trans_out},
             {"market_value", market_value},
             {"long_market_value", long_market_value},
             {"short_market_value", short_market_value},
             {"update_time", update_time}};
}

// One counter for each key and trade date: the same pair Node::put_msg_sequence upserts on.
std::vector<std::string> MsgSequence::keys() { return {"key", "trade_date"}; }

Row MsgSequence::to_row() const {
  return Row{{"key", key}, {"trade_date", trade_date}, {"seq", seq}};
}

namespace {

// Side -1 gives "sell", 1 gives "buy" and 0 gives "". Any other side, such as 2, throws
// std::invalid_argument.
std::string business_text(std::int64_t side) {
  if (side == -1) return "sell";
  if (side == 1) return "buy";
  if (side == 0) return "";
  throw std::invalid_argument("未定义如何从 IntraSide(" + std::to_string(side) +
                              ") 转换为 BusinessType");
}

}  // namespace

// An unknown side throws before the string base is built, so no BusinessType is ever made from
// one.
BusinessType::BusinessType(std::int64_t intra_side) : std::string(business_text(intra_side)) {}

NodeSetting::NodeSetting(std::string node_name, std::int64_t node_type, std::string broker,
                         std::string node_dealer_url, std::string scan_path,
                         std::string report_path, std::string db_url)
    : node_name(std::move(node_name)),
      node_type(node_type),
      broker(std::move(broker)),
      node_dealer_url(std::move(node_dealer_url)),
      scan_path(std::move(scan_path)),
      report_path(std::move(report_path)),
      db_url(std::move(db_url)) {}

// Strings are quoted with py_quote. The database URL passes through mask_url_password first,
// because the Node constructor writes this text to the log.
std::string to_string(const NodeSetting& s) {
  using util::py_quote;
  return "NodeSetting(node_name=" + py_quote(s.node_name) +
         ", node_type=" + std::to_string(s.node_type) + ", broker=" + py_quote(s.broker) +
         ", node_dealer_url=" + py_quote(s.node_dealer_url) +
         ", scan_path=" + py_quote(s.scan_path) + ", report_path=" + py_quote(s.report_path) +
         ", db_url=" + py_quote(mask_url_password(s.db_url)) + ")";
}

// Writes the same masked text as to_string.
std::ostream& operator<<(std::ostream& os, const NodeSetting& setting) {
  return os << to_string(setting);
}

}  // namespace vesmer::quex::node_sdk
