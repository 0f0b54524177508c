// Plain values of the trading node kit: the rows of the node's SQLite store (parent orders,
// trades, positions, funds, message sequences), the business-type text of a side and the node's
// settings record.
//
// Records hold what the caller gave: nothing is checked at construction. Required fields are the
// constructor's arguments; every other field is a public member with its default, where "now" is
// the host's local wall-clock time and "today" the host's local date, taken at construction.
// `to_row()` gives the field name -> value map (every field, declaration order) that the store's
// writes take; the store drops names that are not columns. Plain values: any thread.
//
// Example:
//   IntraTradingRecord t("A1", "node1", 2);
//   t.trade_id = "T1";
//   t.strategy_id = 7;
//   db.upsert("intra_tradingrecord", t.to_row(), IntraTradingRecord::keys());
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vesmer/sql/value.hpp"
#include "vesmer/util/time.hpp"

namespace biz::msg {
class TradeConfirm;
}  // namespace biz::msg

namespace vesmer::quex::node_sdk {

// Orders in one page of the node's answer to an order query.
inline constexpr std::int64_t PAGE_SIZE = 1000;

// An intraday parent order: one row of intra_order.
struct IntraOrder {
  IntraOrder(std::string order_id, LocalTime order_time, Date trade_date, std::string account_id,
             std::string strategy_name, std::string investor_id);

  std::string order_id;
  LocalTime order_time;
  Date trade_date;
  std::string account_id;
  std::string strategy_name;
  std::string investor_id;
  std::string instrument_id;
  std::string market;
  std::string security_id;
  std::int64_t side = 0;  // 1 buy, -1 sell, 0 none
  std::int64_t position_effect = 0;
  std::int64_t order_qty = 0;
  double order_price = 0.0;
  std::string algo_params;  // JSON text
  std::string user_id;
  std::int64_t strategy_id = 0;
  std::string cl_order_id;
  double contract_unit = 1.0;
  std::int64_t time_in_force = 0;
  std::int64_t purpose = 0;
  std::int64_t owner_type = 0;
  std::int64_t is_pass = 0;
  std::int64_t order_status = 0;
  std::int64_t trade_qty = 0;
  double trade_amt = 0.0;
  std::int64_t reject_qty = 0;
  std::int64_t cancel_qty = 0;
  double order_amt = 0.0;
  std::int64_t order_type = 0;
  std::int64_t algo_type = 0;
  std::optional<std::string> counter_order_id;
  std::optional<std::string> counter_cl_order_id;
  std::optional<std::string> counter_id;
  std::optional<LocalTime> trigger_time;
  std::optional<std::string> quote_currency_id;
  std::optional<std::string> settl_currency_id;
  std::optional<double> margin_rate = 0.0;
  std::optional<std::int64_t> margin_calculate_method = 0;
  std::optional<double> fee_rate = 0.0;
  std::optional<std::int64_t> pre_status = 0;
  std::optional<double> last_trade_price;
  std::optional<std::int64_t> last_trade_qty;
  std::optional<LocalTime> cancel_time;
  std::optional<std::string> order_msg;
  std::optional<std::string> cancel_msg;
  std::string risk_info;
  std::optional<std::string> comments;
  std::optional<std::int64_t> version;
  LocalTime create_time;  // now
  std::optional<LocalTime> update_time;
  std::string order_source;
  std::optional<std::string> attachment;
  std::optional<std::string> parent_order_id;
  std::optional<std::string> security_type;
  std::optional<std::string> basket_id;
  std::optional<std::string> symbol;

  static std::vector<std::string> keys();  // account_id, order_id, trade_date
  Row to_row() const;
};

// An intraday trade reported by the broker counter: one row of intra_tradingrecord. node_name,
// node_type and basket_id have no column and are never stored.
struct IntraTradingRecord {
  IntraTradingRecord(std::string account_id, std::string node_name, std::int64_t node_type);

