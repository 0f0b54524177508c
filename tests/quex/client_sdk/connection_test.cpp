// The connections, login, heartbeat, I/O thread passes, run and destruction of BaseStrategy,
// against a gateway of ROUTER sockets in the test process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <optional>

#include "probe.hpp"
#include "support/forked_children.hpp"
#include "utils/logger_test_capture.hpp"

namespace vesmer::quex::client_sdk::testing {
namespace {

using utils::logger::Level;
using utils::logger::testing::CapturedRecord;
using utils::logger::testing::LogCapture;

bool has_record(const std::vector<CapturedRecord>& records, Level level, const std::string& text) {
  for (const auto& r : records) {
    if (r.level == level && r.message == text) return true;
  }
  return false;
}

std::size_t count_records(const std::vector<CapturedRecord>& records, const std::string& text) {
  std::size_t n = 0;
  for (const auto& r : records) n += r.message == text ? 1 : 0;
  return n;
}

class ConnectionTest : public ::testing::Test {
 protected:
  Gateway gw;
  TestClock clock;
};

TEST_F(ConnectionTest, LoginRequestIdentitiesAndLogLines) {
  LogCapture logs;
  Probe s(gw.setting(), clock);
  s.subscribe("600519.XSHG", QuoteType::MD_SNAPSHOT);  // makes the quote socket speak first
  Runner runner(s);

  const Received login = Gateway::expect(gw.client);
  ASSERT_EQ(login.type(), 6101u);
  const auto req = login.as<pb_client::LoginReq>();
  EXPECT_EQ(req.msg_type(), 6101);
  EXPECT_EQ(req.user_id(), "trader");
  EXPECT_EQ(req.passwd(), "s3cret-pw");
  EXPECT_EQ(req.request_id().size(), 36u);
  EXPECT_EQ(req.request_id()[14], '1');  // time-based UUID
  EXPECT_EQ(req.last_timestamp(), 0);
  // The client socket's identity is a time-based UUID text, distinct from the request id.
  ASSERT_EQ(login.identity.size(), 36u);
  EXPECT_EQ(login.identity[14], '1');
  EXPECT_NE(login.identity, req.request_id());

  pb_client::LoginRsp rsp;
  rsp.set_msg_type(client_msg::MsgType::login_rsp);
  rsp.set_is_succ(true);
  rsp.set_error_msg("ignored when the login succeeds");
  Gateway::send(gw.client, login.identity, rsp);

  // The quote socket has no identity of its own: the ROUTER makes up a 5-byte one.
  const Received sub = Gateway::expect(gw.quote);
  EXPECT_EQ(sub.type(), 6103u);
  EXPECT_EQ(sub.identity.size(), 5u);
  EXPECT_EQ(sub.identity[0], '\0');

  // The event socket carries the client's identity: the gateway reaches it by that name.
  pb_client::OrderEvent ev;
  ev.set_msg_type(client_msg::MsgType::order_event);
  Gateway::send(gw.event, login.identity, ev);
  ASSERT_TRUE(wait_until([&] { return s.called("on_order"); }));

  s.stop();
  EXPECT_EQ(runner.finish(), nullptr);  // stopped: run returns normally
  const auto records = logs.records();
  EXPECT_TRUE(has_record(records, Level::kInfo, "trader 开始登录"));
  EXPECT_TRUE(has_record(records, Level::kInfo, "登录成功"));
  EXPECT_EQ(count_records(records, "登录成功"), 1u);
  for (const auto& r : records) EXPECT_EQ(r.message.find("s3cret-pw"), std::string::npos);
}

TEST_F(ConnectionTest, RefusedLoginEndsTheIoThreadAndRunRaisesIt) {
  struct Case {
    std::string error_msg;
    std::string text;
  };
  for (const Case& c : {Case{"bad password", "登录失败: bad password"}, Case{"", "登录失败: "}}) {
    SCOPED_TRACE(c.text);
    LogCapture logs;
    Gateway gateway;
    Probe s(gateway.setting(), clock);
    Runner runner(s);
    const Received login = Gateway::expect(gateway.client);
    pb_client::LoginRsp rsp;
    rsp.set_msg_type(client_msg::MsgType::login_rsp);
    rsp.set_is_succ(false);
    rsp.set_error_msg(c.error_msg);
    Gateway::send(gateway.client, login.identity, rsp);

    const std::exception_ptr error = runner.finish();
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), StrategyError);
    EXPECT_EQ(error_text(error), c.text);
    EXPECT_TRUE(has_record(logs.records(), Level::kError, c.text));
  }
}

