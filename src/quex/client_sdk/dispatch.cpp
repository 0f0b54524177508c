// The three dispatchers of BaseStrategy. Each holds a fixed table that is tested in order; the
// first row whose message type matches acts, and a message no row matches is ignored without a
// log. Rows match by the decoded message's C++ type, never by the type number.
#include <array>

#include "quex/client_sdk/io.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::quex::client_sdk {

using google::protobuf::Message;

// Every row function has the Row signature, so the three tables can hold them as plain function
// pointers; a row both tests and acts, so each message costs at most one call per row.
struct Dispatch {
  // Acts and returns true when the message is of the row's type; returns false otherwise.
  using Row = bool (*)(BaseStrategy&, Message&);

  // Binds one message type to one member function at compile time; each instantiation is a
  // separate function with the Row signature, and the match is decided by dynamic_cast on the
  // decoded message.
  template <class M, void (BaseStrategy::*Hook)(M&)>
  static bool hook(BaseStrategy& self, Message& msg) {
    auto* typed = dynamic_cast<M*>(&msg);
    if (typed == nullptr) return false;
    (self.*Hook)(*typed);  // through the object: a derived hook takes effect
    return true;
  }

  // Claims a message of type M without acting: the scan stops and nothing happens, which differs
  // from having no matching row only in that later rows are not tried.
  template <class M>
  static bool ignore(BaseStrategy&, Message& msg) {
    return dynamic_cast<M*>(&msg) != nullptr;
  }

  // On a failed login the response's error text is logged and thrown as StrategyError; it leaves
  // the dispatcher and proxy, and io_thread_body keeps it for run to rethrow unless a stop was
  // requested.
  static bool login_rsp(BaseStrategy&, Message& msg) {
    auto* rsp = dynamic_cast<pb_client::LoginRsp*>(&msg);
    if (rsp == nullptr) return false;
    if (rsp->is_succ()) {
      utils::logger::logger.info("登录成功");
      return true;
    }
    const std::string text = "登录失败: " + rsp->error_msg();
    utils::logger::logger.error(text);
    throw StrategyError(text);
  }

  // Sends a fresh login request at once on the client socket from the I/O thread; each notice
  // triggers another login.
  static bool not_login(BaseStrategy& self, Message& msg) {
    if (dynamic_cast<pb_client::ManagerNotLogin*>(&msg) == nullptr) return false;
    utils::logger::logger.info("未登录重新连接");
    self._login();
    return true;
  }

  // Goes through _handle_snapshot_msg, which repeats the cast and calls on_snapshot, rather than
  // calling on_snapshot here.
  static bool snapshot(BaseStrategy& self, Message& msg) {
    if (dynamic_cast<pb_client::MDSnapshot*>(&msg) == nullptr) return false;
    self._handle_snapshot_msg(msg);
    return true;
  }

  // The gateway's Ping on the quote socket is answered on the client socket, with a bare Pong.
  static bool pong(BaseStrategy& self, Message& msg) {
    if (dynamic_cast<pb_client::Ping*>(&msg) == nullptr) return false;
    // Only msg_type is set; the Pong is sent synchronously rather than queued, because the
    // dispatcher already runs on the I/O thread that uses the sockets.
    pb_client::Pong pong;
    pong.set_msg_type(protos::client_msg::MsgType::pong);
    self.send_on_client(pong);
    return true;
  }

