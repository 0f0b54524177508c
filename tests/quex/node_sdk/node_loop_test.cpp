// Construction, login, the main loop's timing rules, the day change and the loop's faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "quex/node_sdk/node_fixture.hpp"
#include "support/forked_children.hpp"
#include "vesmer/errors.hpp"

namespace vesmer::quex::node_sdk::testing {
namespace {

using utils::logger::testing::LogCapture;

TEST(NodeConstruction, OpensTheStoreLogsAndSendsNothing) {
  TempFile file;
  Manager manager;
  TestClock clock(make_local(2024, 1, 2, 10));
  LogCapture capture;
  const NodeSetting setting("node1", 2, "broker1", manager.endpoint(), "", "", file.url());
  TestNode node(kTradeDate, setting, clock);
  const auto lines = info_lines(capture);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2024-01-02 " + to_string(setting));
  EXPECT_EQ(lines[1], "Listening manager node msg on " + manager.endpoint());
  EXPECT_EQ(manager.recv(200), nullptr);
  EXPECT_FALSE(node.is_ready());
  EXPECT_EQ(node.order_seq, 0);
  EXPECT_EQ(node.account_position.num_columns(), 16u);
  EXPECT_EQ(node.node_socket.get(zmq::sockopt::sndhwm), 100000);
  EXPECT_EQ(node.node_socket.get(zmq::sockopt::rcvhwm), 100000);
  EXPECT_EQ(node.node_socket.get(zmq::sockopt::sndtimeo), 5000);
}

class NodeRun : public NodeTest {
 protected:
  // Runs `steps[i]` at the end of pass i + 1 (from lock_sbl); after the last step the clock moves
  // to the next day, which ends the loop.
  void run_passes(std::vector<std::function<void()>> steps) {
    node.each_pass = [this, steps = std::move(steps)] {
      const auto i = static_cast<std::size_t>(node.passes - 1);
      if (i < steps.size()) steps[i]();
      if (i + 1 >= steps.size()) clock.set(make_local(2024, 1, 3, 0, 0, 0));
    };
    node.run();
  }
  // Everything the node sent so far: learns the node's identity too.
  std::vector<std::unique_ptr<google::protobuf::Message>> sent() { return manager.drain(100); }
};

TEST_F(NodeRun, LogsInWaitsQueriesAndLeavesAtTheDayChange) {
  LogCapture capture;
  const SysTime start = clock.now();
  std::vector<std::unique_ptr<google::protobuf::Message>> first;
  run_passes({[&] { first = sent(); }});
  ASSERT_EQ(first.size(), 3u);
  const auto login = static_cast<const node_msg::LoginReq&>(*first[0]);
  EXPECT_EQ(first[0]->GetDescriptor(), node_msg::LoginReq::descriptor());
  EXPECT_EQ(login.node_name(), "node1");
  EXPECT_EQ(login.node_type(), 2);
  EXPECT_EQ(login.request_id().size(), 36u);
  EXPECT_EQ(login.request_id()[14], '1');  // version 1
  EXPECT_EQ(first[1]->GetDescriptor(), node_msg::QryStrategyInfoReq::descriptor());
  EXPECT_EQ(first[2]->GetDescriptor(), node_msg::QryInstrumentReq::descriptor());
  EXPECT_EQ(static_cast<const node_msg::QryInstrumentReq&>(*first[2]).node_name(), "node1");
  EXPECT_EQ(node.passes, 1);
  EXPECT_EQ(node.timer_calls, 0);  // not ready: no cycle, no ping
  const auto lines = info_lines(capture);
  EXPECT_EQ(lines.front(), "节点登录");
  EXPECT_EQ(lines.back(), "发生日切退出: 2024-01-02 -> 2024-01-03");
  (void)start;
}

TEST_F(NodeRun, StartsNoPassOnAnotherDay) {
  clock.set(make_local(2024, 1, 3, 9));
  LogCapture capture;
  node.run();
  EXPECT_EQ(node.passes, 0);
  EXPECT_EQ(sent().size(), 3u);  // login and both queries all the same
  EXPECT_EQ(info_lines(capture).back(), "发生日切退出: 2024-01-02 -> 2024-01-03");
}

node_msg::QryStrategyInfoRsp strategies_last() {
  node_msg::QryStrategyInfoRsp rsp;
  rsp.set_msg_type(node_msg::MsgType::qry_strategy_info_rsp);
  *rsp.add_data()->add_strategy_list() = strategy(7, "A1");
  rsp.set_is_last(true);
  return rsp;
}

node_msg::QryInstrumentRsp instruments_last() {
  node_msg::QryInstrumentRsp rsp;
  rsp.set_msg_type(node_msg::MsgType::qry_instrument_rsp);
  rsp.add_data()->set_instrument_id("600000.XSHG");
  rsp.set_is_last(true);
  return rsp;
}

TEST_F(NodeRun, OrdersWaitForTheFirstCycleThenCyclesKeepTheirPeriod) {
  LogCapture capture;
  std::vector<std::unique_ptr<google::protobuf::Message>> at_ready;
  run_passes({
      [&] {
        sent();
        manager.send(place_order_msg("CL1"));
        manager.send(place_order_msg("CL2"));
        manager.send(strategies_last());
        manager.send(instruments_last());
      },
      [&] { EXPECT_EQ(node.timer_calls, 0); },
      [&] {},
      [&] { EXPECT_EQ(node.timer_calls, 0); },
      [&] {
        // The pass that handled the last reference reply ran the first cycle at once.
        EXPECT_EQ(node.ready_calls, 1);
        EXPECT_EQ(node.timer_calls, 1);
        EXPECT_EQ(node.place_order_calls, 1);
        at_ready = sent();
        clock.advance(std::chrono::seconds(3));
      },
      [&] {
        EXPECT_EQ(node.timer_calls, 1);  // exactly 3 s: not yet
        clock.advance(Micros(1));
      },
      [&] { EXPECT_EQ(node.timer_calls, 2); },
  });
  const auto confirms = only<node_msg::OrderConfirm>(at_ready);
  ASSERT_EQ(confirms.size(), 2u);
  EXPECT_EQ(confirms[0].cl_order_id(), "CL1");
  EXPECT_EQ(confirms[1].cl_order_id(), "CL2");
  EXPECT_EQ(only<node_msg::OrderEvent>(at_ready).size(), 2u);
  EXPECT_EQ(only<node_msg::Ping>(at_ready).size(), 1u);
  EXPECT_EQ(at_ready.back()->GetDescriptor(), node_msg::Ping::descriptor());
  const std::string br = "\n                ";
  const auto lines = info_lines(capture);
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(),
                 br + "update_account_position 0s" + br + "update_order & update_trade_record 0s" +
                     br + "update_account_asset 0s" + br + "place_order 0s" + br),
      2);
  EXPECT_EQ(lines_starting(lines, "load_order 2, send event cost ").size(), 1u);
}

