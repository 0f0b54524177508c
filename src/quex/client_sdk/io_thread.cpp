// The I/O thread of BaseStrategy: connecting, the login request, the heartbeat, the passes of
// the poll loop and the sending of queued frames. Everything here runs on the I/O thread.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <zmq.hpp>

#include "quex/client_sdk/error_repr.hpp"
#include "quex/client_sdk/io.hpp"
#include "util/uuid.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::quex::client_sdk {
namespace {

using utils::logger::logger;

constexpr std::chrono::milliseconds kPollTimeout{100};
constexpr std::int64_t kPingIntervalMicros = 3'000'000;

// One frame as one single-part message; waits until ZeroMQ takes it.
void send_frame(zmq::socket_t& socket, const std::string& frame) {
  if (!socket.send(zmq::buffer(frame), zmq::send_flags::none)) {
    throw std::runtime_error("ZeroMQ refused a blocking send");
  }
}

zmq::socket_t make_dealer(zmq::context_t& context) {
  zmq::socket_t socket(context, zmq::socket_type::dealer);
  socket.set(zmq::sockopt::linger, 0);  // closing never waits for unsent frames
  return socket;
}

bool is_context_shutdown(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const zmq::error_t& e) {
    return e.num() == ETERM;
  } catch (...) {
    return false;
  }
}

}  // namespace

void BaseStrategy::_connect() {
  {
    // `run` makes the context before the thread starts; a strategy driving its sockets itself
    // gets one here.
    const std::lock_guard lock(io_mutex_);
    if (!io_) {
      owner_pid_.store(::getpid());
      io_ = std::make_unique<Io>();
    }
  }
  Io& io = *io_;
  io.quote.emplace(make_dealer(io.context));
  io.quote->connect(setting_.quote_sub_url);

  const std::string identity = util::uuid1();
  io.client.emplace(make_dealer(io.context));
  io.client->set(zmq::sockopt::routing_id, identity);
  io.client->connect(setting_.client_dealer_url);

  io.event.emplace(make_dealer(io.context));
  io.event->set(zmq::sockopt::routing_id, identity);
  io.event->connect(setting_.event_sub_url);

  io.poll_items = {
      {io.quote->handle(), 0, ZMQ_POLLIN, 0},
      {io.event->handle(), 0, ZMQ_POLLIN, 0},
      {io.client->handle(), 0, ZMQ_POLLIN, 0},
      {nullptr, queue_.wake_fd(), ZMQ_POLLIN, 0},
  };
}

void BaseStrategy::send_on_client(const google::protobuf::Message& msg) {
  if (!io_ || !io_->client) throw AssertionError("the client socket is not connected");
  send_frame(*io_->client, protos::client_msg::serialize(msg));
}

void BaseStrategy::_login() {
  if (!io_ || !io_->client) throw AssertionError("the client socket is not connected");
  logger.info(setting_.user_id + " 开始登录");
  pb_client::LoginReq req;
  req.set_msg_type(protos::client_msg::MsgType::login_req);
  req.set_user_id(setting_.user_id);
  req.set_passwd(setting_.password);
  req.set_request_id(util::uuid1());
  send_on_client(req);
}

void BaseStrategy::_ping() {
  if (!io_ || !io_->client) throw AssertionError("the client socket is not connected");
  const std::int64_t now = now_micros();
  if (now - last_ping_micros_ > kPingIntervalMicros) {
    pb_client::Ping ping;
    ping.set_msg_type(protos::client_msg::MsgType::ping);
    send_on_client(ping);
    last_ping_micros_ = now;
  }
}

void BaseStrategy::send_queued() {
  Io& io = *io_;
  queue_.drain(io.batch);
  for (const QueueEntry& entry : io.batch) {
    switch (entry.channel) {
      case ChannelType::Query:
        send_frame(*io.client, entry.frame);
        break;
      case ChannelType::Subscribe:
        send_frame(*io.quote, entry.frame);
        break;
      default:
        break;  // tags of no outgoing connection: dropped unsent
    }
  }
  io.batch.clear();
}

void BaseStrategy::proxy() {
  _connect();
  Io& io = *io_;
  if (!io.quote || !io.event || !io.client || io.poll_items.size() < 3) {
    throw AssertionError("the sockets or their poll set are missing");
  }
  _login();
  on_start();
  {
    const std::lock_guard lock(state_mutex_);
    ready_ = true;
  }
  state_cv_.notify_all();

  while (!stop_requested_.load()) {
    zmq::poll(io.poll_items.data(), io.poll_items.size(), kPollTimeout);
    // At most one message per socket per pass, in the order quote, event, client: a socket that
    // holds more stays readable and the next poll returns at once.
    for (std::size_t index : {Io::kQuote, Io::kEvent, Io::kClient}) {
      if ((io.poll_items[index].revents & ZMQ_POLLIN) == 0) continue;
      zmq::socket_t& socket = index == Io::kQuote   ? *io.quote
                              : index == Io::kEvent ? *io.event
                                                    : *io.client;
      zmq::message_t frame;
      if (!socket.recv(frame, zmq::recv_flags::dontwait)) continue;
      _handle_frame(index == Io::kQuote   ? Socket::kQuote
                    : index == Io::kEvent ? Socket::kEvent
                                          : Socket::kClient,
                    frame.to_string_view());
    }
    send_queued();
    _ping();
  }
}

void BaseStrategy::_handle_frame(Socket from, std::string_view frame) {
  std::unique_ptr<google::protobuf::Message> msg;
  try {
    msg = protos::client_msg::deserialize(frame);
  } catch (const std::exception& e) {
    _log_unparsed(e);
    return;
  }
  switch (from) {
    case Socket::kQuote:
      _handle_quote_msg(*msg);
      break;
    case Socket::kEvent:
      _handle_event_msg(*msg);
      break;
    case Socket::kClient:
      _handle_client_msg(*msg);
      break;
  }
}

void BaseStrategy::io_thread_body() {
  io_thread_id_.store(std::this_thread::get_id());
  std::exception_ptr error;
  try {
    proxy();
  } catch (...) {
    error = std::current_exception();
  }
  const bool stopped = stop_requested_.load();
  // An error here would end the process if it left the thread: it is reported, kept for `run`,
  // and the thread ends. A stop ends the thread normally, through ETERM of the shut context.
  if (error && !(stopped && is_context_shutdown(error))) {
    std::cerr << "Exception in thread proxy:\n" << internal::error_repr(error) << std::endl;
  }
  {
    const std::lock_guard lock(state_mutex_);
    io_ended_ = true;
    if (!stopped) io_error_ = error;
  }
  state_cv_.notify_all();
}

}  // namespace vesmer::quex::client_sdk
