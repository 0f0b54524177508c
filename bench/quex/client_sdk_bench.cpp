// The strategy kit against bare ZeroMQ over the same loopback, measured in the same run:
//
// - round_trip: an order query through the kit (builder on the caller's thread, request queue,
//   I/O thread, gateway echo, dispatch to the reply hook) against a bare DEALER that encodes the
//   same query, sends it, waits for the same echo and decodes it. Both take turns within each
//   iteration; each repetition gives each side's median call time (the counters its 99th
//   percentile).
// - place_order: 100,000 place_order calls from the caller's thread until the gateway's ROUTER
//   has every frame, against two bare DEALERs sending the same orders: one handing the encoded
//   frames to a sending thread through a bounded queue, as the kit hands them to its I/O thread,
//   and one encoding and sending on the caller's thread (no hand-off at all).
// Real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "support/comparison.hpp"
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

// Both sides in one loop, in turn within each iteration (bare then kit on even iterations, kit
// then bare on odd ones), so that they share every moment of the machine's load; each
// repetition adds the median time of one call of each side to the results.
void BM_RoundTrip(benchmark::State& state, vesmer::bench::Comparison& bench) {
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
  const auto time_bare = [&] {
    const auto t0 = Clock::now();
    bare_round_trip(dealer);
    bare.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  };
  const auto time_kit = [&] {
    const auto t0 = Clock::now();
    kit_round_trip(s);
    kit.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  };
  std::size_t i = 0;
  for (auto _ : state) vesmer::bench::in_alternating_order(i++, {time_bare, time_kit});
  bench.add("round_trip/kit", percentile(kit, 0.5));
  bench.add("round_trip/bare", percentile(bare, 0.5));
  state.counters["bare_p99_us"] = percentile(bare, 0.99) * 1e6;
  state.counters["kit_p99_us"] = percentile(kit, 0.99) * 1e6;
}

constexpr long kOrders = 100'000;
constexpr std::size_t kQueueCapacity = 10'000;  // the kit's request queue holds as many

pb_client::PlaceOrder sample_order() {
  pb_client::PlaceOrder order;
  order.set_msg_type(client_msg::MsgType::place_order);
  order.set_cl_order_id(std::string(36, 'c'));
  order.set_instrument_id("600519.XSHG");
  order.set_strategy_id(1);
  order.set_side(1);
  order.set_order_price(1688.5);
  order.set_order_qty(100);
  return order;
}

void wait_placed(const EchoGateway& gw, long target) {
  while (gw.placed() < target) std::this_thread::yield();
}

// Each throughput side places kOrders orders from the caller's thread, timed until the gateway's
// ROUTER has every frame; its connection is up before the timing.
void BM_PlaceOrderKit(benchmark::State& state) {
  EchoGateway gw;
  BenchStrategy s(gw.setting());
  Running running(s);
  kit_round_trip(s);  // the I/O thread is running and logged in
  const pb_client::PlaceOrder order = sample_order();
  long expected = 0;
  for (auto _ : state) {
    for (long i = 0; i < kOrders; ++i) {
      for (;;) {
        try {
          s.place_order(order);
          break;
        } catch (const QueueFull&) {
          std::this_thread::yield();  // the I/O thread is behind: wait for its next drain
        }
      }
    }
    expected += kOrders;
    wait_placed(gw, expected);
  }
  state.counters["orders_per_s"] =
      benchmark::Counter(static_cast<double>(kOrders) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// A bare DEALER that encodes and sends every order on the caller's thread.
void BM_PlaceOrderBareCallerThread(benchmark::State& state) {
  EchoGateway gw;
  zmq::context_t ctx;
  zmq::socket_t dealer(ctx, zmq::socket_type::dealer);
  dealer.set(zmq::sockopt::linger, 0);
  dealer.connect(gw.client_url());
  bare_round_trip(dealer);  // connected
  const pb_client::PlaceOrder order = sample_order();
  long expected = 0;
  for (auto _ : state) {
    for (long i = 0; i < kOrders; ++i) {
      dealer.send(zmq::buffer(client_msg::serialize(order)), zmq::send_flags::none);
    }
    expected += kOrders;
    wait_placed(gw, expected);
  }
  state.counters["orders_per_s"] =
      benchmark::Counter(static_cast<double>(kOrders) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// A bare hand-off as a user would write it: the caller encodes each order and puts the frame on a
// bounded queue (a mutex, a condition variable, refused when kQueueCapacity frames wait, as the
// kit's queue refuses); a sending thread takes everything queued at once and sends it on a
// DEALER that only it touches.
class SendingThread {
 public:
  explicit SendingThread(zmq::socket_t& dealer) : dealer_(dealer), thread_([this] { loop(); }) {}
  ~SendingThread() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  SendingThread(const SendingThread&) = delete;
  SendingThread& operator=(const SendingThread&) = delete;

  // Takes `frame` and returns true, or leaves it and returns false when the queue is full.
  bool put(std::string& frame) {
    bool was_empty = false;
    {
      const std::lock_guard lock(mutex_);
      if (queue_.size() >= kQueueCapacity) return false;
      was_empty = queue_.empty();
      queue_.push_back(std::move(frame));
    }
    if (was_empty) wake_.notify_one();
    return true;
  }

 private:
  void loop() {
    std::vector<std::string> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::swap(batch, queue_);
      }
      for (const std::string& frame : batch)
        dealer_.send(zmq::buffer(frame), zmq::send_flags::none);
      batch.clear();
    }
  }

  zmq::socket_t& dealer_;  // used by the sending thread alone once it runs
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> queue_;  // guarded by mutex_
  bool stop_ = false;               // guarded by mutex_
  std::thread thread_;
};

void BM_PlaceOrderBareSendingThread(benchmark::State& state) {
  EchoGateway gw;
  zmq::context_t ctx;
  zmq::socket_t dealer(ctx, zmq::socket_type::dealer);
  dealer.set(zmq::sockopt::linger, 0);
  dealer.connect(gw.client_url());
  bare_round_trip(dealer);  // connected, before the sending thread takes the socket over
  SendingThread sender(dealer);
  const pb_client::PlaceOrder order = sample_order();
  long expected = 0;
  for (auto _ : state) {
    for (long i = 0; i < kOrders; ++i) {
      std::string frame = client_msg::serialize(order);
      while (!sender.put(frame)) std::this_thread::yield();  // the sender is behind
    }
    expected += kOrders;
    wait_placed(gw, expected);
  }
  state.counters["orders_per_s"] =
      benchmark::Counter(static_cast<double>(kOrders) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::real);
  bench
      .group("round_trip",
             [](benchmark::internal::Benchmark* b) {
               b->Iterations(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
             })
      .side("both_sides", [&bench](benchmark::State& s) { BM_RoundTrip(s, bench); })
      .compare("kit", "bare");
  bench
      .group("place_order",
             [](benchmark::internal::Benchmark* b) {
               b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
             })
      .side("kit", BM_PlaceOrderKit)
      .side("bare_sending_thread", BM_PlaceOrderBareSendingThread)
      .side("bare_caller_thread", BM_PlaceOrderBareCallerThread)
      .compare("kit", "bare_sending_thread")
      .compare("kit", "bare_caller_thread");
  return bench.run();
}