TEST_F(NodeRun, ResetsSequencesOnceInsideTheAfternoonWindow) {
  make_ready();
  struct Case {
    LocalTime at;
    bool reset;
  };
  const Case cases[] = {
      {make_local(2024, 1, 2, 15, 1, 0), false},
      {make_local(2024, 1, 2, 15, 1, 0, 1), true},
      {make_local(2024, 1, 2, 15, 59, 59, 999999), true},
      {make_local(2024, 1, 2, 16, 0, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_local(c.at));
    node.put_msg_sequence("k", 7);
    node.passes = 0;
    clock.set(c.at - std::chrono::seconds(3));  // run's start-up wait moves the clock 3 s
    run_passes({[&] { EXPECT_EQ(node.get_msg_sequence("k"), 7); }, [&] {}});
    EXPECT_EQ(node.get_msg_sequence("k"), c.reset ? 0 : 7);
    sent();
  }
  // One run resets at most once.
  node.passes = 0;
  clock.set(make_local(2024, 1, 2, 15, 30));
  run_passes({[&] {}, [&] { node.put_msg_sequence("k", 9); }, [&] {}});
  EXPECT_EQ(node.get_msg_sequence("k"), 9);
}

TEST_F(NodeRun, DropsFramesThatDoNotDecode) {
  LogCapture capture;
  run_passes({
      [&] {
        sent();
        manager.send_frame("abc");  // shorter than the header
        std::string unknown(8, '\0');
        unknown[4] = '\x12';  // type 0x12000000: not registered
        manager.send_frame(unknown);
        std::string bad = node_msg::serialize(place_order_msg("CL1"));
        bad.resize(bad.size() - 3);  // payload cut short
        manager.send_frame(bad);
        node_msg::Ping ping;
        ping.set_msg_type(node_msg::MsgType::ping);
        manager.send(ping);
      },
      [&] {},
      [&] {},
      [&] {},
      [&] {},
  });
  EXPECT_EQ(only<node_msg::Pong>(sent()).size(), 1u);
  const auto dropped = lines_starting(info_lines(capture), "drop frame of ");
  ASSERT_EQ(dropped.size(), 3u);
  // An input shorter than a header decodes as type 0, which no registry holds.
  EXPECT_EQ(dropped[0], "drop frame of 3 bytes: message type 0 not registered");
}

TEST_F(NodeRun, SaysItIsWaitingEveryThirtySeconds) {
  LogCapture capture;
  const auto step = [&] { clock.advance(std::chrono::seconds(10)); };
  run_passes({step, step, step, step, step, step, step});
  EXPECT_EQ(
      lines_starting(info_lines(capture), "waiting for the manager's reference replies").size(),
      2u);
}

TEST_F(NodeRun, RejectsSetAsideOrdersWhenAnErrorEndsTheRun) {
  node.timer_action = [] { throw std::runtime_error("counter down"); };
  node.each_pass = [&] {
    if (node.passes == 1) {
      sent();
      manager.send(place_order_msg("CL1"));
      manager.send(strategies_last());
      manager.send(instruments_last());
    }
  };
  EXPECT_THROW(node.run(), std::runtime_error);
  const auto rejects = only<node_msg::OrderReject>(sent());
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_EQ(rejects[0].cl_order_id(), "CL1");
  EXPECT_EQ(rejects[0].text(), "counter down");
  EXPECT_EQ(rejects[0].reject_qty(), 200);
}

TEST_F(NodeRun, RejectsOrdersSetAsideWhenTheDayChanges) {
  // The node never becomes ready, so the order is still set aside when the date moves on.
  LogCapture capture;
  run_passes({[&] {
                sent();
                manager.send(place_order_msg("CL1"));
              },
              [&] {}});
  const auto rejects = only<node_msg::OrderReject>(sent());
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_EQ(rejects[0].cl_order_id(), "CL1");
  EXPECT_EQ(rejects[0].text(), "发生日切退出: 2024-01-02 -> 2024-01-03");
  EXPECT_EQ(info_lines(capture).back(), "发生日切退出: 2024-01-02 -> 2024-01-03");
}

TEST_F(NodeRun, AnAdapterWithoutPlaceOrderEndsTheFirstCycle) {
  struct Bare : TestNode {
    using TestNode::TestNode;
    void place_order() override { Node::place_order(); }
  };
  TempFile other;
  Bare bare(kTradeDate, NodeSetting("n", 2, "b", manager.endpoint(), "", "", other.url()), clock,
            [this](Micros d) { clock.advance(d); });
  bare.is_instrument_ready = bare.is_strategy_info_ready = true;
  EXPECT_THROW(bare.run(), NotImplementedError);
}

TEST_F(NodeRun, CycleTimingLinesMeasureElapsedTimeNotTheClockOfDay) {
  // The adapter's clock is set an hour on while place_order runs, as when the time of day jumps;
  // the step itself takes no time.
  struct Jumping : TestNode {
    Jumping(const NodeSetting& setting, TestClock& clock)
        : TestNode(kTradeDate, setting, clock, [&clock](Micros d) { clock.advance(d); }),
          clock_(clock) {}
    void place_order() override {
      TestNode::place_order();
      clock_.advance(std::chrono::hours(1));
    }
    TestClock& clock_;
  };
  TempFile other;
  Jumping jumping(NodeSetting("n", 2, "b", manager.endpoint(), "", "", other.url()), clock);
  jumping.is_instrument_ready = jumping.is_strategy_info_ready = true;
  jumping.each_pass = [&] { clock.set(make_local(2024, 1, 3, 0, 0, 0)); };
  LogCapture capture;
  jumping.run();
  ASSERT_EQ(jumping.place_order_calls, 1);
  const std::string br = "\n                ";
  const auto lines = info_lines(capture);
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(),
                 br + "update_account_position 0s" + br + "update_order & update_trade_record 0s" +
                     br + "update_account_asset 0s" + br + "place_order 0s" + br),
      1);
}

