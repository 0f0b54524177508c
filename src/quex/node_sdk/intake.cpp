// Node: the day's parent orders; intake of the manager's PlaceOrder messages; rejections.
#include "quex/node_sdk/algo_params.hpp"
#include "quex/node_sdk/order_zone.hpp"
#include "quex/node_sdk/proto_text.hpp"
#include "quex/node_sdk/values.hpp"
#include "vesmer/quex/node_sdk/node.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using utils::logger::logger;

}  // namespace

Table Node::get_orders(Filters filters, const OrderBy& order_by) {
  std::erase_if(filters, [](const auto& f) { return f.first == "trade_date"; });
  filters.emplace_back("trade_date", trade_date);
  Rows rows = db.select("intra_order", filters, order_by);
  if (rows.empty()) return Table();
  // Stored order times are wall-clock times of the order zone; the table says so.
  for (Row& row : rows) {
    Value* t = row.find("order_time");
    if (t == nullptr) continue;
    if (const auto* dt = t->get_if<DateTime>(); dt != nullptr && !dt->has_zone()) {
      *t = DateTime(internal::order_instant(dt->local()), kOrderZone);
    }
  }
  return Table::from_rows(rows);
}

void Node::reject_order(const std::string& order_id, const std::string& msg) {
  const std::int64_t matched =
      db.update("intra_order", Row{{"order_id", order_id}, {"order_msg", msg}}, {"order_id"});
  if (matched < 1) return;
  send_order_reject(order_id);
  send_order_event(order_id);
}

Row Node::pb_order_to_record(const node_msg::PlaceOrder& order) {
  const LocalTime id_time = internal::order_local(clock().now());
  std::string security_type;
  double contract_unit = 1.0;
  std::string symbol;
  if (const auto it = instruments.find(order.instrument_id()); it != instruments.end()) {
    security_type = it->second.security_type();
    contract_unit = it->second.contract_unit();
    symbol = it->second.symbol();
  }
  ++order_seq;
  const std::string order_id =
      date::format("%Y%m%d%H%M%S", date::floor<std::chrono::seconds>(id_time)) + "-" +
      std::to_string(order_seq) + "-" + std::to_string(order.strategy_id());
  const LocalTime order_time = internal::order_local(clock().now());
  const auto strategy = strategy_info.find(order.strategy_id());
  if (strategy == strategy_info.end()) {
    throw std::out_of_range("strategy " + std::to_string(order.strategy_id()) +
                            " is not in the strategy cache");
  }
  const std::string business_type = order.business_type().empty()
                                        ? std::string(BusinessType(order.side()))
                                        : order.business_type();
  return Row{
      {"order_id", order_id},
      {"order_time", order_time},
      {"basket_id", order.basket_id()},
      {"appl_id", "010"},
      {"cl_order_id", order.cl_order_id()},
      {"trade_date", trade_date},
      {"account_id", order.account_id()},
      {"strategy_name", order.strategy_name()},
      {"investor_id", order.investor_id()},
      {"instrument_id", order.instrument_id()},
      {"security_type", security_type},
      {"symbol", symbol},
      {"counter_id", strategy->second.counter_id()},
      {"security_id", order.security_id()},
      {"market", order.market()},
      {"contract_unit", contract_unit},
      {"side", order.side()},
      {"position_effect", order.position_effect()},
      {"order_price", order.order_price()},
      {"order_qty", static_cast<std::int64_t>(order.order_qty())},
      {"user_id", order.user_id()},
      {"strategy_id", order.strategy_id()},
      {"business_type", business_type},
      {"order_amt", order.order_price() * static_cast<double>(order.order_qty()) * contract_unit},
      {"algo_type", order.algo_type()},
      {"algo_params", internal::algo_params_json(order.algo_params())},
      {"is_pass", 1}};
}

std::vector<node_msg::PlaceOrder> Node::adjust_order(const node_msg::PlaceOrder& order) {
  return {order};
}

void Node::load_order(const std::vector<node_msg::PlaceOrder>& orders) {
  if (orders.empty()) return;
  std::vector<node_msg::PlaceOrder> adjusted;
  for (const auto& order : orders) {
    for (auto& a : adjust_order(order)) adjusted.push_back(std::move(a));
  }
  // An order that cannot be converted is refused on its own; the rest of the batch goes on.
  Rows records;
  std::vector<std::string> order_ids;
  std::vector<const node_msg::PlaceOrder*> converted;
  for (const auto& order : adjusted) {
    Row record;
    try {
      record = pb_order_to_record(order);
    } catch (const std::exception& e) {
      logger.info("reject order that cannot be taken in: " + std::string(e.what()) + ": " +
                  internal::proto_text(order));
      send_place_order_reject(order, e.what());
      continue;
    }
    order_ids.push_back(std::get<std::string>(record.at("order_id").storage()));
    records.push_back(std::move(record));
    converted.push_back(&order);
  }
  if (records.empty()) return;

  const double start = internal::seconds_of(clock().now());
  // One transaction, plain INSERT: an order id already stored or a missing value fails the whole
  // batch, which is then refused order by order instead of being confirmed without a row.
  try {
    db.transaction([&](Database& tx) { tx.insert_many("intra_order", records); });
  } catch (const std::exception& e) {
    for (const auto* order : converted) send_place_order_reject(*order, e.what());
    throw;
  }
  send_order_confirm(order_ids);
  send_order_event(order_ids);
  const double elapsed = internal::seconds_of(clock().now()) - start;
  logger.info("load_order " + std::to_string(records.size()) + ", send event cost " +
              util::py_float(elapsed) + "s");
}

}  // namespace vesmer::quex::node_sdk
