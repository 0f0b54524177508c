// What the Node tests share: a ROUTER manager in the test process on 127.0.0.1, a clock the test
// sets, a test adapter with scripted counter reads, and a temporary store file.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "quex/node_sdk/temp_store.hpp"
#include "vesmer/protos/node_msg_types.hpp"
#include "vesmer/quex/node_sdk.hpp"

namespace vesmer::quex::node_sdk::testing {

namespace node_msg = protos::node_msg;

// The manager end of the node's connection.
class Manager {
 public:
  Manager() : socket_(context_, zmq::socket_type::router) {
    socket_.set(zmq::sockopt::linger, 0);
    socket_.bind("tcp://127.0.0.1:*");
    endpoint_ = socket_.get(zmq::sockopt::last_endpoint);
  }
  const std::string& endpoint() const { return endpoint_; }

  // The next frame the node sent, or nullopt after `timeout_ms`.
  std::optional<std::string> recv_frame(long timeout_ms = 2000) {
    zmq::pollitem_t items[] = {{socket_.handle(), 0, ZMQ_POLLIN, 0}};
    zmq::poll(items, 1, std::chrono::milliseconds(timeout_ms));
    if ((items[0].revents & ZMQ_POLLIN) == 0) return std::nullopt;
    zmq::message_t id;
    zmq::message_t frame;
    (void)socket_.recv(id);
    (void)socket_.recv(frame);
    identity_ = id.to_string();
    return frame.to_string();
  }
  std::unique_ptr<google::protobuf::Message> recv(long timeout_ms = 2000) {
    auto f = recv_frame(timeout_ms);
    if (!f) return nullptr;
    return node_msg::deserialize(*f);
  }
  // The next message, which must be a T.
  template <class T>
  T expect(long timeout_ms = 2000) {
    auto m = recv(timeout_ms);
    if (m == nullptr) {
      ADD_FAILURE() << "no " << T::descriptor()->name() << " from the node";
      return T();
    }
    EXPECT_EQ(m->GetDescriptor()->name(), T::descriptor()->name());
    if (m->GetDescriptor() != T::descriptor()) return T();
    return static_cast<const T&>(*m);
  }
  // Every message the node sent until it is quiet for `quiet_ms`.
  std::vector<std::unique_ptr<google::protobuf::Message>> drain(long quiet_ms = 200) {
    std::vector<std::unique_ptr<google::protobuf::Message>> out;
    while (auto m = recv(quiet_ms)) out.push_back(std::move(m));
    return out;
  }
  void send_frame(const std::string& frame) {
    ASSERT_FALSE(identity_.empty()) << "the node has not spoken yet";
    socket_.send(zmq::buffer(identity_), zmq::send_flags::sndmore);
    socket_.send(zmq::buffer(frame), zmq::send_flags::none);
  }
  void send(const google::protobuf::Message& m) { send_frame(node_msg::serialize(m)); }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
  std::string endpoint_;
  std::string identity_;
};

template <class T>
std::vector<T> only(const std::vector<std::unique_ptr<google::protobuf::Message>>& messages) {
  std::vector<T> out;
  for (const auto& m : messages) {
    if (m->GetDescriptor() == T::descriptor()) out.push_back(static_cast<const T&>(*m));
  }
  return out;
}

class TestClock final : public Clock {
 public:
  explicit TestClock(LocalTime t) : t_(from_local(t)) {}
  SysTime now() const override { return t_; }
  void set(LocalTime t) { t_ = from_local(t); }
  void advance(Micros d) { t_ += d; }

 private:
  SysTime t_;
};

// An adapter whose counter reads return what the test put in, and which runs `each_pass` from
// lock_sbl, once per pass of run.
class TestNode : public Node {
 public:
  using Node::Node;
  using Node::send_message;
  using Node::send_order_confirm;

