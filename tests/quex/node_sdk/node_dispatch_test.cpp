// The manager's messages by type, the readiness gate and the cost records.
#include <gtest/gtest.h>

#include "quex/node_sdk/node_fixture.hpp"

namespace vesmer::quex::node_sdk::testing {
namespace {

using utils::logger::testing::LogCapture;

// Builds a default message with only msg_type set; dispatch needs nothing more for these types.
template <class T>
T typed(int msg_type) {
  T m;
  m.set_msg_type(msg_type);
  return m;
}

using NodeDispatch = NodeTest;

TEST_F(NodeDispatch, HeartbeatAndLoginBeforeAndAfterReadiness) {
  // introduce drains the node's Ping, so the next message the manager expects is the node's reply.
  introduce();
  // Round 0 runs while the node is still loading and round 1 after make_ready, so each check must
  // hold in both states.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "loading" : "ready");
    LogCapture capture;
    node.handle_node_msg(typed<node_msg::Ping>(node_msg::MsgType::ping));
    manager.expect<node_msg::Pong>();
    node.handle_node_msg(typed<node_msg::Pong>(node_msg::MsgType::pong));
    // A Pong gets no answer within 100 ms and writes no info line.
    EXPECT_EQ(manager.recv(100), nullptr);
    EXPECT_TRUE(info_lines(capture).empty());
    node.handle_node_msg(typed<node_msg::ManagerNotLogin>(node_msg::MsgType::not_login));
    const auto first = manager.expect<node_msg::LoginReq>();
    node.handle_node_msg(typed<node_msg::ManagerNotLogin>(node_msg::MsgType::not_login));
    // Each not_login prompts a fresh LoginReq with a new request_id.
    EXPECT_NE(manager.expect<node_msg::LoginReq>().request_id(), first.request_id());
    make_ready();
  }
}

TEST_F(NodeDispatch, LoginAnswersAreOnlyLogged) {
  LogCapture capture;
  node_msg::LoginRsp rsp;
  rsp.set_node_name("node1");
  rsp.set_is_succ(false);
  rsp.set_text("密码错误");
  rsp.set_request_id("r1");
  // A LoginRsp is only logged: a failure logs the node, the reason and the request id, a success
  // only the node, and nothing is sent back.
  node.handle_node_msg(rsp);
  rsp.set_is_succ(true);
  node.handle_node_msg(rsp);
  EXPECT_EQ(
      info_lines(capture),
      (std::vector<std::string>{"登录失败: node1 原因:密码错误 请求ID:r1", "登录成功: node1"}));
  EXPECT_EQ(manager.recv(100), nullptr);
}

TEST_F(NodeDispatch, BusinessMessagesWaitForReadiness) {
  introduce();
  // Sequence k is set to 5 so the test can show that an ignored Breakpoint leaves it unchanged.
  node.put_msg_sequence("k", 5);
  LogCapture capture;
  node_msg::QryBrokerFundReq fund;
  fund.set_request_id("F1");
  node_msg::Breakpoint bp;
  bp.set_node_name("node1");
  node.handle_node_msg(fund);
  node.handle_node_msg(bp);
  node.handle_node_msg(node_msg::OrderEvent());
  EXPECT_EQ(manager.recv(100), nullptr);
  // Before readiness the Breakpoint does not reset k; once ready, it resets k to 0, as checked
  // below.
  EXPECT_EQ(node.get_msg_sequence("k"), 5);
  const auto lines = info_lines(capture);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "尚未完成初始化, 忽略消息request_id: \"F1\"");
  EXPECT_EQ(lines[1], "尚未完成初始化, 忽略消息node_name: \"node1\"");
  // Each ignore line ends with the message's text form, which is empty for a default OrderEvent.
  EXPECT_EQ(lines[2], "尚未完成初始化, 忽略消息");

  // Order queries and cancel requests are handled while loading, with their cost records.
  node_msg::QryOrdersReq q;
  q.set_request_id("Q1");
  // QryOrdersReq is answered and CancelOrder reaches on_cancel_order_req even before readiness.
  node.handle_node_msg(q);
  EXPECT_EQ(manager.expect<node_msg::QryOrdersRsp>().request_id(), "Q1");
  node_msg::CancelOrder cancel;
  cancel.set_cl_order_id("X1");
  node.handle_node_msg(cancel);
  ASSERT_EQ(node.cancels.size(), 1u);
  const auto after = info_lines(capture);
  // The test clock stands still, so every cost line reads 0.0 ms; the first three lines are the
  // earlier ignore lines.
  EXPECT_EQ(std::vector<std::string>(after.begin() + 3, after.end()),
            (std::vector<std::string>{"QryOrdersReq cost 0.0 ms", "CancelOrder cost 0.0 ms"}));
}

TEST_F(NodeDispatch, ReadyNodeRoutesEveryListedType) {
  introduce();
  make_ready();
  // is_ready is asked twice but on_ready runs once.
  EXPECT_TRUE(node.is_ready());
  EXPECT_TRUE(node.is_ready());
  EXPECT_EQ(node.ready_calls, 1);
  node.put_msg_sequence("k", 5);
  LogCapture capture;
  node_msg::QryBrokerFundReq fund;
  fund.set_request_id("F1");
  node.handle_node_msg(fund);
  EXPECT_EQ(manager.expect<node_msg::QryBrokerFundRsp>().request_id(), "F1");
  node_msg::QryBrokerPosiReq posi;
  posi.set_request_id("P1");
  node.handle_node_msg(posi);
  EXPECT_EQ(manager.expect<node_msg::QryBrokerPosiRsp>().request_id(), "P1");
  node.handle_node_msg(node_msg::QrySblListReq());
  node.handle_node_msg(node_msg::LockSblReq());
  node.handle_node_msg(node_msg::QryLockRecordReq());
  node.handle_node_msg(node_msg::QryLockPositionReq());
  node_msg::Breakpoint bp;
  bp.set_msg_sequence(3);
  // Breakpoint logs its msg_sequence before its cost line and resets k to 0.
  node.handle_node_msg(bp);
  EXPECT_EQ(node.get_msg_sequence("k"), 0);
  node.handle_node_msg(node_msg::OrderEvent());  // not listed: dropped silently
  // PlaceOrder logs its text form, is confirmed, and then produces an OrderEvent.
  node.handle_node_msg(place_order_msg("CL1"));
  const auto lines = info_lines(capture);
  const std::vector<std::string> costs = {"QryBrokerFundReq cost 0.0 ms",
                                          "QryBrokerPosiReq cost 0.0 ms",
                                          "QrySblListReq cost 0.0 ms",
                                          "LockSblReq cost 0.0 ms",
                                          "QryLockRecordReq cost 0.0 ms",
                                          "QryLockPositionReq cost 0.0 ms",
                                          "msg_sequence: 3",
                                          "Breakpoint cost 0.0 ms"};
  // Only the first eight lines, the ninth line and the last line are pinned down; any lines
  // written between them are not checked.
  ASSERT_GE(lines.size(), costs.size() + 2);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), costs);
  EXPECT_EQ(lines[8].rfind("Received PlaceOrder: msg_type: 2001 cl_order_id: \"CL1\"", 0), 0u)
      << lines[8];
  EXPECT_EQ(lines.back(), "PlaceOrder cost 0.0 ms");
  EXPECT_EQ(manager.expect<node_msg::OrderConfirm>().cl_order_id(), "CL1");
  manager.expect<node_msg::OrderEvent>();
}

}  // namespace
}  // namespace vesmer::quex::node_sdk::testing
