// The strategy kit against bare ZeroMQ over the same loopback, measured in the same run:
//
// - RoundTrip: an order query through the kit (builder on the caller's thread, request queue,
//   I/O thread, gateway echo, dispatch to the reply hook) against a bare DEALER that encodes the
//   same query, sends it, waits for the same echo and decodes it. Both alternate within each
//   iteration; the counters give each side's median and 99th percentile and their ratio.
// - PlaceOrderThroughput: place_order from the caller's thread until the gateway's ROUTER has
//   every frame, against a bare DEALER that encodes and sends the same orders on the caller's
//   thread. The counter `kit_vs_bare` is the kit's rate over the bare one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "util/uuid.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/quex/client_sdk.hpp"

namespace {

using namespace vesmer::quex::client_sdk;  // NOLINT(google-build-using-namespace)
namespace client_msg = vesmer::protos::client_msg;
using Clock = std::chrono::steady_clock;

std::uint32_t type_word(const zmq::message_t& frame) {
  if (frame.size() < 8) return 0;
  const auto* b = static_cast<const unsigned char*>(frame.data());
  return (std::uint32_t{b[4]} << 24) | (std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) |
         b[7];
}

// A strategy gateway stand-in on a thread of its own: answers logins, echoes one fixed reply to
// every order query and counts placed orders. Its sockets are made before the thread starts and
// used by that thread alone afterwards.
class EchoGateway {
 public:
  EchoGateway() {
    for (zmq::socket_t* s : {&quote_, &event_, &client_}) {
      s->set(zmq::sockopt::linger, 0);
      s->bind("tcp://127.0.0.1:*");
    }
    pb_client::LoginRsp ok;
    ok.set_msg_type(client_msg::MsgType::login_rsp);
    ok.set_is_succ(true);
    login_ok_ = client_msg::serialize(ok);
    pb_client::QryOrdersRsp rsp;
    rsp.set_msg_type(client_msg::MsgType::qry_order_rsp);
    rsp.set_request_id(std::string(36, 'r'));
    rsp.set_is_last(true);
    orders_rsp_ = client_msg::serialize(rsp);
    thread_ = std::thread([this] { loop(); });
  }
  ~EchoGateway() {
    stop_ = true;
    thread_.join();
  }

  Setting setting() {
    return Setting("bench", "bench", 1, 3'600'000, url(quote_), url(event_), url(client_));
  }
  std::string client_url() { return url(client_); }
  long placed() const { return placed_.load(std::memory_order_acquire); }

 private:
  static std::string url(zmq::socket_t& s) { return s.get(zmq::sockopt::last_endpoint); }

  void loop() {
    zmq::pollitem_t items[] = {{client_.handle(), 0, ZMQ_POLLIN, 0},
                               {quote_.handle(), 0, ZMQ_POLLIN, 0}};
    zmq::message_t id;
    zmq::message_t frame;
    while (!stop_) {
      zmq::poll(items, 2, std::chrono::milliseconds(10));
      if (items[1].revents & ZMQ_POLLIN) {
        (void)quote_.recv(id);
        (void)quote_.recv(frame);
      }
      if ((items[0].revents & ZMQ_POLLIN) == 0) continue;
      // Drain the client ROUTER before polling again: the throughput runs keep it busy.
      while (client_.recv(id, zmq::recv_flags::dontwait)) {
        (void)client_.recv(frame);
        switch (type_word(frame)) {
          case client_msg::MsgType::login_req:
            reply(id, login_ok_);
            break;
          case client_msg::MsgType::qry_order_req:
            reply(id, orders_rsp_);
            break;
          case client_msg::MsgType::place_order:
            placed_.fetch_add(1, std::memory_order_release);
            break;
          default:
            break;
        }
      }
    }
  }
  void reply(const zmq::message_t& id, const std::string& frame) {
    client_.send(zmq::buffer(id.data(), id.size()), zmq::send_flags::sndmore);
    client_.send(zmq::buffer(frame), zmq::send_flags::none);
  }

  zmq::context_t ctx_;
  zmq::socket_t quote_{ctx_, zmq::socket_type::router};
  zmq::socket_t event_{ctx_, zmq::socket_type::router};
  zmq::socket_t client_{ctx_, zmq::socket_type::router};
  std::string login_ok_;
  std::string orders_rsp_;
  std::atomic<bool> stop_{false};
  std::atomic<long> placed_{0};
  std::thread thread_;
};

class BenchStrategy : public BaseStrategy {
 public:
  using BaseStrategy::BaseStrategy;
  ~BenchStrategy() override { stop(); }
  void on_qry_order_rsp(pb_client::QryOrdersRsp& /*rsp*/) override {
    replies_.fetch_add(1, std::memory_order_release);
    replies_.notify_all();
  }
  long replies() const { return replies_.load(std::memory_order_acquire); }
  // Sleeps until a reply beyond `seen` has reached the hook, as the bare side sleeps in recv.
  void wait_reply(long seen) const {
    for (long now = replies(); now == seen; now = replies()) replies_.wait(now);
  }