  std::vector<AccountPosition> read_account_position() override { return positions; }
  std::vector<AccountAsset> read_account_asset() override { return assets; }
  std::vector<IntraTradingRecord> read_trade_record() override { return trades; }
  std::vector<IntraOrder> read_orders() override { return order_reports; }
  std::vector<IntraOrder> read_sub_orders() override { return sub_orders; }
  void place_order() override { ++place_order_calls; }
  void on_ready() override { ++ready_calls; }
  void on_timer() override {
    ++timer_calls;
    if (timer_action) timer_action();
  }
  std::vector<node_msg::PlaceOrder> adjust_order(const node_msg::PlaceOrder& order) override {
    return adjust ? adjust(order) : Node::adjust_order(order);
  }
  void lock_sbl() override {
    ++passes;
    if (each_pass) each_pass();
  }
  void on_cancel_order_req(const node_msg::CancelOrder& req) override { cancels.push_back(req); }
  Table get_orders(Filters filters = {}, const OrderBy& order_by = {}) override {
    order_reads.push_back(filters);
    return orders_override ? orders_override(filters) : Node::get_orders(filters, order_by);
  }
  void send_order_confirm(const std::vector<std::string>& order_ids) override {
    confirm_calls.push_back(order_ids);
    if (before_confirm) before_confirm(order_ids);
    Node::send_order_confirm(order_ids);
  }

  std::vector<AccountPosition> positions;
  std::vector<AccountAsset> assets;
  std::vector<IntraTradingRecord> trades;
  std::vector<IntraOrder> order_reports;
  std::vector<IntraOrder> sub_orders;
  std::vector<node_msg::CancelOrder> cancels;
  std::vector<Filters> order_reads;                      // every get_orders call's filters
  std::vector<std::vector<std::string>> confirm_calls;   // every send_order_confirm call's ids
  std::function<Table(const Filters&)> orders_override;  // replaces get_orders when set
  std::function<void(const std::vector<std::string>&)> before_confirm;
  int place_order_calls = 0;
  int ready_calls = 0;
  int timer_calls = 0;
  int passes = 0;
  std::function<void()> each_pass;
  std::function<void()> timer_action;
  std::function<std::vector<node_msg::PlaceOrder>(const node_msg::PlaceOrder&)> adjust;
};

inline const Date kTradeDate = make_date(2024, 1, 2);

inline node_msg::StrategyInfo strategy(int id, const std::string& account,
                                       const std::string& counter_account = "C1") {
  node_msg::StrategyInfo s;
  s.set_strategy_id(id);
  s.set_account_id(account);
  s.set_counter_id("counter1");
  s.set_counter_account_id(counter_account);
  return s;
}

inline node_msg::PlaceOrder place_order_msg(const std::string& cl_order_id, int strategy_id = 7) {
  node_msg::PlaceOrder o;
  o.set_msg_type(node_msg::MsgType::place_order);
  o.set_cl_order_id(cl_order_id);
  o.set_market("XSHG");
  o.set_security_id("600000");
  o.set_instrument_id("600000.XSHG");
  o.set_user_id("u1");
  o.set_strategy_id(strategy_id);
  o.set_strategy_name("s7");
  o.set_account_id("A1");
  o.set_investor_id("I1");
  o.set_side(1);
  o.set_position_effect(1);
  o.set_order_price(10.5);
  o.set_order_qty(200);
  return o;
}

// A node on a fresh store, connected to a fresh manager, at 10:00 on the trading day.
class NodeTest : public ::testing::Test {
 protected:
  NodeTest()
      : clock(make_local(2024, 1, 2, 10, 0, 0)),
        node(kTradeDate, NodeSetting("node1", 2, "broker1", manager.endpoint(), "", "", file.url()),
             clock, [this](Micros d) { clock.advance(d); }) {}

  // Makes the node ready: one instrument (contract unit 100) and strategy 7 on account A1.
  void make_ready() {
    node_msg::QryInstrumentRsp ins;
    auto* i = ins.add_data();
    i->set_instrument_id("600000.XSHG");
    i->set_symbol("PFYH");
    i->set_security_type("stock");
    i->set_contract_unit(100);
    ins.set_is_last(true);
    node.on_qry_instrument_rsp(ins);
    node_msg::QryStrategyInfoRsp st;
    *st.add_data()->add_strategy_list() = strategy(7, "A1");
    st.set_is_last(true);
    node.on_qry_strategy_info_rsp(st);
  }
  // The node says something so the manager learns its identity.
  void introduce() {
    node.ping();
    manager.expect<node_msg::Ping>();
  }

  TempFile file;
  Manager manager;
  TestClock clock;
  TestNode node;
};

}  // namespace vesmer::quex::node_sdk::testing
