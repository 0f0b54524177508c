// Node::update_unmatched_trade: trades stored without a strategy are tied, through their counter
// order id, to the sub-order that produced them and its parent order, and confirmed upstream.
#include "quex/node_sdk/values.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/quex/node_sdk/node.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using utils::logger::logger;

// The ten fields a trade takes from its parent order, in order.
const std::vector<std::string> kStrategyFields = {
    "strategy_id", "strategy_name", "order_id",  "user_id",    "order_source",
    "order_type",  "contract_unit", "algo_type", "attachment", "basket_id"};

std::string text(const Row& r, std::string_view c) { return internal::text_or_empty(r, c); }

// Keeps an absent column apart from empty text: nullopt for a missing or null cell, otherwise the
// same text that text() gives.
std::optional<std::string> opt_text(const Row& r, std::string_view c) {
  const Value* v = r.find(c);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return internal::text_or_empty(r, c);
}

// Accepts a DateTime, taken as its local wall-clock time, or a string that parse_local reads. Any
// other value, null included, throws invalid_argument. Only ConstraintError is caught below, so
// this ends the whole pass.
LocalTime time_of(const Row& r, std::string_view c) {
  const Value& v = r.at(c);
  if (const auto* t = v.get_if<DateTime>()) return t->local();
  if (const auto* s = v.get_if<std::string>()) {
    if (auto t = parse_local(*s)) return *t;
  }
  throw std::invalid_argument("column " + std::string(c) + " holds no date-time: " + repr(v));
}

// Same rule as time_of, for dates: a Date as is, a string through parse_date, otherwise
// invalid_argument.
Date date_of(const Row& r, std::string_view c) {
  const Value& v = r.at(c);
  if (const auto* d = v.get_if<Date>()) return *d;
  if (const auto* s = v.get_if<std::string>()) {
    if (auto d = parse_date(*s)) return *d;
  }
  throw std::invalid_argument("column " + std::string(c) + " holds no date: " + repr(v));
}

}  // namespace

// Trades stored with strategy_id 0 are the unlinked ones. One query finds the parent orders of the
// sub-orders carrying their counter order ids. Each matching trade then gets the parent's ten
// strategy fields, and a TradeConfirm is sent for it.
void Node::update_unmatched_trade() {
  const Rows trades = db.select("intra_tradingrecord", {{"strategy_id", 0}});
  if (trades.empty()) return;

  // Lookup: the parent order of every sub-order with one of the trades' counter order ids.
  Row params;
  std::string in_list;
  for (const Row& t : trades) {
    const Value* id = t.find("counter_order_id");
    if (id == nullptr || id->is_null()) continue;
    // Placeholders are numbered by bound values only: trades with ids A, null, B give :c0 and :c1.
    const std::string name = "c" + std::to_string(params.size());
    if (!in_list.empty()) in_list += ", ";
    in_list += ":" + name;
    params.set(name, *id);
  }
  // No trade carries a counter order id, so there is nothing to look up.
  if (params.empty()) return;
  // With the LEFT JOIN, a sub-order whose parent order is missing still yields a row, with null
  // parent columns. o.cl_order_id comes back as order_id, so a linked trade's order_id becomes the
  // parent's client order id.
  const Rows lookup =
      db.query(
            "SELECT o.strategy_id AS strategy_id, o.strategy_name AS strategy_name, "
            "o.cl_order_id AS order_id, o.user_id AS user_id, o.order_source AS order_source, "
            "o.order_type AS order_type, o.contract_unit AS contract_unit, "
            "o.algo_type AS algo_type, o.attachment AS attachment, "
            "s.counter_order_id AS counter_order_id, o.basket_id AS basket_id "
            "FROM intra_sub_order s LEFT JOIN intra_order o ON s.parent_order_id = o.order_id "
            "WHERE s.counter_order_id IN (" +
                in_list + ")",
            "records", params)
          .records();
  if (lookup.empty()) return;

  for (const Row& trade : trades) {
    const Value* counter_id = trade.find("counter_order_id");
    if (counter_id == nullptr || counter_id->is_null()) continue;
    // Every lookup row is checked for each trade. A trade whose counter order id matches several
    // sub-orders is updated and confirmed once per match.
    for (const Row& parent : lookup) {
      if (!(parent.at("counter_order_id") == *counter_id)) continue;
      const Value& strategy_id = parent.at("strategy_id");
      // No parent, or a parent without a strategy: the trade keeps strategy_id 0 and is tried
      // again on the next call.
      if (strategy_id.is_null() || internal::int_or_zero(parent, "strategy_id") == 0) continue;

      // The stored trade's own values, and the parent's in the ten strategy fields.
      Row row = trade;
      for (const auto& f : kStrategyFields) row.set(f, parent.at(f));
      // A null attachment becomes empty text, so the update and the confirmation carry text.
      if (row.at("attachment").is_null()) row.set("attachment", "");

      IntraTradingRecord rec(text(row, "account_id"), node_name, node_type);
      rec.order_id = text(row, "order_id");
      rec.trade_id = text(row, "trade_id");
      rec.investor_id = text(row, "investor_id");
      rec.instrument_id = text(row, "instrument_id");
      rec.symbol = opt_text(row, "symbol");
      rec.security_id = text(row, "security_id");
      rec.market = text(row, "market");
      rec.side = internal::int_or_zero(row, "side");
      rec.position_effect = internal::int_or_zero(row, "position_effect");
      rec.trade_amt = internal::double_or_zero(row, "trade_amt");
      rec.price = internal::double_or_zero(row, "price");
      rec.trade_qty = internal::int_or_zero(row, "trade_qty");
      rec.trade_date = date_of(row, "trade_date");
      rec.trade_time = time_of(row, "trade_time");
      rec.strategy_id = internal::int_or_zero(row, "strategy_id");
      rec.strategy_name = text(row, "strategy_name");
      rec.user_id = text(row, "user_id");
      rec.business_type = text(row, "business_type");
      rec.order_source = text(row, "order_source");
      rec.order_type = internal::int_or_zero(row, "order_type");
      rec.contract_unit = internal::double_or_zero(row, "contract_unit");
      rec.algo_type = internal::int_or_zero(row, "algo_type");
      rec.attachment = text(row, "attachment");
      rec.counter_order_id = opt_text(row, "counter_order_id");
      rec.cl_order_id = opt_text(row, "cl_order_id");
      rec.basket_id = opt_text(row, "basket_id");
      rec.broker = broker;
      const node_msg::TradeConfirm confirm = rec.to_trade_confirm();

      Row update;
      // Keyed by counter_order_id alone, so every stored trade with that counter order id gets
      // these values, not only this one.
      for (const auto& f : kStrategyFields) update.set(f, row.at(f));
      update.set("counter_order_id", *counter_id);
      logger.info("update_unmatched_trade " + internal::row_text(update));

      // The link and its confirmation go together: a send that fails rolls the link back, so
      // the next cycle tries again.
      try {
        db.transaction([&](Database& tx) {
          tx.update("intra_tradingrecord", update, {"counter_order_id"});
          send_message(confirm);
        });
      } catch (const ConstraintError& e) {
        logger.info("skip trade link that breaks a key: account_id=" + text(row, "account_id") +
                    ", trade_id=" + text(row, "trade_id") +
                    ", counter_order_id=" + to_string(*counter_id) +
                    ", order_id=" + text(row, "order_id") + ": " + e.what());
      }
    }
  }
}

}  // namespace vesmer::quex::node_sdk
