// BaseStrategy: the class a trading strategy derives from to talk to the strategy gateway over
// three ZeroMQ DEALER connections (quote, event, client).
//
// Threads. `run` starts the strategy's I/O thread and then calls `calc` on the caller's thread
// every `interval` milliseconds. The I/O thread alone owns the sockets: it connects, logs in,
// calls `on_start` and every reply and event hook, sends queued requests, heartbeats and Pong
// answers. Request builders may be called from any thread, before or after `run`; they only
// encode a frame and put it on the request queue, which never waits. Hooks and `calc` run at the
// same time; the kit takes no lock around them, so a strategy guards its own shared state.
//
// Lifetime. Building a strategy opens nothing. `run` is called at most once. The destructor
// stops the I/O thread and joins it, then closes the sockets without lingering. A derived class
// whose hooks use its own members calls `stop()` first thing in its destructor, so that no hook
// runs on a half-destroyed object.
//
// Fork. A forked child cannot use a strategy its parent runs, but may destroy its copy: `stop()`
// and the destructor, called in a process other than the one that ran the strategy, join nothing,
// send nothing and leave the context and sockets to the parent (only the child's own copy of the
// queue's descriptor is closed). The parent's strategy goes on.
//
// Example:
//   class Mine : public client_sdk::BaseStrategy {
//    public:
//     using BaseStrategy::BaseStrategy;
//     ~Mine() override { stop(); }
//     void on_start() override { subscribe("600519.XSHG", client_sdk::QuoteType::MD_SNAPSHOT); }
//     void on_snapshot(client_msg::MDSnapshot& s) override { ... }
//     void calc() override { qry_order_req(); }
//   };
//   Mine(setting).run();
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vesmer/quex/client_sdk/request_queue.hpp"
#include "vesmer/quex/client_sdk/types.hpp"
#include "vesmer/util/time.hpp"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace vesmer::quex::client_sdk {

// Reports a frame that did not decode: an unregistered type number once per distinct error text
// per process at WARNING "忽略未注册的 QUEX 消息: {}", any other failure every time at ERROR
// "QUEX 消息解析失败: {}". Any thread.
void _log_unparsed(const std::exception& exc);

class BaseStrategy {
 public:
  // `clock` is where the kit reads the time (heartbeat, ready time-out, calc cadence, request
  // stamps); it must outlive the strategy.
  explicit BaseStrategy(Setting setting, const Clock& clock = system_clock());
  virtual ~BaseStrategy();
  BaseStrategy(const BaseStrategy&) = delete;
  BaseStrategy& operator=(const BaseStrategy&) = delete;

  const Setting& setting() const noexcept { return setting_; }
  virtual std::int32_t strategy_id() const { return setting_.strategy_id; }
  // A copy of the quote subscriptions requested so far. Any thread.
  virtual std::set<Topic> subscribed_topic() const;

  // Every request builder, the caller-built requests included, throws std::invalid_argument
  // "<field> is not valid UTF-8 text" (e.g. "instrument_id", "orders[1].comments") for a text
  // the gateway could not parse, before anything is queued.
  //
  // Subscription builders: queue a SubscribeReq for the quote socket, then record (subscribe) or
  // forget (unsubscribe) the pair. unsubscribe of a pair never subscribed throws
  // std::out_of_range after its request was queued.
  virtual void subscribe(const std::string& instrument_id, QuoteType quote_type);
  virtual void unsubscribe(const std::string& instrument_id, QuoteType quote_type);

  // Hooks. The base bodies do nothing. Reply and event hooks run on the I/O thread; the message
  // is the kit's and lives for the call (a hook may take its contents, e.g. with Swap). A hook
  // that throws ends the I/O thread, and `run` then raises that error.
  virtual void on_init() {}
  virtual void on_start() {}
  virtual void on_stop() {}
  virtual void on_order(pb_client::OrderEvent& /*event*/) {}
  virtual void on_strategy_stat(pb_client::StrategyStatEvent& /*event*/) {}