TEST_F(ConnectionTest, ManagerNotLoginSendsANewLoginEachTime) {
  LogCapture logs;
  Probe s(gw.setting(), clock);
  Runner runner(s);
  const std::string id = gw.accept_login();
  pb_client::ManagerNotLogin nl;
  nl.set_msg_type(client_msg::MsgType::not_login);
  Gateway::send(gw.client, id, nl);
  Gateway::send(gw.client, id, nl);

  const Received a = Gateway::expect(gw.client);
  const Received b = Gateway::expect(gw.client);
  ASSERT_EQ(a.type(), 6101u);
  ASSERT_EQ(b.type(), 6101u);
  EXPECT_EQ(a.identity, id);  // same socket, not reconnected
  EXPECT_NE(a.as<pb_client::LoginReq>().request_id(), b.as<pb_client::LoginReq>().request_id());
  EXPECT_EQ(count_records(logs.records(), "未登录重新连接"), 2u);
}

TEST_F(ConnectionTest, PingOnTheQuoteSocketIsAnsweredWithABarePongOnTheClientSocket) {
  Probe s(gw.setting(), clock);
  s.qry_quote_req();  // the quote socket speaks, so the gateway knows its identity
  Runner runner(s);
  gw.accept_login();
  const Received q = Gateway::expect(gw.quote);
  pb_client::Ping ping;
  ping.set_msg_type(client_msg::MsgType::ping);
  ping.set_msg_sequence(7);
  Gateway::send(gw.quote, q.identity, ping);

  const Received pong = Gateway::expect(gw.client);
  ASSERT_EQ(pong.type(), 3u);
  const auto p = pong.as<pb_client::Pong>();
  EXPECT_EQ(p.msg_type(), 3);
  EXPECT_EQ(p.msg_sequence(), 0);
  EXPECT_EQ(p.status(), 0);
  EXPECT_EQ(pong.frame.size(), 10u);  // header + the msg_type field alone
}

// While a hook holds the I/O thread, two messages wait on each socket; the next passes take one
// from each socket per pass, quote before event before client.
TEST_F(ConnectionTest, OneMessagePerSocketPerPassInQuoteEventClientOrder) {
  Probe s(gw.setting(), clock);
  std::latch release(1);
  s.inside_hook = [&](const std::string& hook) {
    if (hook == "on_qry_trade_rsp") release.wait();
  };
  s.qry_quote_req();
  Runner runner(s);
  const std::string id = gw.accept_login();
  const std::string quote_id = Gateway::expect(gw.quote).identity;

  pb_client::QryTradesRsp gate;
  gate.set_msg_type(client_msg::MsgType::qry_trade_rsp);
  Gateway::send(gw.client, id, gate);
  ASSERT_TRUE(wait_until([&] { return s.called("on_qry_trade_rsp"); }));

  pb_client::QryQuoteRsp q;
  q.set_msg_type(client_msg::MsgType::qry_quote_rsp);
  pb_client::OrderEvent e;
  e.set_msg_type(client_msg::MsgType::order_event);
  pb_client::QryOrdersRsp c;
  c.set_msg_type(client_msg::MsgType::qry_order_rsp);
  for (int i = 0; i < 2; ++i) {
    Gateway::send(gw.client, id, c);
    Gateway::send(gw.event, id, e);
    Gateway::send(gw.quote, quote_id, q);
  }
  std::this_thread::sleep_for(300ms);  // let all six reach the strategy's sockets
  release.count_down();
  ASSERT_TRUE(wait_until([&] { return s.calls().size() == 8; }));

  const std::vector<std::string> expected = {"on_start", "on_qry_trade_rsp", "on_qry_quote_rsp",
                                             "on_order", "on_qry_order_rsp", "on_qry_quote_rsp",
                                             "on_order", "on_qry_order_rsp"};
  EXPECT_EQ(s.hooks(), expected);
}

