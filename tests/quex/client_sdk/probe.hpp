// A strategy that records every hook call (name, message, thread) for the tests to inspect,
// and lets a test run code inside a hook on the I/O thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway.hpp"

namespace vesmer::quex::client_sdk::testing {

// One entry per recorded hook, kept in call order. `thread` lets a test check that hooks ran on
// the thread that ran on_start, and `message` tells apart which response type reached a hook.
struct HookCall {
  std::string hook;
  std::string message;  // the full type name, "" for on_start
  std::thread::id thread;
};

class Probe : public BaseStrategy {
 public:
  using BaseStrategy::BaseStrategy;
  // Calls stop() before the members go away, so a run still going on another thread is asked to
  // end while the call log and the inside_* callbacks it may touch still exist.
  ~Probe() override { stop(); }

  // Returns a copy taken under the lock, so the test thread can walk the result while the I/O
  // thread keeps appending to calls_.
  std::vector<HookCall> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // Each call takes a fresh snapshot through calls(), so two calls made while hooks still arrive
  // may differ in length.
  std::vector<std::string> hooks() const {
    std::vector<std::string> out;
    for (const HookCall& c : calls()) out.push_back(c.hook);
    return out;
  }
  bool called(const std::string& hook) const {
    for (const HookCall& c : calls()) {
      if (c.hook == hook) return true;
    }
    return false;
  }
  // The I/O thread: the one that called on_start; no thread's id before that call.
  std::thread::id io_thread() const {
    // The first on_start entry wins; a default-constructed id compares unequal to every running
    // thread's id, so tests can tell "not started yet" apart.
    for (const HookCall& c : calls()) {
      if (c.hook == "on_start") return c.thread;
    }
    return {};
  }

  // Runs inside every recorded hook, on the I/O thread, after the call is recorded.
  std::function<void(const std::string& hook)> inside_hook;
  // inside_start runs after on_start has been recorded. inside_calc is the whole of what calc
  // does, because calc is never recorded and never appears in hooks().
  std::function<void()> inside_start;
  std::function<void()> inside_calc;

  // The null message records "" as the type name and keeps inside_hook from running for on_start.
  void on_start() override {
    record("on_start", nullptr);
    if (inside_start) inside_start();
  }
  void calc() override {
    if (inside_calc) inside_calc();
  }
  // Each message hook passes its message to the reference overload of record, which forwards its
  // address, so `message` holds GetTypeName(), the full protobuf type name.
  void on_order(pb_client::OrderEvent& m) override { record("on_order", m); }
  void on_strategy_stat(pb_client::StrategyStatEvent& m) override { record("on_strategy_stat", m); }
  void on_qry_strategy_stat_rsp(pb_client::QryStrategyStatRsp& m) override {
    record("on_qry_strategy_stat_rsp", m);
  }
  void on_qry_instrument_rsp(pb_client::QryInstrumentRsp& m) override {
    record("on_qry_instrument_rsp", m);
  }
  void on_qry_strategy_info_rsp(pb_client::QryStrategyInfoRsp& m) override {
    record("on_qry_strategy_info_rsp", m);
  }
  void on_qry_trade_rsp(pb_client::QryTradesRsp& m) override { record("on_qry_trade_rsp", m); }
  void on_qry_order_rsp(pb_client::QryOrdersRsp& m) override { record("on_qry_order_rsp", m); }
  void on_qry_strategy_posi_rsp(pb_client::QryStrategyPositionRsp& m) override {
    record("on_qry_strategy_posi_rsp", m);
  }
  void on_qry_book_stat_rsp(pb_client::QryBookStatRsp& m) override {
    record("on_qry_book_stat_rsp", m);
  }
  void on_qry_signal_kline_rsp(pb_client::QrySignalKlineRsp& m) override {
    record("on_qry_signal_kline_rsp", m);
  }
  void on_qry_quote_rsp(pb_client::QryQuoteRsp& m) override { record("on_qry_quote_rsp", m); }
  void on_qry_broker_posi_rsp(pb_client::QryBrokerPosiRsp& m) override {
    record("on_qry_broker_posi_rsp", m);
  }
  void on_qry_broker_fund_rsp(pb_client::QryBrokerFundRsp& m) override {
    record("on_qry_broker_fund_rsp", m);
  }
  void on_qry_basket_order_rsp(pb_client::QryBasketOrderRsp& m) override {
    record("on_qry_basket_order_rsp", m);
  }
  void on_qry_basket_order_stat_rsp(pb_client::QryBasketOrderStatRsp& m) override {
    record("on_qry_basket_order_stat_rsp", m);
  }
  void on_basket_order_event(pb_client::BasketOrderEvent& m) override {
    record("on_basket_order_event", m);
  }
  void on_snapshot(pb_client::MDSnapshot& m) override { record("on_snapshot", m); }
  void on_strategy_control_rsp(pb_client::StrategyControlRsp& m) override {
    record("on_strategy_control_rsp", m);
  }
  void on_place_batch_order_rsp(pb_client::PlaceBatchOrderRsp& m) override {
    record("on_place_batch_order_rsp", m);
  }
  void on_book_trade_rsp(pb_client::BookTradeRsp& m) override { record("on_book_trade_rsp", m); }
  void on_trade_confirm(pb_client::TradeConfirm& m) override { record("on_trade_confirm", m); }
  void on_order_reject(pb_client::OrderReject& m) override { record("on_order_reject", m); }
  void on_cancel_confirm(pb_client::CancelConfirm& m) override { record("on_cancel_confirm", m); }
  void on_cancel_pending_confirm(pb_client::CancelPendingConfirm& m) override {
    record("on_cancel_pending_confirm", m);
  }
  void on_cancel_reject(pb_client::CancelReject& m) override { record("on_cancel_reject", m); }
  void on_qry_sbl_list_rsp(pb_client::QrySblListRsp& m) override {
    record("on_qry_sbl_list_rsp", m);
  }
  void on_qry_lock_record_rsp(pb_client::QryLockRecordRsp& m) override {
    record("on_qry_lock_record_rsp", m);
  }
  void on_lock_sbl_rsp(pb_client::LockSblRsp& m) override { record("on_lock_sbl_rsp", m); }
  void on_qry_lock_position_rsp(pb_client::QryLockPositionRsp& m) override {
    record("on_qry_lock_position_rsp", m);
  }
  void on_update_strategy_params_rsp(pb_client::UpdateStrategyParamsRsp& m) override {
    record("on_update_strategy_params_rsp", m);
  }

 private:
  // The lock is released before inside_hook runs. std::mutex is not recursive, so a callback that
  // calls calls() or hooks() would deadlock if record still held it.
  void record(const std::string& hook, const google::protobuf::Message* m) {
    {
      const std::lock_guard lock(mutex_);
      calls_.push_back({hook, m ? m->GetTypeName() : "", std::this_thread::get_id()});
    }
    // Only message hooks reach inside_hook; on_start passes nullptr and is skipped here.
    if (inside_hook && m != nullptr) inside_hook(hook);
  }
  void record(const std::string& hook, const google::protobuf::Message& m) { record(hook, &m); }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<HookCall> calls_;
};

}  // namespace vesmer::quex::client_sdk::testing