  // Query builders: each queues one request and returns the request id put into it (a fresh
  // time-based UUID text), which the answer's hook sees again. Defaults of the optional
  // arguments are not virtual: an override keeps them. Any thread; never waits; QueueFull when
  // 10000 frames already wait.
  virtual std::string qry_strategy_stat_req();
  virtual void on_qry_strategy_stat_rsp(pb_client::QryStrategyStatRsp& /*rsp*/) {}
  // Empty texts and an empty list count as absent.
  virtual std::string qry_instrument_req(const std::string& instrument_id = {},
                                         const std::string& basket_instrument_id = {},
                                         const std::vector<std::string>& market_list = {});
  virtual void on_qry_instrument_rsp(pb_client::QryInstrumentRsp& /*rsp*/) {}
  virtual std::string qry_strategy_info_req(std::int32_t strategy_id);
  virtual void on_qry_strategy_info_rsp(pb_client::QryStrategyInfoRsp& /*rsp*/) {}
  virtual std::string qry_trade_req();
  virtual void on_qry_trade_rsp(pb_client::QryTradesRsp& /*rsp*/) {}
  virtual std::string qry_order_req(const std::string& cl_order_id = {},
                                    const std::string& order_id = {}, std::int32_t is_active = 0);
  virtual void on_qry_order_rsp(pb_client::QryOrdersRsp& /*rsp*/) {}
  virtual std::string qry_strategy_posi_req();
  virtual void on_qry_strategy_posi_rsp(pb_client::QryStrategyPositionRsp& /*rsp*/) {}
  virtual std::string qry_book_stat_req(const std::string& book_id = {});
  virtual void on_qry_book_stat_rsp(pb_client::QryBookStatRsp& /*rsp*/) {}
  // Without a start date the field stays absent (the gateway reads: the current day).
  virtual std::string qry_signal_kline_req(std::int32_t signal_id,
                                           std::optional<Date> start_date = std::nullopt);
  virtual void on_qry_signal_kline_rsp(pb_client::QrySignalKlineRsp& /*rsp*/) {}
  // Travels on the quote socket; its answer comes back there.
  virtual std::string qry_quote_req(const std::string& instrument_id = {});
  virtual void on_qry_quote_rsp(pb_client::QryQuoteRsp& /*qry_quote_rsp*/) {}
  virtual std::string qry_broker_posi_req();
  virtual void on_qry_broker_posi_rsp(pb_client::QryBrokerPosiRsp& /*rsp*/) {}
  virtual std::string qry_broker_fund_req();
  virtual void on_qry_broker_fund_rsp(pb_client::QryBrokerFundRsp& /*rsp*/) {}
  virtual std::string qry_basket_order_req();
  virtual void on_qry_basket_order_rsp(pb_client::QryBasketOrderRsp& /*rsp*/) {}
  virtual std::string qry_basket_order_stat_req(const std::string& basket_cl_order_id);
  virtual void on_qry_basket_order_stat_rsp(pb_client::QryBasketOrderStatRsp& /*rsp*/) {}
  virtual void on_basket_order_event(pb_client::BasketOrderEvent& /*event*/) {}
  virtual void on_snapshot(pb_client::MDSnapshot& /*snapshot*/) {}
  virtual std::string strategy_control_req(std::int32_t strategy_id, ControlType control_type);
  virtual void on_strategy_control_rsp(pb_client::StrategyControlRsp& /*rsp*/) {}

  // Caller-built requests: the message is framed as it is (its own msg_type becomes the frame's
  // type word; the caller fills every field) and queued for the client socket.
  virtual void place_order(const pb_client::PlaceOrder& order);
  virtual void place_batch_order(const pb_client::PlaceBatchOrder& order);
  virtual void on_place_batch_order_rsp(pb_client::PlaceBatchOrderRsp& /*rsp*/) {}
  virtual void book_trade_req(const pb_client::BookTradeReq& trade);
  virtual void on_book_trade_rsp(pb_client::BookTradeRsp& /*rsp*/) {}
  virtual void on_trade_confirm(pb_client::TradeConfirm& /*trade*/) {}
  virtual void on_order_reject(pb_client::OrderReject& /*order*/) {}
  virtual void cancel_order(const pb_client::CancelOrder& order);
  // Cancels every order of this strategy; the request's own cl_order_id is not handed back.
  virtual void cancel_all_order();
  virtual void on_cancel_confirm(pb_client::CancelConfirm& /*order*/) {}
  virtual void on_cancel_pending_confirm(pb_client::CancelPendingConfirm& /*order*/) {}
  virtual void on_cancel_reject(pb_client::CancelReject& /*order*/) {}
  virtual void on_qry_sbl_list_rsp(pb_client::QrySblListRsp& /*rsp*/) {}
  virtual void on_qry_lock_record_rsp(pb_client::QryLockRecordRsp& /*rsp*/) {}
  virtual void on_lock_sbl_rsp(pb_client::LockSblRsp& /*rsp*/) {}
  virtual void on_qry_lock_position_rsp(pb_client::QryLockPositionRsp& /*rsp*/) {}
  virtual void update_strategy_param_req(const pb_client::UpdateStrategyParamsReq& req);
  virtual void on_update_strategy_params_rsp(pb_client::UpdateStrategyParamsRsp& /*rsp*/) {}

