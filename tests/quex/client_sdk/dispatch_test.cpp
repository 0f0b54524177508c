// The three dispatchers: each listed type reaches its hook on the I/O thread, and types listed
// for another socket, or for none, reach nothing.
#include <gtest/gtest.h>

#include "probe.hpp"

namespace vesmer::quex::client_sdk::testing {
namespace {

using MT = client_msg::MsgType;

// A message of type M with its type number set, so that it frames with that number.
template <class M>
std::shared_ptr<google::protobuf::Message> msg(std::int32_t type) {
  // The message is returned as a base Message pointer, so rows of different types fit one vector.
  // Being shared lets one object, like refused, sit in two tables.
  auto m = std::make_shared<M>();
  m->set_msg_type(type);
  return m;
}

// One message to send on a socket and the hook it must produce there.
struct Row {
  std::shared_ptr<google::protobuf::Message> message;
  std::string hook;  // empty: ignored on this socket
};

// The probe is only built here. Each test starts it by wrapping it in a Runner.
class DispatchTest : public ::testing::Test {
 protected:
  // Sends every row's message on `socket`, then `sentinel`, and checks the hooks called after
  // on_start: the listed ones, in order, each on the I/O thread.
  void check(zmq::socket_t& socket, const std::string& identity, const std::vector<Row>& rows,
             const Row& sentinel) {
    // The rows go out in order on one connection and are read in that order, so the expected list
    // keeps row order.
    for (const Row& r : rows) Gateway::send(socket, identity, *r.message);
    Gateway::send(socket, identity, *sentinel.message);
    std::vector<std::string> expected;
    for (const Row& r : rows) {
      // A row with an empty hook must produce no call, so only the non-empty hooks are expected.
      if (!r.hook.empty()) expected.push_back(r.hook);
    }
    expected.push_back(sentinel.hook);
    // The sentinel comes last on its connection, so once its call is in, every row was handled.
    ASSERT_TRUE(wait_until([&] { return probe.calls().size() >= first_ + expected.size(); }));
    const std::vector<HookCall> calls = probe.calls();
    std::vector<std::string> got;
    for (std::size_t i = first_; i < calls.size(); ++i) {
      got.push_back(calls[i].hook);
      EXPECT_EQ(calls[i].thread, calls[0].thread) << calls[i].hook << " ran off the I/O thread";
    }
    // Moves first_ past this check's calls so the next check looks only at its own. An extra call
    // from an ignored row still lands in got and fails the comparison.
    first_ = calls.size();
    // Exact equality fails both when an ignored type reached a hook and when a listed hook was
    // missed or ran out of order.
    EXPECT_EQ(got, expected);
  }