 private:
  std::atomic<long> replies_{0};
};

// The strategy running on a thread of its own, for as long as the object lives.
class Running {
 public:
  explicit Running(BenchStrategy& s)
      : s_(s), thread_([&s] {
          try {
            s.run();
          } catch (...) {
          }
        }) {}
  ~Running() {
    s_.stop();
    thread_.join();
  }

 private:
  BenchStrategy& s_;
  std::thread thread_;
};

// One kit round trip: the query leaves through the queue; its answer reaches the hook.
void kit_round_trip(BenchStrategy& s) {
  const long before = s.replies();
  s.qry_order_req();
  s.wait_reply(before);
}

// The same work without the kit: encode the same query, send, wait for the echo, decode it.
void bare_round_trip(zmq::socket_t& dealer) {
  pb_client::QryOrdersReq req;
  req.set_msg_type(client_msg::MsgType::qry_order_req);
  req.set_strategy_id(1);
  req.set_is_active(0);
  req.set_request_id(vesmer::util::uuid1());
  dealer.send(zmq::buffer(client_msg::serialize(req)), zmq::send_flags::none);
  zmq::message_t frame;
  (void)dealer.recv(frame);
  auto msg = client_msg::deserialize(frame.to_string_view());
  benchmark::DoNotOptimize(dynamic_cast<pb_client::QryOrdersRsp*>(msg.get()));
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_RoundTrip(benchmark::State& state) {
  EchoGateway gw;
  BenchStrategy s(gw.setting());
  Running running(s);
  zmq::context_t ctx;
  zmq::socket_t dealer(ctx, zmq::socket_type::dealer);
  dealer.set(zmq::sockopt::linger, 0);
  dealer.connect(gw.client_url());
  for (int i = 0; i < 200; ++i) {  // warm up both paths (and wait for the strategy to be ready)
    kit_round_trip(s);
    bare_round_trip(dealer);
  }
  std::vector<double> kit;
  std::vector<double> bare;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bare_round_trip(dealer);
    auto t1 = Clock::now();
    kit_round_trip(s);
    auto t2 = Clock::now();
    bare.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    kit.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  state.counters["bare_p50_us"] = percentile(bare, 0.5);
  state.counters["kit_p50_us"] = percentile(kit, 0.5);
  state.counters["bare_p99_us"] = percentile(bare, 0.99);
  state.counters["kit_p99_us"] = percentile(kit, 0.99);
  state.counters["kit_vs_bare_p50"] = percentile(kit, 0.5) / percentile(bare, 0.5);
}
BENCHMARK(BM_RoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void wait_placed(const EchoGateway& gw, long target) {
  while (gw.placed() < target) std::this_thread::yield();
}

void BM_PlaceOrderThroughput(benchmark::State& state) {
  const long n = state.range(0);
  EchoGateway gw;
  BenchStrategy s(gw.setting());
  Running running(s);
  zmq::context_t ctx;
  zmq::socket_t dealer(ctx, zmq::socket_type::dealer);
  dealer.set(zmq::sockopt::linger, 0);
  dealer.connect(gw.client_url());

  pb_client::PlaceOrder order;
  order.set_msg_type(client_msg::MsgType::place_order);
  order.set_cl_order_id(std::string(36, 'c'));
  order.set_instrument_id("600519.XSHG");
  order.set_strategy_id(1);
  order.set_side(1);
  order.set_order_price(1688.5);
  order.set_order_qty(100);

  double kit_seconds = 0;
  double bare_seconds = 0;
  long expected = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i) {
      dealer.send(zmq::buffer(client_msg::serialize(order)), zmq::send_flags::none);
    }
    expected += n;
    wait_placed(gw, expected);
    auto t1 = Clock::now();
    for (long i = 0; i < n; ++i) {
      for (;;) {
        try {
          s.place_order(order);
          break;
        } catch (const QueueFull&) {
          std::this_thread::yield();  // the I/O thread is behind: wait for its next drain
        }
      }
    }
    expected += n;
    wait_placed(gw, expected);
    auto t2 = Clock::now();
    bare_seconds += std::chrono::duration<double>(t1 - t0).count();
    kit_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double orders = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["bare_orders_per_s"] = orders / bare_seconds;
  state.counters["kit_orders_per_s"] = orders / kit_seconds;
  state.counters["kit_vs_bare"] = bare_seconds / kit_seconds;
}
BENCHMARK(BM_PlaceOrderThroughput)
    ->Arg(100'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