TEST_F(ConnectionTest, HeartbeatGoesOutWhenMoreThanThreeSecondsOfTheClockHavePassed) {
  Probe s(gw.setting(), clock);
  Runner runner(s);
  gw.accept_login();

  clock.advance(3s);  // exactly 3 s: not yet
  s.qry_trade_req();
  EXPECT_EQ(Gateway::expect(gw.client).type(), 3007u);
  EXPECT_TRUE(clock.wait_reads(s.io_thread()));  // the I/O thread checks the heartbeat at 3 s
  s.qry_order_req();
  EXPECT_EQ(Gateway::expect(gw.client).type(), 3005u);

  clock.advance(1ms);
  const Received ping = Gateway::expect(gw.client);
  ASSERT_EQ(ping.type(), 2u);
  EXPECT_EQ(ping.frame.size(), 10u);
  // The next one is due 3 s after the one just sent.
  clock.advance(3001ms);
  EXPECT_EQ(Gateway::expect(gw.client).type(), 2u);
}

TEST_F(ConnectionTest, FirstPassSendsAPingWhenRunStartsLateAfterConstruction) {
  Probe s(gw.setting(), clock);
  clock.advance(4s);
  Runner runner(s);
  EXPECT_EQ(Gateway::expect(gw.client).type(), 6101u);
  EXPECT_EQ(Gateway::expect(gw.client).type(), 2u);
}

TEST_F(ConnectionTest, ReadyTimeOutFollowsTheKitClock) {
  // Each case moves the clock only after run has read it once: its deadline is taken by then.
  {
    // on_start outlasts 10 s of the clock: run fails, the I/O thread carries on afterwards.
    Probe s(gw.setting(), clock);
    std::latch release(1);
    s.inside_start = [&] { release.wait(); };
    Runner runner(s);
    EXPECT_TRUE(wait_until([&] { return s.called("on_start"); }));
    EXPECT_TRUE(clock.wait_reads(runner.thread_id()));
    clock.advance(10s);
    const std::exception_ptr error = runner.finish();
    release.count_down();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error_text(error), "proxy thread failed to start within 10 seconds");
    EXPECT_THROW(std::rethrow_exception(error), StrategyError);
    gw.accept_login();
    s.qry_trade_req();
    Received next = Gateway::expect(gw.client);
    if (next.type() == 2) next = Gateway::expect(gw.client);  // the 10 s made a heartbeat due
    EXPECT_EQ(next.type(), 3007u);
  }
  {
    // on_start fails: run still waits the whole 10 s of the clock.
    Gateway gateway;
    Probe s(gateway.setting(), clock);
    s.inside_start = [] { throw std::runtime_error("start failed"); };
    Runner runner(s);
    ASSERT_TRUE(wait_until([&] { return s.called("on_start"); }));
    ASSERT_TRUE(clock.wait_reads(runner.thread_id()));
    clock.advance(9900ms);
    // A second reading means run saw 9.9 s pass and went on waiting.
    EXPECT_TRUE(clock.wait_reads(runner.thread_id(), 2));
    EXPECT_FALSE(runner.done());
    clock.advance(100ms);
    EXPECT_EQ(error_text(runner.finish()), "proxy thread failed to start within 10 seconds");
  }
  for (const bool stop_early : {false, true}) {
    // An endpoint ZeroMQ rejects ends the I/O thread before any login request. run waits out
    // the 10 s, unless the strategy is stopped meanwhile: then it raises the thread's error.
    SCOPED_TRACE(stop_early ? "stopped" : "waited out");
    Gateway gateway;
    Setting bad = gateway.setting();
    bad.quote_sub_url = "nonsense://endpoint";
    Probe s(bad, clock);
    Runner runner(s);
    std::this_thread::sleep_for(100ms);  // time for the I/O thread to fail, which run outlasts
    ASSERT_TRUE(clock.wait_reads(runner.thread_id()));
    EXPECT_FALSE(runner.done());
    if (stop_early) {
      s.stop();
      EXPECT_EQ(error_text(runner.finish()), "Protocol not supported");
    } else {
      clock.advance(10s);
      EXPECT_EQ(error_text(runner.finish()), "proxy thread failed to start within 10 seconds");
    }
    EXPECT_FALSE(s.called("on_start"));
    EXPECT_FALSE(Gateway::recv(gateway.client, 100ms).has_value());
  }
}

