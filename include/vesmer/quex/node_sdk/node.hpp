// `Node`: the base class of a trading node. A broker adapter derives from it to bridge the
// trading system's manager (one ZeroMQ DEALER connection speaking the node registry's frames) and
// one broker counter, keeping the day's orders, sub-orders, trades, positions and funds in a
// local SQLite store (`ManagerSqlLite`).
//
// The adapter supplies the counter reads `read_account_position`, `read_account_asset`,
// `read_trade_record`, `read_orders`, `read_sub_orders` and `place_order` (the base versions
// throw NotImplementedError) and may override any other operation; the kit calls every operation
// through the object, so an override takes effect everywhere.
//
// Threads: a Node is single-threaded. `run` and everything it calls (dispatch, handlers, the sync
// cycle, hooks, adapter operations) run on the caller's thread; the node starts no thread and
// takes no lock, and its socket and store must never be used from two threads at once.
//
// Ownership: the node owns its ZeroMQ context and socket and its store for its whole life.
// A forked child cannot use the parent's node, but may destroy its copy: destroyed in a process
// other than the one that built it, the node leaves the context and socket to the parent
// (nothing is closed or sent through them) and its store closes the child's own descriptor.
// Every message it sends is one single-part frame sent without waiting; a frame that cannot be
// queued at once throws zmq::error_t with EAGAIN. Text fields go out in well-formed UTF-8 (see
// send_message).
//
// Time: dates and times come from the clock given at construction and the start-up wait goes
// through the given sleep, so tests drive the loop without waiting. Order times are wall-clock
// times of Asia/Shanghai, written and read in that zone whatever the host's zone.
//
// Example:
//   class MyBroker : public Node {
//    public:
//     using Node::Node;
//     std::vector<AccountPosition> read_account_position() override { ... }
//     ...  // the other reads and place_order
//   };
//   MyBroker node(make_date(2024, 1, 2), NodeSetting("node1", 2, "broker1",
//                                                    "tcp://127.0.0.1:5555", "", ""));
//   node.run();  // returns at the day change
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "vesmer/dbo/database/filters.hpp"
#include "vesmer/protos/node_msg_types.hpp"
#include "vesmer/quex/node_sdk/records.hpp"
#include "vesmer/quex/node_sdk/store.hpp"
#include "vesmer/table/table.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer::quex::node_sdk {

namespace node_msg = protos::node_msg;

// The zone of the wall-clock order times in the store and the instants on the wire.
inline constexpr const char* kOrderZone = "Asia/Shanghai";

// Waits for the given time; the default sleeps the calling thread.
using Sleep = std::function<void(Micros)>;

class Node {
 public:
  // Opens the store (creating its tables and purging other days) before the socket exists, then
  // a DEALER socket with RCVHWM 100000, SNDHWM 100000 and SNDTIMEO 5000 ms, connected to
  // setting.node_dealer_url. Logs "<trade_date> <setting>" and "Listening manager node msg on
  // <url>". Sends nothing. Errors of the store and of ZeroMQ reach the caller.
  Node(Date trade_date, NodeSetting setting, const Clock& clock = system_clock(), Sleep sleep = {});
  // Closes the socket without waiting for unsent frames (in a forked child: see Ownership).
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // ---- readiness, login, heartbeat, sequences
  // True once both reference loads are done; the first such read calls on_ready() once.
  bool is_ready();
  virtual void node_login();
  virtual void ping();
  virtual void pong();
  virtual std::int64_t get_msg_sequence(const std::string& key);
  virtual void put_msg_sequence(const std::string& key, std::int64_t msg_sequence);
  virtual void reset_msg_sequence();

  // ---- the counter reads an adapter supplies (base: NotImplementedError)
  virtual std::vector<AccountPosition> read_account_position();
  virtual std::vector<AccountAsset> read_account_asset();
  virtual std::vector<IntraTradingRecord> read_trade_record();
  virtual std::vector<IntraOrder> read_orders();
  virtual std::vector<IntraOrder> read_sub_orders();

  // ---- sync steps
  virtual void update_account_position();
  virtual void update_account_asset();
  virtual void update_unmatched_trade();
  virtual void update_trade_record();
  virtual std::set<std::string> update_sub_order();
  virtual void update_order();

  // ---- parent orders
  // The day's parent orders matching `filters` (trade_date is always the node's), one column per
  // intra_order column, order_time labelled Asia/Shanghai; no match: a table without columns.
  virtual Table get_orders(Filters filters = {}, const OrderBy& order_by = {});
  virtual void place_order();  // abstract: send the pending parent orders to the counter
  virtual void reject_order(const std::string& order_id, const std::string& msg);
  virtual Row pb_order_to_record(const node_msg::PlaceOrder& order);
  virtual std::vector<node_msg::PlaceOrder> adjust_order(const node_msg::PlaceOrder& order);
  virtual void load_order(const std::vector<node_msg::PlaceOrder>& orders);
  void load_order(const node_msg::PlaceOrder& order) { load_order(std::vector{order}); }

  // ---- upstream messages
  virtual void send_order_confirm(const std::vector<std::string>& order_ids);
  void send_order_confirm(const std::string& order_id) {
    send_order_confirm(std::vector{order_id});
  }
  virtual void send_order_reject(const std::string& order_id);
  virtual void send_cancel_order_confirm(const std::string& cl_order_id, const Row& order);
  virtual void send_cancel_order_reject(const std::string& cl_order_id, const std::string& text);
  virtual void send_order_event(const std::vector<std::string>& order_ids);
  void send_order_event(const std::string& order_id) { send_order_event(std::vector{order_id}); }
  // The Order of a stored parent-order row (a new one, or `order` filled in place).
  static node_msg::Order _to_order(const Row& row);
  static node_msg::Order& _to_order(const Row& row, node_msg::Order& order);

