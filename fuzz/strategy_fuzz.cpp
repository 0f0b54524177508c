// Feeds received frames to a strategy the way its I/O thread does: each frame goes through
// `_handle_frame` for the socket it came on (decode, report of an undecodable frame, the socket's
// dispatcher, the hooks, the Pong and login answers on the client socket). Any input must end in
// hooks called, a frame reported, or an error that would end the I/O thread (a refused login);
// crashes, sanitizer reports, leaks and hangs are bugs.
//
// Input: records of [socket: 1 byte, taken mod 3 as quote, event, client][frame length: 2 bytes,
// little-endian][frame], the last frame cut short at the end of the input.
#include <spdlog/sinks/null_sink.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <zmq.hpp>

#include "utils/logger/outputs.hpp"
#include "vesmer/protos/client_msg.hpp"
#include "vesmer/quex/client_sdk/base_strategy.hpp"

namespace {

using vesmer::quex::client_sdk::BaseStrategy;
using vesmer::quex::client_sdk::Setting;

// Frames a decoded message again, as a hook that forwards what it received would.
void reframe(const google::protobuf::Message& msg) {
  (void)vesmer::protos::client_msg::serialize(msg);
}

class FuzzStrategy : public BaseStrategy {
 public:
  using BaseStrategy::_connect;
  using BaseStrategy::_handle_frame;
  using BaseStrategy::_login;
  using BaseStrategy::BaseStrategy;
  using BaseStrategy::Socket;

  void on_order(pb_client::OrderEvent& m) override { reframe(m); }
  void on_strategy_stat(pb_client::StrategyStatEvent& m) override { reframe(m); }
  void on_basket_order_event(pb_client::BasketOrderEvent& m) override { reframe(m); }
  void on_snapshot(pb_client::MDSnapshot& m) override { reframe(m); }
  void on_qry_quote_rsp(pb_client::QryQuoteRsp& m) override { reframe(m); }
  void on_trade_confirm(pb_client::TradeConfirm& m) override { reframe(m); }
  void on_order_reject(pb_client::OrderReject& m) override { reframe(m); }
  void on_qry_order_rsp(pb_client::QryOrdersRsp& m) override { reframe(m); }
  void on_place_batch_order_rsp(pb_client::PlaceBatchOrderRsp& m) override { reframe(m); }
  void on_update_strategy_params_rsp(pb_client::UpdateStrategyParamsRsp& m) override { reframe(m); }
};

// The gateway's three ROUTER sockets on loopback and a strategy connected to them; the answers
// the strategy sends (Pong, login requests) are drained after every input.
struct Harness {
  zmq::context_t context;
  zmq::socket_t quote{context, zmq::socket_type::router};
  zmq::socket_t event{context, zmq::socket_type::router};
  zmq::socket_t client{context, zmq::socket_type::router};
  std::unique_ptr<FuzzStrategy> strategy;

  Harness() {
    for (zmq::socket_t* s : {&quote, &event, &client}) {
      s->set(zmq::sockopt::linger, 0);
      s->bind("tcp://127.0.0.1:*");
    }
    strategy = std::make_unique<FuzzStrategy>(
        Setting("fuzz", "pw", 7, 1000, quote.get(zmq::sockopt::last_endpoint),
                event.get(zmq::sockopt::last_endpoint), client.get(zmq::sockopt::last_endpoint)));
    strategy->_connect();
    // The login request arrives once the client connection is up: later answers never wait.
    strategy->_login();
    client.set(zmq::sockopt::rcvtimeo, 10000);
    zmq::message_t part;
    if (!client.recv(part)) {
      std::cerr << "the strategy's client connection did not come up\n";
      std::abort();
    }
    drain();
  }

  void drain() {
    zmq::message_t part;
    for (zmq::socket_t* s : {&quote, &event, &client}) {
      while (s->recv(part, zmq::recv_flags::dontwait)) {
      }
    }
  }
};

Harness& harness() {
  static Harness* h = [] {
    // The kit reports every undecodable frame; the reports go nowhere here.
    vesmer::utils::logger::internal::install({std::make_shared<spdlog::sinks::null_sink_mt>()});
    return new Harness();  // lives for the process: the fuzzer never returns from its loop
  }();
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (input.size() >= 3) {
    const auto socket = static_cast<FuzzStrategy::Socket>(static_cast<std::uint8_t>(input[0]) % 3);
    const std::size_t length = static_cast<std::uint8_t>(input[1]) |
                               (std::size_t{static_cast<std::uint8_t>(input[2])} << 8);
    input.remove_prefix(3);
    const std::string_view frame = input.substr(0, length);
    input.remove_prefix(frame.size());
    try {
      h.strategy->_handle_frame(socket, frame);
    } catch (const std::exception&) {
      // What would end the I/O thread: a refused login, an error of a hook.
    }
  }
  h.drain();
  return 0;
}