  using B = BaseStrategy;
  // Each type appears in one row, so the order only sets how many casts a message costs: a login
  // response takes one, a basket order stat response twenty-seven.
  static constexpr std::array<Row, 27> kClient = {
      &login_rsp,
      &not_login,
      &hook<pb_client::QryStrategyInfoRsp, &B::on_qry_strategy_info_rsp>,
      &hook<pb_client::QryInstrumentRsp, &B::on_qry_instrument_rsp>,
      &hook<pb_client::TradeConfirm, &B::on_trade_confirm>,
      &hook<pb_client::PlaceBatchOrderRsp, &B::on_place_batch_order_rsp>,
      &hook<pb_client::OrderReject, &B::on_order_reject>,
      &hook<pb_client::QryTradesRsp, &B::on_qry_trade_rsp>,
      &hook<pb_client::QryOrdersRsp, &B::on_qry_order_rsp>,
      &hook<pb_client::QryBookStatRsp, &B::on_qry_book_stat_rsp>,
      &hook<pb_client::QrySignalKlineRsp, &B::on_qry_signal_kline_rsp>,
      &hook<pb_client::QryStrategyPositionRsp, &B::on_qry_strategy_posi_rsp>,
      &hook<pb_client::CancelReject, &B::on_cancel_reject>,
      &hook<pb_client::CancelPendingConfirm, &B::on_cancel_pending_confirm>,
      &hook<pb_client::CancelConfirm, &B::on_cancel_confirm>,
      &hook<pb_client::BookTradeRsp, &B::on_book_trade_rsp>,
      &hook<pb_client::QryLockRecordRsp, &B::on_qry_lock_record_rsp>,
      &hook<pb_client::QryBrokerPosiRsp, &B::on_qry_broker_posi_rsp>,
      &hook<pb_client::QrySblListRsp, &B::on_qry_sbl_list_rsp>,
      &hook<pb_client::QryBrokerFundRsp, &B::on_qry_broker_fund_rsp>,
      &hook<pb_client::LockSblRsp, &B::on_lock_sbl_rsp>,
      &hook<pb_client::QryLockPositionRsp, &B::on_qry_lock_position_rsp>,
      &hook<pb_client::UpdateStrategyParamsRsp, &B::on_update_strategy_params_rsp>,
      &hook<pb_client::StrategyControlRsp, &B::on_strategy_control_rsp>,
      &hook<pb_client::QryStrategyStatRsp, &B::on_qry_strategy_stat_rsp>,
      &hook<pb_client::QryBasketOrderRsp, &B::on_qry_basket_order_rsp>,
      &hook<pb_client::QryBasketOrderStatRsp, &B::on_qry_basket_order_stat_rsp>,
  };

  // The quote socket also carries the gateway's Ping, which the pong row answers on the client
  // socket.
  static constexpr std::array<Row, 3> kQuote = {
      &snapshot,
      &hook<pb_client::QryQuoteRsp, &B::on_qry_quote_rsp>,
      &pong,
  };

  // OptionStrategyStatEvent is claimed by the ignore row, so it is dropped just as an unmatched
  // message would be.
  static constexpr std::array<Row, 4> kEvent = {
      &hook<pb_client::OrderEvent, &B::on_order>,
      &hook<pb_client::StrategyStatEvent, &B::on_strategy_stat>,
      &hook<pb_client::BasketOrderEvent, &B::on_basket_order_event>,
      &ignore<pb_client::OptionStrategyStatEvent>,
  };

  // Returns after the first row that reports true; an exception thrown by a row or hook reaches
  // the caller unchanged.
  template <std::size_t N>
  static void run(const std::array<Row, N>& table, BaseStrategy& self, Message& msg) {
    for (const Row row : table) {
      if (row(self, msg)) return;
    }
  }
};

void BaseStrategy::_handle_client_msg(Message& proto_msg) {
  Dispatch::run(Dispatch::kClient, *this, proto_msg);
}

void BaseStrategy::_handle_quote_msg(Message& proto_msg) {
  // Checked before dispatch because the pong row writes on the client socket; the check applies to
  // every quote message, including those that would send nothing.
  if (!io_ || !io_->client) throw AssertionError("the client socket is not connected");
  Dispatch::run(Dispatch::kQuote, *this, proto_msg);
}

void BaseStrategy::_handle_event_msg(Message& proto_msg) {
  Dispatch::run(Dispatch::kEvent, *this, proto_msg);
}

void BaseStrategy::_handle_snapshot_msg(Message& msg) {
  // Any other message type passed here is ignored.
  if (auto* snapshot = dynamic_cast<pb_client::MDSnapshot*>(&msg)) on_snapshot(*snapshot);
}

}  // namespace vesmer::quex::client_sdk