  std::string account_id;
  std::string node_name;
  std::int64_t node_type;
  std::string order_id;
  Date trade_date;  // today
  std::string trade_id;
  std::string instrument_id;
  std::string market;
  std::string security_id;
  std::int64_t side = 0;
  std::int64_t position_effect = 0;
  LocalTime trade_time;  // now
  LocalTime order_time;  // now
  std::string user_id;
  std::string broker;
  std::string strategy_name;
  std::string business_type;
  std::string investor_id;
  std::int64_t trade_qty = 0;
  double price = 0.0;
  double trade_amt = 0.0;
  double commission = 0.0;
  double fee = 0.0;
  std::string order_source;
  Date expiration_date = make_date(1970, 1, 1);
  LocalTime create_time;         // now
  std::int64_t strategy_id = 0;  // 0 while the trade is not linked to a strategy
  std::int64_t order_type = 0;
  double contract_unit = 1.0;
  std::int64_t owner_type = 0;
  std::int64_t match_place = 1;
  std::int64_t algo_type = 0;
  std::string attachment;
  std::optional<std::string> symbol;
  std::optional<std::string> local_currency;
  std::optional<LocalTime> settle_datetime;
  std::optional<std::string> ext_data;
  std::optional<std::string> comments;
  std::optional<std::string> create_by;
  std::optional<std::string> update_by;
  std::optional<LocalTime> update_time;
  std::optional<std::string> isin;
  std::optional<std::string> sedol;
  std::optional<std::string> parent_order_id;
  std::optional<std::string> counter_order_id;
  std::optional<std::string> counter_cl_order_id;
  std::optional<std::string> cl_order_id;
  std::optional<std::string> basket_id;

  static std::vector<std::string> keys();  // account_id, order_id, trade_id, trade_date
  Row to_row() const;
  // The upstream trade confirmation (type 2007) of this trade; nothing is sent. trade_time is
  // read in the host's local zone. Throws std::overflow_error naming the field when an integer
  // does not fit its 32-bit message field.
  biz::msg::TradeConfirm to_trade_confirm() const;
};

// One account's position in one instrument: one row of account_position.
struct AccountPosition {
  AccountPosition(std::string account_id, std::string instrument_id, std::string security_id,
                  std::string market, Date trade_date);

  std::string account_id;
  std::string instrument_id;
  std::string security_id;
  std::string market;
  Date trade_date;
  std::int64_t balance = 0;
  std::int64_t frozen = 0;
  std::int64_t sod = 0;
  std::int64_t available = 0;
  std::int64_t trans_in = 0;
  std::int64_t trans_out = 0;
  std::int64_t buy_in = 0;
  std::int64_t sell_out = 0;
  std::int64_t posi_side = 1;
  LocalTime update_time;  // now
  std::optional<std::string> symbol;

  static std::vector<std::string> keys();  // account_id, instrument_id, posi_side
  Row to_row() const;
};

// One account's funds in one currency: one row of account_asset.
struct AccountAsset {
  AccountAsset();

  std::string account_id;
  std::string currency_id = "CNY";
  Date trade_date;  // today
  double balance = 0.0;
  double frozen = 0.0;
  double available = 0.0;
  double sod = 0.0;
  double intraday = 0.0;
  double trans_in = 0.0;
  double trans_out = 0.0;
  double market_value = 0.0;
  double long_market_value = 0.0;
  double short_market_value = 0.0;
  LocalTime update_time;  // now

  static std::vector<std::string> keys();  // account_id, currency_id
  Row to_row() const;
};

// A message sequence number: one row of msg_sequence.
struct MsgSequence {
  MsgSequence(std::string key, Date trade_date) : key(std::move(key)), trade_date(trade_date) {}

  std::string key;
  Date trade_date;
  std::int64_t seq = 0;

  static std::vector<std::string> keys();  // key, trade_date
  Row to_row() const;
};

// The business-type text of an internal side: -1 "sell", 1 "buy", 0 "". Any other side throws
// std::invalid_argument "未定义如何从 IntraSide(<side>) 转换为 BusinessType".
class BusinessType : public std::string {
 public:
  explicit BusinessType(std::int64_t intra_side);
};

// The node's settings. scan_path and report_path are for adapters of file-based counters; the
// kit does not read them.
struct NodeSetting {
  NodeSetting(std::string node_name, std::int64_t node_type, std::string broker,
              std::string node_dealer_url, std::string scan_path, std::string report_path,
              std::string db_url = "sqlite:///lorvant.db");

  std::string node_name;
  std::int64_t node_type;
  std::string broker;
  std::string node_dealer_url;
  std::string scan_path;
  std::string report_path;
  std::string db_url;

  friend bool operator==(const NodeSetting&, const NodeSetting&) = default;
};

// NodeSetting(node_name='node1', node_type=2, broker='b', node_dealer_url='u', scan_path='',
// report_path='', db_url='sqlite:///lorvant.db')
std::string to_string(const NodeSetting& setting);
std::ostream& operator<<(std::ostream& os, const NodeSetting& setting);

}  // namespace vesmer::quex::node_sdk
