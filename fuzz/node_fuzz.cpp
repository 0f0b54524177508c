// Feeds manager frames to a running Node: the input is cut into frames by their own length words
// (the rest, or a frame whose length word does not fit, is one last frame), each is sent on the
// manager's end of the node's connection, and `run` takes them in as from the manager: the
// receive, decode and dispatch of each frame, the PlaceOrder messages set aside and taken in by
// the sync cycle (conversion, store, confirmations, events). The node is ready, its store is a
// SQLite database in memory and its counter reads report nothing.
//
// Any input must leave `run` at the day change: an error out of `run`, a crash, a sanitizer report
// or a leak is a bug, and so is a frame from the node that the manager cannot decode.
#include <google/protobuf/message.h>
#include <spdlog/sinks/null_sink.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <zmq.hpp>

#include "utils/logger/outputs.hpp"
#include "vesmer/protos/node_msg.hpp"
#include "vesmer/protos/node_msg_types.hpp"
#include "vesmer/quex/node_sdk/node.hpp"

namespace {

namespace node_msg = vesmer::protos::node_msg;
using vesmer::LocalTime;
using vesmer::Micros;
using vesmer::SysTime;

constexpr std::size_t kMaxFrames = 16;
constexpr const char* kEndpoint = "inproc://vesmer-node-fuzz";
const vesmer::Date kTradeDate = vesmer::make_date(2024, 1, 2);

class FuzzClock final : public vesmer::Clock {
 public:
  SysTime now() const override { return t_; }
  void set(LocalTime t) { t_ = vesmer::from_local(t); }
  void advance(Micros d) { t_ += d; }

 private:
  SysTime t_{};
};

// An adapter whose counter reports nothing. Each pass of `run` takes one message; lock_sbl,
// called once per pass, moves the clock: a second per pass, so orders set aside gather into
// batches, then past the next sync cycle for the pass that takes the last message, after which
// the day ends.
class FuzzNode final : public vesmer::quex::node_sdk::Node {
 public:
  explicit FuzzNode(FuzzClock& clock)
      : Node(kTradeDate,
             vesmer::quex::node_sdk::NodeSetting("fuzz", 2, "broker", kEndpoint, "", "",
                                                 "sqlite://"),
             clock, [](Micros) {}),
        clock_(clock) {}

  std::vector<vesmer::quex::node_sdk::AccountPosition> read_account_position() override {
    return {};
  }
  std::vector<vesmer::quex::node_sdk::AccountAsset> read_account_asset() override { return {}; }
  std::vector<vesmer::quex::node_sdk::IntraTradingRecord> read_trade_record() override {
    return {};
  }
  std::vector<vesmer::quex::node_sdk::IntraOrder> read_orders() override { return {}; }
  std::vector<vesmer::quex::node_sdk::IntraOrder> read_sub_orders() override { return {}; }
  void place_order() override {}
  void lock_sbl() override {
    ++pass_;
    if (pass_ + 1 < passes_) {
      clock_.advance(std::chrono::seconds(1));
    } else if (pass_ + 1 == passes_) {
      clock_.advance(std::chrono::seconds(4));
    } else {
      clock_.set(vesmer::make_local(2024, 1, 3, 10, 0, 0));
    }
  }
  void start(int passes) {
    passes_ = passes;
    pass_ = 0;
  }