TEST_F(ConnectionTest, CalcRunsAtOnceThenOncePerIntervalOfTheClock) {
  Probe s(gw.setting(1000), clock);
  std::atomic<int> calls{0};
  s.inside_calc = [&] { ++calls; };
  Runner runner(s);
  // run reads the clock before each check and again after it, calc included: any three readings
  // from now hold a whole check that saw the clock as it is now.
  const auto one_check = [&] { return clock.wait_reads(runner.thread_id(), 3); };
  ASSERT_TRUE(wait_until([&] { return calls == 1; }));
  EXPECT_TRUE(one_check());
  EXPECT_EQ(calls, 1);
  clock.advance(999ms);
  EXPECT_TRUE(one_check());
  EXPECT_EQ(calls, 1);
  clock.advance(1ms);
  EXPECT_TRUE(wait_until([&] { return calls == 2; }));
  clock.advance(5s);  // a late check runs one calc, not one per missed interval
  EXPECT_TRUE(wait_until([&] { return calls == 3; }));
  EXPECT_TRUE(one_check());
  EXPECT_EQ(calls, 3);
}

TEST_F(ConnectionTest, CalcWithIntervalZeroRunsAtEveryCheck) {
  Probe s(gw.setting(0), clock);
  std::atomic<int> calls{0};
  s.inside_calc = [&] { ++calls; };
  Runner runner(s);
  EXPECT_TRUE(wait_until([&] { return calls > 50; }));
}

TEST_F(ConnectionTest, CalcErrorIsLoggedAndRaisedWhileTheIoThreadGoesOn) {
  LogCapture logs;
  Probe s(gw.setting(), clock);
  s.inside_calc = [] { throw std::runtime_error("boom"); };
  Runner runner(s);
  const std::exception_ptr error = runner.finish();
  EXPECT_EQ(error_text(error), "boom");
  EXPECT_TRUE(has_record(logs.records(), Level::kError, "std::runtime_error('boom')"));

  const std::string id = gw.accept_login();
  pb_client::QryOrdersRsp rsp;
  rsp.set_msg_type(client_msg::MsgType::qry_order_rsp);
  Gateway::send(gw.client, id, rsp);
  EXPECT_TRUE(wait_until([&] { return s.called("on_qry_order_rsp"); }));
  EXPECT_THROW(s.run(), std::logic_error);  // a strategy runs once
}

TEST_F(ConnectionTest, HookErrorEndsTheIoThreadOnlyAndRunRaisesIt) {
  Probe s(gw.setting(), clock);
  s.inside_hook = [](const std::string&) { throw std::invalid_argument("hook failed"); };
  Runner runner(s);
  const std::string id = gw.accept_login();
  pb_client::QryOrdersRsp rsp;
  rsp.set_msg_type(client_msg::MsgType::qry_order_rsp);
  Gateway::send(gw.client, id, rsp);
  Gateway::send(gw.client, id, rsp);
  const std::exception_ptr error = runner.finish();
  EXPECT_THROW(std::rethrow_exception(error), std::invalid_argument);
  EXPECT_EQ(error_text(error), "hook failed");
  EXPECT_EQ(s.hooks().size(), 2u);  // on_start and the first reply; the second waits unread
  // Builders still queue after the thread has ended.
  EXPECT_FALSE(s.qry_trade_req().empty());
}

