/*
 * Plays the strategy gateway and manager on four ROUTER sockets bound to loopback ports. run()
 * polls three of them on one thread and hands each two-part message to on_client or on_manager,
 * which answer logins and queries and relay orders between the strategy and the node. The relays
 * are built from the other side's message type by copying same-named protobuf fields. The
 * identities learned at login route every later relay, so the strategy and the node must log in
 * before orders flow. stop() is only a flag, seen at the next 50 ms poll; an escaping error ends
 * run() and is kept for error().
 */
#include "desk.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include <cerrno>
#include <iterator>
#include <vector>
#include <vesmer.hpp>
#include <zmq_addon.hpp>

namespace client_msg = vesmer::protos::client_msg;
namespace node_msg = vesmer::protos::node_msg;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

// Copies every singular field of `from` into the field of the same name and kind of `to`; the
// two sides of the trading system (pb_client and biz.msg) share most field names.
void copy_same_named(const Message& from, Message& to) {
  // Walks the destination's fields and looks up each one by name in the source. A field is skipped
  // when it is missing there, repeated on either side, of a different C++ type, or not set in the
  // source. A message field recurses into the destination's mutable submessage, so nested messages
  // are matched by name too.
  const auto* in = from.GetReflection();
  const auto* out = to.GetReflection();
  for (int i = 0; i < to.GetDescriptor()->field_count(); ++i) {
    const FieldDescriptor* dst = to.GetDescriptor()->field(i);
    const FieldDescriptor* src = from.GetDescriptor()->FindFieldByName(dst->name());
    if (src == nullptr || src->is_repeated() || dst->is_repeated() ||
        src->cpp_type() != dst->cpp_type() || !in->HasField(from, src)) {
      continue;
    }
    switch (dst->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        out->SetInt32(&to, dst, in->GetInt32(from, src));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        out->SetInt64(&to, dst, in->GetInt64(from, src));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        out->SetUInt32(&to, dst, in->GetUInt32(from, src));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        out->SetUInt64(&to, dst, in->GetUInt64(from, src));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        out->SetDouble(&to, dst, in->GetDouble(from, src));
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        out->SetFloat(&to, dst, in->GetFloat(from, src));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out->SetBool(&to, dst, in->GetBool(from, src));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        out->SetEnumValue(&to, dst, in->GetEnumValue(from, src));
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        out->SetString(&to, dst, in->GetString(from, src));
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        copy_same_named(in->GetMessage(from, src), *out->MutableMessage(&to, dst));
        break;
    }
  }
}

// T is default-constructed, so every field copy_same_named skips keeps T's default.
template <class T>
T converted(const Message& from) {
  T to;
  copy_same_named(from, to);
  return to;
}

// The dynamic type is exactly T only when the descriptor pointers are equal, which is what makes
// the static_cast valid; any other type yields nullptr, and that drives the if/else chains in
// on_client and on_manager.
template <class T>
const T* as(const Message& m) {
  return m.GetDescriptor() == T::descriptor() ? static_cast<const T*>(&m) : nullptr;
}

std::string bind_loopback(zmq::socket_t& socket) {
  socket.bind("tcp://127.0.0.1:*");
  return socket.get(zmq::sockopt::last_endpoint);
}

}  // namespace

// context_ is declared before the sockets, so it is constructed first and destroyed last, as
// sockets built on it require.
Desk::Desk(DeskBook book, Timeline& timeline)
    : book_(std::move(book)),
      timeline_(timeline),
      quote_(context_, zmq::socket_type::router),
      event_(context_, zmq::socket_type::router),
      client_(context_, zmq::socket_type::router),
      manager_(context_, zmq::socket_type::router) {
  for (zmq::socket_t* s : {&quote_, &event_, &client_, &manager_}) {
    // Linger 0 lets the sockets close at once, discarding unsent frames instead of waiting for
    // peers that have gone.
    s->set(zmq::sockopt::linger, 0);
    // A frame for a peer that is not connected is an error here, not a silent drop.
    s->set(zmq::sockopt::router_mandatory, 1);
  }
  quote_url_ = bind_loopback(quote_);
  event_url_ = bind_loopback(event_);
  client_url_ = bind_loopback(client_);
  manager_url_ = bind_loopback(manager_);
}

// A ROUTER socket routes by the first frame, so the peer identity goes first with sndmore and the
// payload follows. With router_mandatory an identity that is not connected raises EHOSTUNREACH
// instead of a silent drop.
void Desk::send(zmq::socket_t& socket, const std::string& peer, const std::string& frame) {
  try {
    socket.send(zmq::buffer(peer), zmq::send_flags::sndmore);
    socket.send(zmq::buffer(frame), zmq::send_flags::none);
  } catch (const zmq::error_t& e) {
    // The demo ends the strategy and the node while frames may still be in flight (a pong, a
    // late event): an answer for a peer that has just left is dropped and shown, not fatal.
    if (e.num() != EHOSTUNREACH) throw;
    timeline_.mark("desk", "a frame for a peer that has left was dropped");
  }
}

