// The trading side: one order from a strategy to a simulated broker and back, in one process on
// loopback. A strategy built on BaseStrategy places the order through a stand-in strategy gateway
// and manager (desk.hpp) to a trading node whose broker is simulated (sim_broker.hpp) and whose
// store is a SQLite file under `dir`.
#include "order_path.hpp"

#include <cstdio>
#include <future>
#include <thread>
#include <vesmer.hpp>

#include "desk.hpp"
#include "sim_broker.hpp"

namespace fs = std::filesystem;
using namespace vesmer;

namespace {

// Also quoted as "30 seconds" in the error text at the throw.
constexpr auto kPathTimeout = std::chrono::seconds(30);

// Places one buy order at its first calc, then waits for its trade confirmation.
class DemoStrategy final : public quex_client::BaseStrategy {
 public:
  DemoStrategy(quex_client::Setting setting, const DeskBook& book, Timeline& timeline)
      : BaseStrategy(std::move(setting)), book_(book), timeline_(timeline) {}
  // The destructor runs during unwinding too, so the strategy is stopped even when run() leaves by
  // an exception.
  ~DemoStrategy() override { stop(); }

  // The first call places the order; every later call only checks how long the trade confirmation
  // has been pending.
  void calc() override {
    if (!placed_) {
      placed_ = true;
      placed_at_ = std::chrono::steady_clock::now();
      protos::client_msg::PlaceOrder order;
      order.set_msg_type(protos::client_msg::MsgType::place_order);
      order.set_cl_order_id("demo-1");
      order.set_instrument_id(book_.instrument_id);
      order.set_strategy_id(book_.strategy_id);
      order.set_strategy_name(book_.strategy_name);
      order.set_account_id(book_.account_id);
      order.set_investor_id("INV-1");
      order.set_side(1);  // buy
      order.set_order_price(1500.0);
      order.set_order_qty(100);
      timeline_.mark("placed", "strategy " + std::to_string(book_.strategy_id) + ": buy 100 " +
                                   book_.instrument_id + " @ 1500 (cl_order_id demo-1)");
      place_order(order);
    } else if (std::chrono::steady_clock::now() - placed_at_ > kPathTimeout) {
      throw StrategyError("no trade confirmation within 30 seconds");
    }
  }

  void on_order(protos::client_msg::OrderEvent& event) override {
    const auto& o = event.order();
    timeline_.mark("order event", "order " + o.order_id() + " status " +
                                      std::to_string(o.order_status()) + ", filled " +
                                      std::to_string(o.match_qty()) + " of " +
                                      std::to_string(o.order_qty()));
  }

  void on_order_reject(protos::client_msg::OrderReject& reject) override {
    timeline_.mark("rejected", reject.text());
    // stop() here and after the trade confirmation is what lets strategy.run() return in
    // run_order_path.
    stop();
  }

  void on_trade_confirm(protos::client_msg::TradeConfirm& trade) override {
    timeline_.mark("trade confirmed", "strategy " + std::to_string(trade.strategy_id()) +
                                          ": trade " + trade.trade_id() + ", " +
                                          std::to_string(trade.last_qty()) + " @ " +
                                          util::py_float(trade.last_px()));
    stop();
  }

 private:
  const DeskBook& book_;
  Timeline& timeline_;
  bool placed_ = false;  // calc's thread only
  std::chrono::steady_clock::time_point placed_at_;
};

// The node's trading day: today's date in the zone the program runs in.
Date today() {
  // Flooring the local time to whole days gives days since the epoch in the program's zone, which
  // Date is built from.
  return Date(date::floor<date::days>(system_clock().local_now()).time_since_epoch());
}

}  // namespace

bool run_order_path(const fs::path& dir) {
  Timeline timeline;
  const DeskBook book;
  Desk desk(book, timeline);
  // The desk runs first because the node logs in to manager_url() as soon as it starts.
  std::thread desk_thread([&] { desk.run(); });

  DayClock clock;
  std::promise<void> ready;
  std::exception_ptr node_error;
  const std::string db_url = "sqlite:///" + (dir / "node.db").string();
  // SimBroker signals ready through the promise; on failure the error is kept and set_value is
  // tried so the wait below returns at once. future_error means ready was already set before the
  // failure.
  std::thread node_thread([&] {
    try {
      SimBroker node(
          today(), quex_node::NodeSetting("sim-node", 2, "SIM", desk.manager_url(), "", "", db_url),
          clock, timeline, ready);
      node.run();
    } catch (...) {
      node_error = std::current_exception();
      try {
        ready.set_value();
      } catch (const std::future_error&) {
      }
    }
  });

  // Both conditions are needed: the node may report ready and then fail, or fail before becoming
  // ready.
  bool ok = ready.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
            !node_error;
  if (ok) {
    // The strategy starts only after the node is ready, so its order reaches a logged-in node.
    DemoStrategy strategy(
        quex_client::Setting("demo", "demo-password", book.strategy_id, 200, desk.quote_url(),
                             desk.event_url(), desk.client_url()),
        book, timeline);
    try {
      strategy.run();
    } catch (const std::exception& e) {
      std::printf("  strategy: %s\n", e.what());
      ok = false;
    }
  } else {
    std::printf("  the node did not become ready\n");
  }

  // Shutdown order: end_day lets the node's run return and the node thread is joined before the
  // desk stops, so the desk keeps serving the node until the node is finished.
  clock.end_day();
  node_thread.join();
  desk.stop();
  desk_thread.join();
  // Both errors are read only after their threads are joined, so they cannot change while being
  // read.
  for (const auto& error : {node_error, desk.error()}) {
    if (!error) continue;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::printf("  error: %s\n", e.what());
    }
    ok = false;
  }
  timeline.print();
  // Success also needs the "trade confirmed" mark, which only on_trade_confirm writes.
  return ok && timeline.has("trade confirmed");
}