TEST_F(ConnectionTest, UndecodableFramesAreReportedAndDropped) {
  LogCapture logs;
  Probe s(gw.setting(), clock);
  Probe other(gw.setting(), clock);  // the set of reported types is the whole process's
  Runner runner(s);
  const std::string id = gw.accept_login();

  const std::string unregistered("\x00\x00\x00\x08\x00\x00\x10\x93", 8);  // type 4243
  // Shorter than a header: the two type bytes present are the high-order ones, 0x01020000.
  const std::string short_frame("\x00\x00\x00\x06\x01\x02", 6);
  // A registered type (OrderEvent) whose payload is a truncated length-delimited field.
  const std::string bad_payload("\x00\x00\x00\x0a\x00\x00\x07\xdc\x52\x05", 10);
  for (const std::string* f :
       {&unregistered, &unregistered, &short_frame, &bad_payload, &bad_payload}) {
    Gateway::send_raw(gw.client, id, *f);
  }
  pb_client::QryOrdersRsp rsp;
  rsp.set_msg_type(client_msg::MsgType::qry_order_rsp);
  Gateway::send(gw.client, id, rsp);
  ASSERT_TRUE(wait_until([&] { return s.called("on_qry_order_rsp"); }));

  const auto records = logs.records();
  EXPECT_EQ(count_records(records, "忽略未注册的 QUEX 消息: message type 4243 not registered"), 1u);
  EXPECT_EQ(count_records(records, "忽略未注册的 QUEX 消息: message type 16908288 not registered"),
            1u);
  std::size_t parse_errors = 0;
  for (const auto& r : records) {
    if (r.level == Level::kError && r.message.rfind("QUEX 消息解析失败: ", 0) == 0) ++parse_errors;
  }
  EXPECT_EQ(parse_errors, 2u);

  // Another strategy meeting the same unregistered type reports nothing new.
  _log_unparsed(std::runtime_error("message type 4243 not registered"));
  EXPECT_EQ(
      count_records(logs.records(), "忽略未注册的 QUEX 消息: message type 4243 not registered"),
      1u);
}

TEST_F(ConnectionTest, DestroyingAStrategyWhileConnectedReturns) {
  {
    // Idle and logged in.
    Probe s(gw.setting(), clock);
    s.inside_calc = [] { throw std::runtime_error("leave run"); };
    Runner runner(s);
    EXPECT_NE(runner.finish(), nullptr);
    gw.accept_login();
  }
  {
    // Blocked in a send: the gateway reads nothing and the pipe is full.
    Gateway quiet;
    quiet.client.set(zmq::sockopt::rcvhwm, 10);
    quiet.client.set(zmq::sockopt::rcvbuf, 64 * 1024);
    Probe s(quiet.setting(), clock);
    s.inside_calc = [] { throw std::runtime_error("leave run"); };
    pb_client::PlaceOrder order;
    order.set_msg_type(client_msg::MsgType::place_order);
    order.set_attachment(std::string(16 * 1024, 'x'));
    for (int i = 0; i < 1500; ++i) s.place_order(order);  // more than the pipes and buffers hold
    Runner runner(s);
    EXPECT_NE(runner.finish(), nullptr);
    std::this_thread::sleep_for(200ms);
  }
  SUCCEED();  // reaching here means neither destruction hung
}

