// Test stand-ins for the strategy kit: a strategy gateway of three ROUTER sockets on loopback
// ephemeral ports, a clock driven by hand, a probe strategy that records its hook calls, and a
// runner that calls `run` on a thread of its own. The gateway's sockets belong to the test
// thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/quex/client_sdk.hpp"

namespace vesmer::quex::client_sdk::testing {

namespace client_msg = protos::client_msg;
using namespace std::chrono_literals;

// Polls `pred` every millisecond until it holds or `timeout` passes; returns its last value.
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A clock moved by hand that counts its readings per thread. The kit waits on its clock by reading
// it at every pause, so a thread's next reading shows the tests where that thread's wait stands:
// once `run` has read the clock, its deadline is taken, and a reading after an advance has seen it.
class TestClock final : public Clock {
 public:
  explicit TestClock(std::int64_t micros = 1'700'000'000'000'000) : micros_(micros) {}
  SysTime now() const override {
    {
      const std::lock_guard lock(mutex_);
      ++reads_[std::this_thread::get_id()];
    }
    return SysTime(Micros(micros_.load()));
  }
  void advance(Micros d) { micros_ += d.count(); }
  std::int64_t micros() const { return micros_.load(); }

  // Waits until `thread` reads the clock `n` more times; false when it does not within 5 s.
  bool wait_reads(std::thread::id thread, std::size_t n = 1) const {
    const std::size_t from = reads(thread);
    return wait_until([&] { return reads(thread) >= from + n; });
  }

 private:
  std::size_t reads(std::thread::id thread) const {
    const std::lock_guard lock(mutex_);
    const auto it = reads_.find(thread);
    return it == reads_.end() ? 0 : it->second;
  }

  std::atomic<std::int64_t> micros_;
  mutable std::mutex mutex_;
  mutable std::map<std::thread::id, std::size_t> reads_;
};

// One message as a ROUTER receives it: the peer's identity and the frame.
struct Received {
  std::string identity;
  std::string frame;

  std::uint32_t type() const {
    std::uint32_t t = 0;
    for (std::size_t i = 4; i < 8 && i < frame.size(); ++i) {
      t = (t << 8) | static_cast<unsigned char>(frame[i]);
    }
    return t;
  }
  template <class M>
  M as() const {
    M m;
    EXPECT_TRUE(m.ParseFromArray(frame.data() + 8, static_cast<int>(frame.size() - 8)));
    return m;
  }
};

class Gateway {
 public:
  Gateway() {
    for (zmq::socket_t* s : {&quote, &event, &client}) {
      s->set(zmq::sockopt::linger, 0);
      s->set(zmq::sockopt::router_mandatory, 1);
      s->bind("tcp://127.0.0.1:*");
    }
  }

  static std::string url(zmq::socket_t& s) { return s.get(zmq::sockopt::last_endpoint); }

  Setting setting(std::int64_t interval = 1000) {
    return Setting("trader", "s3cret-pw", 42, interval, url(quote), url(event), url(client));
  }

  // The next message on `socket`, or nullopt after `timeout`.
  static std::optional<Received> recv(zmq::socket_t& socket,
                                      std::chrono::milliseconds timeout = 5s) {
    zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, timeout) == 0) return std::nullopt;
    zmq::message_t id;
    zmq::message_t frame;
    (void)socket.recv(id);
    (void)socket.recv(frame);
    return Received{id.to_string(), frame.to_string()};
  }

  // The next message on `socket`, failing the test when none comes.
  static Received expect(zmq::socket_t& socket) {
    auto r = recv(socket);
    if (!r) ADD_FAILURE() << "no message reached the gateway";
    return r.value_or(Received{});
  }

  // Sends a raw frame to `identity`, retrying while the peer is not yet known to the ROUTER.
  static void send_raw(zmq::socket_t& socket, const std::string& identity,
                       const std::string& frame) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      try {
        socket.send(zmq::buffer(identity), zmq::send_flags::sndmore);
        socket.send(zmq::buffer(frame), zmq::send_flags::none);
        return;
      } catch (const zmq::error_t& e) {
        if (e.num() != EHOSTUNREACH || std::chrono::steady_clock::now() > deadline) throw;
        std::this_thread::sleep_for(1ms);
      }
    }
  }
  static void send(zmq::socket_t& socket, const std::string& identity,
                   const google::protobuf::Message& msg) {
    send_raw(socket, identity, client_msg::serialize(msg));
  }

  // Receives the login request and answers it; returns the client identity.
  std::string accept_login() {
    const Received login = expect(client);
    EXPECT_EQ(login.type(), 6101u);
    pb_client::LoginRsp rsp;
    rsp.set_msg_type(client_msg::MsgType::login_rsp);
    rsp.set_is_succ(true);
    send(client, login.identity, rsp);
    return login.identity;
  }

  zmq::context_t ctx;
  zmq::socket_t quote{ctx, zmq::socket_type::router};
  zmq::socket_t event{ctx, zmq::socket_type::router};
  zmq::socket_t client{ctx, zmq::socket_type::router};
};

// Calls run() on a thread of its own. Destroying the runner stops the strategy and joins.
class Runner {
 public:
  explicit Runner(BaseStrategy& strategy) : strategy_(strategy) {
    thread_ = std::thread([this] {
      try {
        strategy_.run();
      } catch (...) {
        error_ = std::current_exception();
      }
      done_ = true;
    });
  }
  ~Runner() {
    strategy_.stop();
    if (thread_.joinable()) thread_.join();
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  bool done() const { return done_.load(); }
  // The thread that calls run, until finish joins it.
  std::thread::id thread_id() const { return thread_.get_id(); }
  // Waits for run to end; its error, or nullptr when it returned.
  std::exception_ptr finish(std::chrono::milliseconds timeout = 10s) {
    EXPECT_TRUE(wait_until([this] { return done(); }, timeout)) << "run did not end";
    if (done_ && thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  BaseStrategy& strategy_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::exception_ptr error_;
};

inline std::string error_text(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
  return "";
}

}  // namespace vesmer::quex::client_sdk::testing
