// A trading node whose broker counter is simulated in memory: every parent order the node has
// stored is sent to the "counter" at the end of a sync cycle and filled there at once, whole, at
// its limit price; the next cycle's counter reads report the fill and the trade. The node's own
// store is a real SQLite file. Not part of the library: a real adapter talks to a broker.
#pragma once

#include <atomic>
#include <future>
#include <set>
#include <vesmer.hpp>

#include "timeline.hpp"

// The system clock until the trading day is declared over, then one day later: the node's run
// returns at its day change.
class DayClock final : public vesmer::Clock {
 public:
  vesmer::SysTime now() const override {
    const auto t = vesmer::Clock::now();
    return ended_ ? t + std::chrono::hours(24) : t;
  }
  void end_day() { ended_ = true; }

 private:
  std::atomic<bool> ended_{false};
};

class SimBroker final : public vesmer::quex_node::Node {
 public:
  SimBroker(vesmer::Date trade_date, vesmer::quex_node::NodeSetting setting, const DayClock& clock,
            Timeline& timeline, std::promise<void>& ready);

  // The counter code the simulated broker gives a wholly filled order.
  static constexpr std::int64_t kFilled = 3;

  void on_ready() override;
  void send_order_confirm(const std::vector<std::string>& order_ids) override;
  void place_order() override;

  std::vector<vesmer::quex_node::AccountPosition> read_account_position() override;
  std::vector<vesmer::quex_node::AccountAsset> read_account_asset() override;
  std::vector<vesmer::quex_node::IntraTradingRecord> read_trade_record() override;
  std::vector<vesmer::quex_node::IntraOrder> read_orders() override;
  std::vector<vesmer::quex_node::IntraOrder> read_sub_orders() override;

 private:
  Timeline& timeline_;
  std::promise<void>& ready_;
  std::set<std::string> sent_;  // parent orders the counter has taken
  std::vector<vesmer::quex_node::IntraOrder> order_reports_;
  std::vector<vesmer::quex_node::IntraTradingRecord> trade_reports_;
  std::vector<vesmer::quex_node::AccountPosition> positions_;
  int counter_seq_ = 0;
};