void Desk::run() {
  try {
    while (!stop_) {
      // event_ is not polled: it only carries frames sent to the strategy.
      zmq::pollitem_t items[] = {{quote_.handle(), 0, ZMQ_POLLIN, 0},
                                 {client_.handle(), 0, ZMQ_POLLIN, 0},
                                 {manager_.handle(), 0, ZMQ_POLLIN, 0}};
      // The 50 ms timeout bounds how long stop() takes to be noticed when no frames arrive.
      zmq::poll(items, 3, std::chrono::milliseconds(50));
      zmq::socket_t* sockets[] = {&quote_, &client_, &manager_};
      for (int i = 0; i < 3; ++i) {
        if ((items[i].revents & ZMQ_POLLIN) == 0) continue;
        std::vector<zmq::message_t> parts;
        (void)zmq::recv_multipart(*sockets[i], std::back_inserter(parts));
        // ROUTER prepends the sender's identity, so a single-frame message arrives as exactly two
        // parts; any other shape is ignored.
        if (parts.size() != 2) continue;
        const std::string peer = parts[0].to_string();
        const std::string frame = parts[1].to_string();
        try {
          if (sockets[i] == &client_) on_client(peer, frame);
          if (sockets[i] == &manager_) on_manager(peer, frame);
        } catch (const std::runtime_error& e) {  // a frame that does not decode
          timeline_.mark("desk", std::string("dropped a frame: ") + e.what());
        }
        // The quote connection carries only subscriptions, which this stand-in does not serve.
      }
    }
  } catch (...) {
    // Set on the desk thread; callers read it through error() after joining that thread.
    error_ = std::current_exception();
  }
}

void Desk::on_client(const std::string& peer, const std::string& frame) {
  const auto msg = client_msg::deserialize(frame);
  if (const auto* login = as<client_msg::LoginReq>(*msg)) {
    // This identity is reused for the event socket as well, so the strategy must connect there
    // with the same identity.
    strategy_peer_ = peer;
    client_msg::LoginRsp rsp;
    rsp.set_msg_type(client_msg::MsgType::login_rsp);
    rsp.set_is_succ(true);
    rsp.set_request_id(login->request_id());
    send(client_, peer, client_msg::serialize(rsp));
  } else if (const auto* order = as<client_msg::PlaceOrder>(*msg)) {
    timeline_.mark("gateway", "PlaceOrder " + order->cl_order_id() + " forwarded to the node");
    auto forward = converted<node_msg::PlaceOrder>(*order);
    // "600519.XSHG" splits into security_id "600519" and market "XSHG"; an id without a dot keeps
    // the whole id and an empty market.
    const auto dot = order->instrument_id().find('.');
    forward.set_security_id(order->instrument_id().substr(0, dot));
    forward.set_market(dot == std::string::npos ? "" : order->instrument_id().substr(dot + 1));
    // node_peer_ is set only by the node's login, so forwarding works only after the node has
    // logged in.
    send(manager_, node_peer_, node_msg::serialize(forward));
  }
}

void Desk::on_manager(const std::string& peer, const std::string& frame) {
  const auto msg = node_msg::deserialize(frame);
  if (const auto* login = as<node_msg::LoginReq>(*msg)) {
    node_peer_ = peer;
    node_msg::LoginRsp rsp;
    rsp.set_msg_type(node_msg::MsgType::login_rsp);
    rsp.set_node_name(login->node_name());
    rsp.set_request_id(login->request_id());
    rsp.set_is_succ(true);
    send(manager_, peer, node_msg::serialize(rsp));
  } else if (const auto* req = as<node_msg::QryStrategyInfoReq>(*msg)) {
    node_msg::QryStrategyInfoRsp rsp;
    rsp.set_msg_type(node_msg::MsgType::qry_strategy_info_rsp);
    rsp.set_request_id(req->request_id());
    rsp.set_is_last(true);
    // The reply carries exactly one strategy, taken from book_, whose counter account is the same
    // as its account.
    auto& strategy = *rsp.add_data()->add_strategy_list();
    strategy.set_strategy_id(book_.strategy_id);
    strategy.set_strategy_name(book_.strategy_name);
    strategy.set_account_id(book_.account_id);
    strategy.set_counter_account_id(book_.account_id);
    strategy.set_counter_id("SIM");
    send(manager_, peer, node_msg::serialize(rsp));
  } else if (const auto* req = as<node_msg::QryInstrumentReq>(*msg)) {
    node_msg::QryInstrumentRsp rsp;
    rsp.set_msg_type(node_msg::MsgType::qry_instrument_rsp);
    rsp.set_request_id(req->request_id());
    rsp.set_is_last(true);
    auto& instrument = *rsp.add_data();
    // With the default "600519.XSHG" this yields security_id "600519" and market "XSHG".
    const auto dot = book_.instrument_id.find('.');
    instrument.set_instrument_id(book_.instrument_id);
    instrument.set_security_id(book_.instrument_id.substr(0, dot));
    instrument.set_market(book_.instrument_id.substr(dot + 1));
    instrument.set_symbol(book_.symbol);
    instrument.set_security_type("STOCK");
    instrument.set_contract_unit(1.0);
    send(manager_, peer, node_msg::serialize(rsp));
  } else if (as<node_msg::Ping>(*msg) != nullptr) {
    node_msg::Pong pong;
    pong.set_msg_type(node_msg::MsgType::pong);
    send(manager_, peer, node_msg::serialize(pong));
  } else if (const auto* confirm = as<node_msg::OrderConfirm>(*msg)) {
    timeline_.mark("confirmed", "OrderConfirm from the node: order " + confirm->order_id() + ", " +
                                    std::to_string(confirm->confirm_qty()) + " confirmed");
  } else if (const auto* event = as<node_msg::OrderEvent>(*msg)) {
    // Order events go out on the event socket, while rejects and trade confirmations go on the
    // client socket, each addressed to the identity from the strategy's login.
    send(event_, strategy_peer_, client_msg::serialize(converted<client_msg::OrderEvent>(*event)));
  } else if (const auto* reject = as<node_msg::OrderReject>(*msg)) {
    send(client_, strategy_peer_,
         client_msg::serialize(converted<client_msg::OrderReject>(*reject)));
  } else if (const auto* trade = as<node_msg::TradeConfirm>(*msg)) {
    send(client_, strategy_peer_,
         client_msg::serialize(converted<client_msg::TradeConfirm>(*trade)));
  }
}