// A worker forked from inside the running node holds a copy of it. The child destroys that copy
// and leaves, by _exit or by exit (static destructors and the leak check run): it ends, and the
// parent's node goes on with its socket and its store.
TEST_F(NodeRun, AForkedChildDestroysItsCopyAndEndsWhileTheParentGoesOn) {
  run_passes({[&] {
                (void)sent();  // the login and both queries
                node.put_msg_sequence("orders", 5);
                for (const bool exit_handlers : {false, true}) {
                  SCOPED_TRACE(exit_handlers ? "child leaves by exit" : "child leaves by _exit");
                  const pid_t pid = ::fork();
                  if (pid == 0) {
                    node.~TestNode();
                    if (exit_handlers) std::exit(0);
                    ::_exit(0);
                  }
                  ASSERT_GT(pid, 0) << "fork: " << std::strerror(errno);
                  const auto reaped = vesmer::testing::reap_children({pid});
                  EXPECT_EQ(reaped.stuck, 0u) << "the child was still destroying its copy after "
                                              << vesmer::testing::kForkedChildBound.count()
                                              << " s (its threads are shown above)";
                  EXPECT_EQ(reaped.failed, 0) << "the child ended badly (a leak report or a crash)";
                }
                node_msg::Ping ping;
                ping.set_msg_type(node_msg::MsgType::ping);
                manager.send(ping);
              },
              [&] {
                manager.expect<node_msg::Pong>();  // received, answered in this pass
                EXPECT_EQ(node.get_msg_sequence("orders"), 5);
                node.put_msg_sequence("orders", 6);
                EXPECT_EQ(node.get_msg_sequence("orders"), 6);
              }});
}

}  // namespace
}  // namespace vesmer::quex::node_sdk::testing