  Gateway gw;
  TestClock clock;
  // gw and clock are declared first, so they are constructed before the probe that uses them.
  Probe probe{gw.setting(), clock};
  std::size_t first_ = 1;  // calls[0] is on_start, the I/O thread's first act
};

TEST_F(DispatchTest, EachSocketsTableReachesItsHooks) {
  probe.qry_quote_req();
  Runner runner(probe);
  const std::string id = gw.accept_login();
  const std::string quote_id = Gateway::expect(gw.quote).identity;
  // Fixes on_start's thread as the I/O thread that every later hook is compared against.
  ASSERT_NE(probe.calls().at(0).thread, std::this_thread::get_id());

  check(
      gw.client, id,
      {
          {msg<pb_client::QryStrategyInfoRsp>(MT::qry_strategy_info_rsp),
           "on_qry_strategy_info_rsp"},
          {msg<pb_client::QryInstrumentRsp>(MT::qry_instrument_rsp), "on_qry_instrument_rsp"},
          {msg<pb_client::TradeConfirm>(MT::trade_confirm), "on_trade_confirm"},
          {msg<pb_client::PlaceBatchOrderRsp>(MT::place_batch_order_rsp),
           "on_place_batch_order_rsp"},
          {msg<pb_client::OrderReject>(MT::place_order_reject), "on_order_reject"},
          {msg<pb_client::QryTradesRsp>(MT::qry_trade_rsp), "on_qry_trade_rsp"},
          {msg<pb_client::QryOrdersRsp>(MT::qry_order_rsp), "on_qry_order_rsp"},
          {msg<pb_client::QryBookStatRsp>(MT::qry_book_rsp), "on_qry_book_stat_rsp"},
          {msg<pb_client::QryStrategyPositionRsp>(MT::qry_strategy_position_rsp),
           "on_qry_strategy_posi_rsp"},
          {msg<pb_client::CancelReject>(MT::cancel_order_reject), "on_cancel_reject"},
          {msg<pb_client::CancelPendingConfirm>(MT::cancel_order_pending_confirm),
           "on_cancel_pending_confirm"},
          {msg<pb_client::CancelConfirm>(MT::cancel_order_confirm), "on_cancel_confirm"},
          {msg<pb_client::BookTradeRsp>(MT::book_trade_rsp), "on_book_trade_rsp"},
          {msg<pb_client::QryLockRecordRsp>(MT::qry_lock_record_rsp), "on_qry_lock_record_rsp"},
          {msg<pb_client::QryBrokerPosiRsp>(MT::qry_broker_position_rsp), "on_qry_broker_posi_rsp"},
          {msg<pb_client::QrySblListRsp>(MT::qry_sbl_list_rsp), "on_qry_sbl_list_rsp"},
          {msg<pb_client::QryBrokerFundRsp>(MT::qry_broker_fund_rsp), "on_qry_broker_fund_rsp"},
          {msg<pb_client::LockSblRsp>(MT::lock_sbl_rsp), "on_lock_sbl_rsp"},
          {msg<pb_client::QryLockPositionRsp>(MT::qry_lock_position_rsp),
           "on_qry_lock_position_rsp"},
          {msg<pb_client::UpdateStrategyParamsRsp>(MT::update_strategy_param_rsp),
           "on_update_strategy_params_rsp"},
          {msg<pb_client::StrategyControlRsp>(MT::strategy_crtl_rsp), "on_strategy_control_rsp"},
          {msg<pb_client::QryStrategyStatRsp>(MT::qry_strategy_stat_rsp),
           "on_qry_strategy_stat_rsp"},
          {msg<pb_client::QryBasketOrderRsp>(MT::qry_basket_order_rsp), "on_qry_basket_order_rsp"},
          {msg<pb_client::QryBasketOrderStatRsp>(MT::qry_basket_order_stat_rsp),
           "on_qry_basket_order_stat_rsp"},
          // Registered, but not the client socket's business.
          {msg<pb_client::OrderEvent>(MT::order_event), ""},
          {msg<pb_client::QryQuoteRsp>(MT::qry_quote_rsp), ""},
          {msg<pb_client::MDSnapshot>(MT::md_snapshot), ""},
          {msg<pb_client::Ping>(MT::ping), ""},
          {msg<pb_client::Pong>(MT::pong), ""},
          {msg<pb_client::SubscribeRsp>(MT::subscribe_rsp), ""},
          {msg<pb_client::ManagerErrorMsg>(MT::error_msg), ""},
      },
      {msg<pb_client::QryOrdersRsp>(MT::qry_order_rsp), "on_qry_order_rsp"});

  // On the client socket a refused login ends the I/O thread. Reaching the sentinel hooks after
  // this row shows the quote and event sockets did not act on it.
  auto refused = std::make_shared<pb_client::LoginRsp>();
  refused->set_msg_type(MT::login_rsp);
  refused->set_is_succ(false);  // only the client socket acts on a login answer
  check(gw.quote, quote_id,
        {
            {msg<pb_client::MDSnapshot>(MT::md_snapshot), "on_snapshot"},
            {msg<pb_client::QryQuoteRsp>(MT::qry_quote_rsp), "on_qry_quote_rsp"},
            {msg<pb_client::OrderEvent>(MT::order_event), ""},
            {msg<pb_client::QryOrdersRsp>(MT::qry_order_rsp), ""},
            {refused, ""},
        },
        {msg<pb_client::QryQuoteRsp>(MT::qry_quote_rsp), "on_qry_quote_rsp"});

  // The event socket is addressed by the client's identity, not one of its own.
  // OptionStrategyStatEvent is registered yet must reach no hook here.
  check(gw.event, id,
        {
            {msg<pb_client::OrderEvent>(MT::order_event), "on_order"},
            {msg<pb_client::StrategyStatEvent>(MT::strategy_stat_event), "on_strategy_stat"},
            {msg<pb_client::BasketOrderEvent>(MT::basket_order_event), "on_basket_order_event"},
            {msg<pb_client::OptionStrategyStatEvent>(MT::option_strategy_stat_event), ""},
            {msg<pb_client::QryOrdersRsp>(MT::qry_order_rsp), ""},
            {msg<pb_client::MDSnapshot>(MT::md_snapshot), ""},
            {refused, ""},
        },
        {msg<pb_client::OrderEvent>(MT::order_event), "on_order"});
}

TEST_F(DispatchTest, HooksReceiveTheDecodedMessage) {
  std::string seen;
  std::mutex m;
  // got is set before the Runner starts, so the I/O thread never calls it while it is empty.
  struct Reader : Probe {
    using Probe::Probe;
    std::function<void(const pb_client::QryOrdersRsp&)> got;
    void on_qry_order_rsp(pb_client::QryOrdersRsp& rsp) override { got(rsp); }
  } reader(gw.setting(), clock);
  reader.got = [&](const pb_client::QryOrdersRsp& rsp) {
    // seen is written on the I/O thread and read by the test thread, so both sides take m.
    const std::lock_guard lock(m);
    // order(0) relies on the reply sent below carrying exactly one order.
    seen = rsp.request_id() + "/" + rsp.order(0).cl_order_id();
  };
  Runner runner(reader);
  const std::string id = gw.accept_login();
  pb_client::QryOrdersRsp rsp;
  rsp.set_msg_type(MT::qry_order_rsp);
  rsp.set_request_id("req-7");
  rsp.add_order()->set_cl_order_id("c-9");
  Gateway::send(gw.client, id, rsp);
  EXPECT_TRUE(wait_until([&] {
    const std::lock_guard lock(m);
    return seen == "req-7/c-9";
  }));
}

}  // namespace
}  // namespace vesmer::quex::client_sdk::testing
