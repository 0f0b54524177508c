// The library at work in one process, on loopback, with nothing to set up:
//
// 1. A strategy built on BaseStrategy places one order through a stand-in strategy gateway and
//    manager (desk.hpp) to a trading node whose broker is simulated (sim_broker.hpp) and whose
//    store is a SQLite file. The order's path is printed with the time of each step: placed,
//    forwarded, stored, confirmed, filled, order events, trade confirmed.
// 2. A factor cross-section is written through a data cache in cache-only mode and read back.
//
// Everything is written under a fresh temporary directory, removed at the end.
//   quickstart            (exit status 0 when both parts ran to their end)
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>
#include <vesmer.hpp>
#include <vesmer/datacache.hpp>

#include "desk.hpp"
#include "sim_broker.hpp"

namespace fs = std::filesystem;
using namespace vesmer;

namespace {

constexpr auto kPathTimeout = std::chrono::seconds(30);

// Places one buy order at its first calc, then waits for its trade confirmation.
class DemoStrategy final : public quex_client::BaseStrategy {
 public:
  DemoStrategy(quex_client::Setting setting, const DeskBook& book, Timeline& timeline)
      : BaseStrategy(std::move(setting)), book_(book), timeline_(timeline) {}
  ~DemoStrategy() override { stop(); }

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

Date today() {
  return Date(date::floor<date::days>(system_clock().local_now()).time_since_epoch());
}

bool order_path(const fs::path& dir) {
  std::printf("== One order from a strategy to a simulated broker and back\n");
  Timeline timeline;
  const DeskBook book;
  Desk desk(book, timeline);
  std::thread desk_thread([&] { desk.run(); });

  DayClock clock;
  std::promise<void> ready;
  std::exception_ptr node_error;
  const std::string db_url = "sqlite:///" + (dir / "node.db").string();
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

  bool ok = ready.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
            !node_error;
  if (ok) {
    DemoStrategy strategy(
        quex_client::Setting("demo", "demo-password", book.strategy_id, 200, desk.quote_url(),
                             desk.event_url(), desk.client_url()),
        book, timeline);
    try {
      strategy.run();
    } catch (const std::exception& e) {
      std::printf("strategy: %s\n", e.what());
      ok = false;
    }
  } else {
    std::printf("the node did not become ready\n");
  }

  clock.end_day();
  node_thread.join();
  desk.stop();
  desk_thread.join();
  for (const auto& error : {node_error, desk.error()}) {
    if (!error) continue;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::printf("error: %s\n", e.what());
    }
    ok = false;
  }
  std::printf("\n");
  timeline.print();
  ok = ok && timeline.has("trade confirmed");
  std::printf("\n%s\n\n", ok ? "order path complete" : "order path INCOMPLETE");
  return ok;
}

bool factor_cache(const fs::path& dir) {
  std::printf("== A factor cross-section through the data cache (cache-only)\n");
  // The facade opens nothing without sections; cache-only reads never ask it for data.
  Vesmer facade(std::make_shared<Setting>());
  FacadeMatrixSource<Vesmer> source(facade);
  FactorDataCache cache(source, (dir / "factors").string(), "factors", /*update_cache=*/true,
                        /*cache_only=*/true);

  const DateTime bar(make_local(2025, 2, 27, 15, 0, 0));
  const std::vector<std::string> ids = {"600519.XSHG", "000001.XSHE", "300059.XSHE"};
  const std::vector<std::string> factors = {"momentum_20d", "value_ep"};
  const BarDataMatrix cross_section(0, bar, bar, ids, factors,
                                    Float64Matrix(3, 2, {0.12, 0.031, -0.05, 0.087, 0.33, 0.012}));
  const std::string file = cache.get_cache_filepath(bar);
  cache.update_datacache(file, DataCache::f64_to_f32(cross_section.to_df()),
                         {UpdateLevel::DF, UpdateLevel::META});
  std::printf("wrote %s\n", fs::path(file).filename().c_str());

  const Table back = cache.read_factor_from_cache(bar, factors, ids);
  std::printf("%s\n", back.to_string().c_str());
  const BarDataMatrix read = BarDataMatrix::from_df(ids, factors, bar, back);
  bool ok = read.data_matrix.rows == 3 && read.data_matrix.cols == 2;
  for (std::size_t i = 0; ok && i < 3; ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      // Stored as float32: equal to the float32 of what was written.
      ok = ok && read.data_matrix.at(i, j) ==
                     static_cast<double>(static_cast<float>(cross_section.data_matrix.at(i, j)));
    }
  }
  std::printf("%s\n", ok ? "read back what was written" : "read back DIFFERS");
  return ok;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "vesmer-quickstart-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  bool ok = false;
  try {
    ok = order_path(dir);
    ok = factor_cache(dir) && ok;
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    ok = false;
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