namespace vesmer::quex::node_sdk::testing {
namespace {

// With no manager to take frames the socket's queue fills; a send it cannot queue raises.
TEST(NodeSend, AFrameThatCannotBeQueuedRaisesUndoesTheLinkItConfirmsAndLosesNoOrder) {
  TempFile file;
  TestClock clock(make_local(2024, 1, 2, 10));
  TestNode node(kTradeDate, NodeSetting("n", 2, "b", "tcp://127.0.0.1:9", "", "", file.url()),
                clock);
  // Nothing listens there: frames queue up to the send high-water mark, then none is taken.
  int sent = 0;
  try {
    for (; sent < 400000; ++sent) node.ping();
    FAIL() << "no send refused";
  } catch (const zmq::error_t& e) {
    EXPECT_EQ(e.num(), EAGAIN);
  }
  EXPECT_GE(sent, 100000);
  node.db.query(
      "INSERT INTO intra_order (order_id, order_time, trade_date, account_id, strategy_name, "
      "investor_id, market, security_id, side, position_effect, algo_params, user_id, "
      "strategy_id, cl_order_id) VALUES ('P', '2024-01-02 09:30:00', '2024-01-02', 'A1', 's', "
      "'i', 'XSHG', '600000', 1, 0, '{}', 'u', 7, 'CL-P')");
  node.db.query(
      "INSERT INTO intra_sub_order (parent_order_id, order_id, order_time, counter_order_id, "
      "trade_date, side, position_effect) VALUES ('P', 'S', '2024-01-02 09:30:00', 'C1', "
      "'2024-01-02', 1, 0)");
  IntraTradingRecord t("A1", "n", 2);
  t.trade_id = "T1";
  t.trade_date = kTradeDate;
  t.counter_order_id = "C1";
  node.db.upsert("intra_tradingrecord", t.to_row(), IntraTradingRecord::keys());
  EXPECT_THROW(node.update_unmatched_trade(), zmq::error_t);
  const Rows rows =
      node.db.query("SELECT strategy_id, order_id FROM intra_tradingrecord").records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("strategy_id"), Value(0));  // not linked: the next cycle tries again
  EXPECT_EQ(rows[0].at("order_id"), Value(""));

  // A reject that cannot go out does not cost the rest of the batch: the good order is stored
  // before its own confirmation fails to go out.
  LogCapture capture;
  node.strategy_info[7] = strategy(7, "A1");
  EXPECT_THROW(node.load_order({place_order_msg("BAD", 99), place_order_msg("CL1")}), zmq::error_t);
  EXPECT_EQ(lines_starting(info_lines(capture), "order reject not sent: ").size(), 1u);
  EXPECT_EQ(node.db.query("SELECT cl_order_id FROM intra_order WHERE cl_order_id = 'CL1'")
                .records()
                .size(),
            1u);
}

}  // namespace
}  // namespace vesmer::quex::node_sdk::testing