  // ---- reference loading and manager queries
  virtual void qry_instrument_req();
  virtual void on_qry_instrument_rsp(const node_msg::QryInstrumentRsp& rsp);
  virtual void qry_strategy_info_req();
  virtual void on_qry_orders_req(const node_msg::QryOrdersReq& req);
  virtual void on_qry_strategy_info_rsp(const node_msg::QryStrategyInfoRsp& rsp);
  virtual void on_qry_fund_req(const node_msg::QryBrokerFundReq& req);
  virtual void on_cancel_order_req(const node_msg::CancelOrder& /*req*/) {}
  virtual void on_qry_account_position_req(const node_msg::QryBrokerPosiReq& req);
  virtual void on_qry_sbl_list_req(const node_msg::QrySblListReq& /*req*/) {}
  virtual void on_lock_sbl_req(const node_msg::LockSblReq& /*req*/) {}
  virtual void on_qry_lock_record_req(const node_msg::QryLockRecordReq& /*req*/) {}
  virtual void on_qry_lock_position_req(const node_msg::QryLockPositionReq& /*req*/) {}
  virtual void lock_sbl() {}  // called once per pass of run

  // ---- dispatch and hooks
  virtual void handle_node_msg(const google::protobuf::Message& proto_msg);
  virtual void on_breakpoint(const node_msg::Breakpoint& req);
  virtual void on_ready() {}
  virtual void on_timer() {}
  virtual void on_sub_orders_updated() {}

  // The main loop: logs in, waits 3 s, asks for strategies and instruments, then polls the
  // manager connection every 500 ms, dispatches messages, sets orders aside for the sync cycle
  // (every 3 s once ready) and resets the message sequences once between 15:01 and 16:00.
  // Returns when the local date is no longer trade_date; any error ends it (orders still set
  // aside are then logged and rejected while the socket still takes frames).
  virtual void run();

  const Clock& clock() const noexcept { return clock_; }

  // ---- fields (open to adapters)
  zmq::context_t context;
  NodeSetting setting;
  std::string node_name;
  std::int32_t node_type;
  ManagerSqlLite db;
  Date trade_date;
  std::string broker;
  std::int64_t order_seq = 0;  // the counter of the last order id made
  std::map<std::string, node_msg::Instrument> instruments;
  std::map<std::int32_t, node_msg::StrategyInfo> strategy_info;
  Table account_position;
  nlohmann::ordered_map<std::string, std::string> broker_account;  // counter account -> account
  nlohmann::ordered_map<std::string, std::string> account_broker;  // account -> counter account
  zmq::socket_t node_socket;
  bool is_strategy_info_ready = false;
  bool is_instrument_ready = false;

 protected:
  // The send rule: one frame, one single-part message, without waiting. A string field that
  // holds ill-formed UTF-8 (a text in another encoding from the adapter, the counter or the
  // store) goes out with U+FFFD in place of each ill-formed part, and one WARNING names the
  // message and its fields; the message given is not changed.
  void send_message(const google::protobuf::Message& message);
  // An OrderReject for an order that never reached the store (no order id of its own).
  void send_place_order_reject(const node_msg::PlaceOrder& order, const std::string& reason);
  LocalTime local_now() const { return clock_.local_now(); }
  Date today() const;

 private:
  // One pass's receive: at most one message, appended to `cache` or `order_cache`. A frame that
  // does not decode is logged and dropped.
  void receive_one(std::vector<std::unique_ptr<google::protobuf::Message>>& cache,
                   std::vector<node_msg::PlaceOrder>& order_cache);
  void sync_cycle(std::vector<node_msg::PlaceOrder>& order_cache);
  void reject_set_aside(std::vector<node_msg::PlaceOrder>& order_cache, const std::string& reason);
  // An OrderReject that may fail to go out: the failure is logged and the caller goes on with
  // the other orders of its batch, which would otherwise be lost with the exception.
  void try_reject(const node_msg::PlaceOrder& order, const std::string& reason);
  // The counters of the order ids stored for the trading day; an id whose counter part is no
  // positive int64 is left out (the node never makes such a counter).
  std::vector<std::int64_t> stored_order_counters();
  // The counter of the next order id: order_seq + 1, or, once order_seq is at the greatest
  // int64, the lowest counter no id of the day uses. Throws std::overflow_error when none is left.
  std::int64_t next_order_counter();

  // The orders load_order has just stored, while it reports them: their ids (the very list it
  // passes on) and the rowids they took. The base reads recognise that list and read those rows
  // by rowid instead of looking each id up.
  struct JustStored {
    const std::vector<std::string>* order_ids = nullptr;
    std::int64_t first_rowid = 0;
    std::int64_t last_rowid = 0;
  };
  // The rowid range of the batch when `filters` asks for exactly its ids, as send_order_event
  // does.
  const JustStored* just_stored_for(const Filters& filters) const;

  const Clock& clock_;
  Sleep sleep_;
  const pid_t owner_pid_;  // the process whose context and socket these are
  std::optional<JustStored> just_stored_;
  bool ready_sign_ = false;
  std::int64_t stored_counter_max_ = 0;  // the highest stored counter when the node was built
  // Once the counter has no room above it: the counters the day's ids use, and where the search
  // for a free one goes on.
  std::optional<std::set<std::int64_t>> used_counters_;
  std::int64_t next_free_counter_ = 1;
};

}  // namespace vesmer::quex::node_sdk
