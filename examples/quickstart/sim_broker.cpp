/*
 * Simulates a broker counter in memory for a trading node. place_order fills each stored order it
 * has not yet taken, at once and whole at its price, and queues an order report, a trade record
 * and a position for it; the read_* overrides hand these back to the node. Order and trade queues
 * empty as they are read, so each fill is reported once, while positions are kept and returned
 * every time.
 */
#include "sim_broker.hpp"

#include <thread>
#include <utility>

using namespace vesmer;
using namespace vesmer::quex_node;

namespace {

// Empty string for a missing or null column; a string value as it is, and any other value through
// to_string.
std::string text(const Row& row, std::string_view column) {
  const Value* v = row.find(column);
  if (v == nullptr || v->is_null()) return {};
  if (const auto* s = v->get_if<std::string>()) return *s;
  return to_string(*v);
}

std::int64_t integer(const Row& row, std::string_view column) {
  const Value* v = row.find(column);
  if (v == nullptr) return 0;
  if (const auto* i = v->get_if<std::int64_t>()) return *i;
  return 0;
}

// An int64 price such as 10 comes back as 10.0; a missing column or any other kind of value gives
// 0.0.
double real(const Row& row, std::string_view column) {
  const Value* v = row.find(column);
  if (v == nullptr) return 0.0;
  if (const auto* d = v->get_if<double>()) return *d;
  if (const auto* i = v->get_if<std::int64_t>()) return static_cast<double>(*i);
  return 0.0;
}

}  // namespace

SimBroker::SimBroker(Date trade_date, NodeSetting setting, const DayClock& clock,
                     Timeline& timeline, std::promise<void>& ready)
    // The stand-in manager answers at once, so the node's start-up pause is kept short.
    : Node(trade_date, std::move(setting), clock,
           [](Micros) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }),
      timeline_(timeline),
      ready_(ready) {}

void SimBroker::on_ready() { ready_.set_value(); }

void SimBroker::send_order_confirm(const std::vector<std::string>& order_ids) {
  // Called right after the orders' rows are committed to the node's SQLite file.
  const Table stored = get_orders();
  // stored counts every row get_orders returns, so a second confirm of one order can read "1
  // order(s) ... (2 today)".
  timeline_.mark("stored", "node " + node_name + ": " + std::to_string(order_ids.size()) +
                               " order(s) in intra_order of " + setting.db_url + " (" +
                               std::to_string(stored.num_rows()) + " today)");
  Node::send_order_confirm(order_ids);
}

void SimBroker::place_order() {
  if (get_orders().empty()) return;
  for (const Row& row : get_orders().to_rows()) {
    const std::string order_id = text(row, "order_id");
    // get_orders returns every stored order on each call, and sent_ keeps an order from being
    // filled twice.
    if (sent_.contains(order_id)) continue;
    sent_.insert(order_id);
    // Pre-increment numbers the counter ids from 1: SIM-1, SIM-2, and so on.
    const std::string counter_id = "SIM-" + std::to_string(++counter_seq_);
    const std::int64_t qty = integer(row, "order_qty");
    const double price = real(row, "order_price");
    const LocalTime now = local_now();

    IntraOrder report(order_id, now, trade_date, text(row, "account_id"),
                      text(row, "strategy_name"), text(row, "investor_id"));
    report.counter_order_id = counter_id;
    report.order_status = kFilled;
    report.trade_qty = qty;
    report.trade_amt = static_cast<double>(qty) * price;
    report.last_trade_price = price;
    order_reports_.push_back(report);

    IntraTradingRecord trade(text(row, "account_id"), node_name, node_type);
    trade.order_id = order_id;
    trade.trade_id = counter_id + "-T1";
    trade.instrument_id = text(row, "instrument_id");
    trade.market = text(row, "market");
    trade.security_id = text(row, "security_id");
    trade.side = integer(row, "side");
    trade.trade_qty = qty;
    trade.price = price;
    trade.trade_amt = static_cast<double>(qty) * price;
    trade.strategy_id = integer(row, "strategy_id");
    trade.strategy_name = text(row, "strategy_name");
    trade.user_id = text(row, "user_id");
    trade.business_type = text(row, "business_type");
    trade.investor_id = text(row, "investor_id");
    trade.counter_order_id = counter_id;
    trade.cl_order_id = text(row, "cl_order_id");
    trade.broker = broker;
    trade_reports_.push_back(trade);

    AccountPosition position(text(row, "account_id"), trade.instrument_id, trade.security_id,
                             trade.market, trade_date);
    // Each order pushes its own position holding only its quantity, so two buys of one instrument
    // give two entries, not one summed entry.
    position.balance = position.available = position.buy_in = qty;
    positions_.push_back(position);

    timeline_.mark("filled", "simulated broker: " + std::to_string(qty) + " @ " +
                                 util::py_float(price) + " as " + counter_id);
  }
}

// A copy; positions_ is never cleared, so every read lists all fills so far.
std::vector<AccountPosition> SimBroker::read_account_position() { return positions_; }

// A fixed cash line, the same on every call whatever has been filled.
std::vector<AccountAsset> SimBroker::read_account_asset() {
  AccountAsset cash;
  cash.account_id = "SIM-ACC";
  cash.balance = cash.available = 1'000'000.0;
  return {cash};
}

// std::exchange hands over the queued trades and leaves the queue empty, so the next read reports
// only new ones.
std::vector<IntraTradingRecord> SimBroker::read_trade_record() {
  return std::exchange(trade_reports_, {});
}

std::vector<IntraOrder> SimBroker::read_orders() { return std::exchange(order_reports_, {}); }

std::vector<IntraOrder> SimBroker::read_sub_orders() { return {}; }