// A worker forked while the strategy runs holds a copy of it. The child destroys that copy and
// leaves, by _exit or by exit (static destructors and the leak check run): it ends, and the
// parent's strategy goes on over the same connections. Several children per way of leaving, a
// millisecond apart, so that some are forked while `run` waits on its condition variable and
// others while it does not.
TEST_F(ConnectionTest, AForkedChildDestroysItsCopyAndEndsWhileTheParentGoesOn) {
  constexpr int kChildren = 8;
  std::optional<Probe> s(std::in_place, gw.setting(), clock);
  Runner runner(*s);
  const std::string id = gw.accept_login();
  ASSERT_TRUE(wait_until([&] { return s->called("on_start"); }));

  for (const bool exit_handlers : {false, true}) {
    SCOPED_TRACE(exit_handlers ? "children leave by exit" : "children leave by _exit");
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        s.reset();
        if (exit_handlers) std::exit(0);
        ::_exit(0);
      }
      ASSERT_GT(pid, 0) << "fork: " << std::strerror(errno);
      children.push_back(pid);
      std::this_thread::sleep_for(1ms);
    }
    const auto reaped = vesmer::testing::reap_children(children);
    EXPECT_EQ(reaped.stuck, 0u) << reaped.stuck << " of " << kChildren
                                << " children were still destroying their copy after "
                                << vesmer::testing::kForkedChildBound.count()
                                << " s (their threads are shown above)";
    EXPECT_EQ(reaped.failed, 0) << reaped.failed << " of " << kChildren
                                << " children ended badly (a leak report or a crash)";
  }

  const std::string request_id = s->qry_order_req();
  const Received req = Gateway::expect(gw.client);
  ASSERT_EQ(req.type(), 3005u);
  EXPECT_EQ(req.as<pb_client::QryOrdersReq>().request_id(), request_id);
  pb_client::QryOrdersRsp rsp;
  rsp.set_msg_type(client_msg::MsgType::qry_order_rsp);
  rsp.set_request_id(request_id);
  Gateway::send(gw.client, id, rsp);
  EXPECT_TRUE(wait_until([&] { return s->called("on_qry_order_rsp"); }));
  EXPECT_FALSE(runner.done());
}

// The threads of this process, from /proc.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A strategy built but never run belongs to no process yet: a forked child may run it, and stop
// and destroy it as its own, which ends every thread it started (its I/O thread, the context's).
TEST_F(ConnectionTest, AForkedChildRunsAndStopsAStrategyItsParentOnlyBuilt) {
  std::optional<Probe> s(std::in_place, gw.setting(), clock);
  // The child allocates much; under the address sanitizer, whose allocator locks a fork does not
  // take, it could inherit one held by the gateway's I/O thread as it sets up its listeners.
  std::this_thread::sleep_for(100ms);
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = false;
    {
      s->qry_order_req();
      Runner runner(*s);
      ok = wait_until([&] { return s->called("on_qry_order_rsp"); });
      s->stop();
      ok = ok && runner.finish() == nullptr;
    }
    s.reset();
    ::_exit(ok && thread_count() == 1 ? 0 : 1);
  }
  ASSERT_GT(pid, 0) << "fork: " << std::strerror(errno);
  try {  // a gateway that throws still lets the child be reaped below
    const std::string id = gw.accept_login();
    EXPECT_EQ(Gateway::expect(gw.client).type(), 3005u);
    pb_client::QryOrdersRsp rsp;
    rsp.set_msg_type(client_msg::MsgType::qry_order_rsp);
    Gateway::send(gw.client, id, rsp);
  } catch (const zmq::error_t& e) {
    ADD_FAILURE() << "gateway: " << e.what();
  }
  const auto reaped = vesmer::testing::reap_children({pid});
  EXPECT_EQ(reaped.stuck, 0u) << "the child could not stop the strategy it ran (its threads are "
                                 "shown above)";
  EXPECT_EQ(reaped.failed, 0)
      << "the child's strategy got no answer, its run failed, or it left threads running";
}

}  // namespace
}  // namespace vesmer::quex::client_sdk::testing