  // The periodic computation, called by `run` on its caller's thread.
  virtual void calc() {}

  // Securities-lending builders; all four carry the strategy id and a last_timestamp.
  // Returns the request id.
  virtual std::string qry_sbl_list_req(const std::vector<std::string>& sbl_ids);
  // Returns the lock's client order id (a fresh UUID text), which its answer carries.
  virtual std::string lock_sbl_req(const std::string& instrument_id, const std::string& sbl_id,
                                   std::int64_t lock_qty, double intrate = 0.0);
  virtual void qry_lock_position_req();
  virtual void qry_lock_record_req();

  // Starts the I/O thread, waits up to 10 s of the kit's clock for it to be ready (else throws
  // StrategyError "proxy thread failed to start within 10 seconds"), then calls `calc` at once
  // and after that at most once per `interval` ms, start to start, while the I/O thread lives.
  // An error of `calc` is logged at ERROR and raised; the I/O thread keeps running. Once the I/O
  // thread has ended, returns if it was stopped and raises its error otherwise (a refused login
  // raises StrategyError "登录失败: ..."). A stop() during the ready wait ends the wait the same
  // way. A second call throws std::logic_error.
  void run();

  // Ends the I/O thread and waits for it; `run` then returns normally. Blocking sends and polls
  // are interrupted; frames still queued are not sent. Idempotent, any thread. Called on the
  // I/O thread (from a hook) it does not wait: the thread ends once the hook returns. In a forked
  // child it does nothing (see Fork above).
  void stop();

 protected:
  // Internals that a derived strategy may redefine; all run on the I/O thread.
  // Makes the three sockets: quote (no identity), client and event (one fresh time-based UUID
  // as routing identity), and their poll set (quote, event, client); also the ZeroMQ context
  // when `run` has not made one.
  virtual void _connect();
  // Sends one login request on the client socket at once. AssertionError before _connect.
  virtual void _login();
  // Sends a Ping on the client socket when more than 3 s of the clock passed since the last.
  virtual void _ping();
  // Dispatchers: the first row of their table that matches the message's type acts; other types
  // are ignored without a log.
  virtual void _handle_client_msg(google::protobuf::Message& proto_msg);
  virtual void _handle_quote_msg(google::protobuf::Message& proto_msg);
  virtual void _handle_event_msg(google::protobuf::Message& proto_msg);
  virtual void _handle_snapshot_msg(google::protobuf::Message& msg);
  // The sockets a frame can arrive on.
  enum class Socket { kQuote, kEvent, kClient };
  // One frame received on `from`: decoded with the client registry and handed to that socket's
  // dispatcher; a frame that does not decode is reported (see `_log_unparsed`) and dropped.
  // Errors of the dispatchers and hooks pass on.
  virtual void _handle_frame(Socket from, std::string_view frame);
  // The body of the I/O thread: connect, log in, on_start, ready, then passes until stopped.
  virtual void proxy();

  // The kit's clock, as a count of microseconds since the Unix epoch.
  std::int64_t now_micros() const;

 private:
  struct Io;  // the context, sockets and poll set: the I/O thread's alone
  friend struct Dispatch;

  void put_request(ChannelType channel, const google::protobuf::Message& msg);
  // Sends one frame on the client socket at once (I/O thread); AssertionError before _connect.
  void send_on_client(const google::protobuf::Message& msg);
  void io_thread_body();
  void send_queued();
  void join_io();

  // Constant after construction.
  const Setting setting_;
  const Clock& clock_;

  RequestQueue queue_;  // thread-safe

  mutable std::mutex topics_mutex_;  // guards topics_
  std::set<Topic> topics_;

  // Guarded by state_mutex_, signalled on state_cv_: ready, thread end and its error.
  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  bool ready_ = false;
  bool io_ended_ = false;
  std::exception_ptr io_error_;

  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> started_{false};
  std::atomic<std::thread::id> io_thread_id_{};  // written by the I/O thread as it starts
  // The process that made the context (`run`, or `_connect` outside it): the one whose I/O
  // thread, context and sockets these are.
  std::atomic<pid_t> owner_pid_;

  std::mutex join_mutex_;  // guards io_thread_, held while joining
  std::thread io_thread_;
  // Guarded by io_mutex_ (never held while joining): set by run before the thread starts and
  // reset by the destructor. What it holds is used by the I/O thread alone until it is joined;
  // other threads only shut its context down.
  std::mutex io_mutex_;
  std::unique_ptr<Io> io_;

  std::int64_t last_ping_micros_;  // the constructor, then the I/O thread only
};

}  // namespace vesmer::quex::client_sdk