 private:
  FuzzClock& clock_;
  int passes_ = 0;
  int pass_ = 0;
};

struct Harness {
  Harness() {
    // Records are formed as usual but written nowhere: a fuzz run logs millions of them.
    vesmer::utils::logger::internal::install({std::make_shared<spdlog::sinks::null_sink_mt>()});
    node = std::make_unique<FuzzNode>(clock);
    manager = zmq::socket_t(node->context, zmq::socket_type::router);
    manager.set(zmq::sockopt::linger, 0);
    manager.bind(kEndpoint);
    node->ping();  // the manager learns the node's routing id
    zmq::message_t id;
    zmq::message_t frame;
    if (!manager.recv(id) || !manager.recv(frame)) std::abort();
    identity = id.to_string();

    node_msg::QryInstrumentRsp instruments;
    auto* i = instruments.add_data();
    i->set_instrument_id("600000.XSHG");
    i->set_symbol("PFYH");
    i->set_security_type("stock");
    i->set_contract_unit(100);
    instruments.set_is_last(true);
    node->on_qry_instrument_rsp(instruments);
    node_msg::QryStrategyInfoRsp strategies;
    auto* s = strategies.add_data()->add_strategy_list();
    s->set_strategy_id(7);
    s->set_account_id("A1");
    s->set_counter_id("counter1");
    s->set_counter_account_id("C1");
    strategies.set_is_last(true);
    node->on_qry_strategy_info_rsp(strategies);
    if (!node->is_ready()) std::abort();
    drain();
    base_instruments = node->instruments;
    base_strategies = node->strategy_info;
    base_broker_account = Accounts(node->broker_account);
    base_account_broker = Accounts(node->account_broker);
  }

  // What one input may have changed goes back to where it was, so inputs do not depend on each
  // other.
  void reset() {
    node->instruments = base_instruments;
    node->strategy_info = base_strategies;
    // ordered_map holds const keys: copy, then move in.
    node->broker_account = Accounts(base_broker_account);
    node->account_broker = Accounts(base_account_broker);
    node->order_seq = 0;
    for (const char* table : {"intra_order", "intra_sub_order", "intra_tradingrecord",
                              "account_position", "msg_sequence"}) {
      node->db.query(std::string("DELETE FROM ") + table);
    }
    clock.set(vesmer::make_local(2024, 1, 2, 10, 0, 0));
  }

  void send(std::string_view frame) {
    manager.send(zmq::buffer(identity), zmq::send_flags::sndmore);
    manager.send(zmq::buffer(frame), zmq::send_flags::none);
  }

  // Every frame the node sent must decode on the manager's side.
  void drain() {
    zmq::message_t id;
    zmq::message_t frame;
    while (manager.recv(id, zmq::recv_flags::dontwait)) {
      if (!manager.recv(frame, zmq::recv_flags::none)) std::abort();
      try {
        (void)node_msg::deserialize(frame.to_string_view());
      } catch (const std::exception& e) {
        std::cerr << "the manager cannot decode a frame from the node: " << e.what() << '\n';
        std::abort();
      }
    }
  }

  FuzzClock clock;
  std::unique_ptr<FuzzNode> node;
  zmq::socket_t manager;
  std::string identity;
  std::map<std::string, node_msg::Instrument> base_instruments;
  std::map<std::int32_t, node_msg::StrategyInfo> base_strategies;
  using Accounts = nlohmann::ordered_map<std::string, std::string>;
  Accounts base_broker_account;
  Accounts base_account_broker;
};

// The input as frames: each starts with its total length as a big-endian 32-bit word.
std::vector<std::string_view> frames_of(std::string_view data) {
  std::vector<std::string_view> frames;
  while (!data.empty() && frames.size() + 1 < kMaxFrames) {
    if (data.size() < 8) break;
    const auto b = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
    };
    const std::uint32_t length = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    if (length < 8 || length > data.size()) break;
    frames.push_back(data.substr(0, length));
    data.remove_prefix(length);
  }
  if (!data.empty()) frames.push_back(data);
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  harness.reset();
  const auto frames = frames_of(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto frame : frames) harness.send(frame);
  // Two harmless frames after them, for the passes that end the day: every pass finds a message
  // at once instead of waiting out its poll.
  node_msg::Pong pong;
  pong.set_msg_type(node_msg::MsgType::pong);
  const std::string pong_frame = node_msg::serialize(pong);
  harness.send(pong_frame);
  harness.send(pong_frame);
  harness.node->start(static_cast<int>(frames.size()) + 2);
  harness.node->run();
  harness.drain();
  return 0;
}
