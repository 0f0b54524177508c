// Node: construction, readiness, login and heartbeat, message sequences, the send rule and the
// main loop.
#include "vesmer/quex/node_sdk/node.hpp"

#include <unistd.h>

#include <charconv>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "quex/node_sdk/proto_text.hpp"
#include "quex/node_sdk/utf8_fields.hpp"
#include "quex/node_sdk/values.hpp"
#include "util/keep_until_exit.hpp"
#include "util/uuid.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using utils::logger::logger;

constexpr double kInterval = 3.0;            // seconds: start-up wait and sync-cycle period
constexpr long kPollMillis = 500;            // one pass's wait for a message
constexpr double kWaitingLogSeconds = 30.0;  // while the reference replies are not complete

Schema account_position_schema() {
  return Schema({{"account_id", DataType::text()},
                 {"instrument_id", DataType::text()},
                 {"security_id", DataType::text()},
                 {"market", DataType::text()},
                 {"symbol", DataType::text()},
                 {"balance", DataType::int64()},
                 {"frozen", DataType::int64()},
                 {"sod", DataType::int64()},
                 {"available", DataType::int64()},
                 {"update_time", DataType::datetime()},
                 {"trade_date", DataType::date()},
                 {"trans_in", DataType::int64()},
                 {"trans_out", DataType::int64()},
                 {"buy_in", DataType::int64()},
                 {"sell_out", DataType::int64()},
                 {"posi_side", DataType::int64()}});
}

// The counter of an order id "YYYYmmddHHMMSS-<counter>-<strategy id>", or 0.
std::int64_t counter_of(const std::string& order_id) {
  const auto first = order_id.find('-');
  if (first == std::string::npos) return 0;
  const auto second = order_id.find('-', first + 1);
  if (second == std::string::npos) return 0;
  std::int64_t n = 0;
  const char* begin = order_id.data() + first + 1;
  const char* end = order_id.data() + second;
  const auto res = std::from_chars(begin, end, n);
  return res.ec == std::errc() && res.ptr == end ? n : 0;
}

}  // namespace

Node::Node(Date trade_date_arg, NodeSetting setting_arg, const Clock& clock, Sleep sleep)
    : context(),
      setting(std::move(setting_arg)),
      node_name(setting.node_name),
      node_type(internal::to_int32(setting.node_type, "node_type")),
      db(trade_date_arg, setting.db_url),
      trade_date(trade_date_arg),
      broker(setting.broker),
      account_position(Table::empty(account_position_schema())),
      node_socket(context, zmq::socket_type::dealer),
      clock_(clock),
      sleep_(sleep ? std::move(sleep) : Sleep([](Micros d) { std::this_thread::sleep_for(d); })),
      owner_pid_(::getpid()) {
  logger.info(format_date(trade_date) + " " + to_string(setting));
  // Order ids carry a per-process counter; continuing after the highest counter stored today
  // keeps them unique when a node restarts within the same second.
  for (const std::int64_t n : stored_order_counters()) order_seq = std::max(order_seq, n);
  stored_counter_max_ = order_seq;
  node_socket.set(zmq::sockopt::rcvhwm, 100000);
  node_socket.set(zmq::sockopt::sndhwm, 100000);
  node_socket.set(zmq::sockopt::sndtimeo, 5000);
  node_socket.connect(setting.node_dealer_url);
  logger.info("Listening manager node msg on " + setting.node_dealer_url);
}

Node::~Node() {
  if (::getpid() != owner_pid_) {
    // A forked child's copy: closing the socket or terminating the context would wait for the
    // context's I/O threads, which stayed in the parent, and signal through descriptors the
    // parent still uses. They are kept, untouched, to the end.
    util::keep_until_exit(std::make_shared<std::pair<zmq::context_t, zmq::socket_t>>(
        std::move(context), std::move(node_socket)));
    return;
  }
  try {
    node_socket.set(zmq::sockopt::linger, 0);
  } catch (const zmq::error_t&) {
  }
}

std::vector<std::int64_t> Node::stored_order_counters() {
  std::vector<std::int64_t> out;
  for (const Row& row : db.query("SELECT order_id FROM intra_order WHERE trade_date = :d",
                                 "records", Row{{"d", format_date(trade_date)}})
                            .records()) {
    if (const auto* id = row.at("order_id").get_if<std::string>()) {
      if (const std::int64_t n = counter_of(*id); n > 0) out.push_back(n);
    }
  }
  return out;
}

std::int64_t Node::next_order_counter() {
  constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
  if (!used_counters_) {
    if (order_seq < kTop) return ++order_seq;
    // A stored id of the day (an adapter's, a damaged file's) carries the greatest counter, or
    // the node has counted up to it: no counter above is left. The ids stay unique if the node
    // counts on in the gaps below the highest counter stored when it was built (above that lie
    // only its own ids), skipping every counter an id of the day uses.
    const std::vector<std::int64_t> stored = stored_order_counters();
    used_counters_.emplace(stored.begin(), stored.end());
    logger.info("order counter at " + std::to_string(order_seq) +
                ": new order ids take the counters the day's ids leave free");
  }
  std::int64_t c = next_free_counter_;
  while (used_counters_->contains(c) && c < stored_counter_max_) ++c;
  if (c > stored_counter_max_ || used_counters_->contains(c)) {
    throw std::overflow_error("no order id left: the order counter is at " + std::to_string(kTop) +
                              " and every counter up to " + std::to_string(stored_counter_max_) +
                              " is taken today");
  }
  used_counters_->insert(c);
  next_free_counter_ = c;
  order_seq = c;
  return c;
}

Date Node::today() const { return Date(date::floor<date::days>(local_now()).time_since_epoch()); }

bool Node::is_ready() {
  if (!(is_instrument_ready && is_strategy_info_ready)) return false;
  if (!ready_sign_) {
    ready_sign_ = true;
    on_ready();
  }
  return true;
}

void Node::send_message(const google::protobuf::Message& message) {
  std::string frame;
  // The fields are named only when one is ill-formed: every frame passes here.
  std::vector<std::string> bad;
  if (!internal::all_text_utf8(message)) bad = internal::invalid_utf8_fields(message);
  if (bad.empty()) {
    frame = protos::node_msg::serialize(message);
  } else {
    logger.warning("send " + message.GetDescriptor()->name() + ": invalid UTF-8 in " +
                   util::join(bad, ", ") + " replaced by U+FFFD");
    const std::unique_ptr<google::protobuf::Message> repaired(message.New());
    repaired->CopyFrom(message);
    internal::repair_utf8_fields(*repaired);
    frame = protos::node_msg::serialize(*repaired);
  }
  if (!node_socket.send(zmq::buffer(frame), zmq::send_flags::dontwait)) {
    throw zmq::error_t(EAGAIN);
  }
}

void Node::node_login() {
  logger.info("节点登录");
  node_msg::LoginReq req;
  req.set_msg_type(node_msg::MsgType::login_req);
  req.set_node_name(node_name);
  req.set_node_type(node_type);
  req.set_request_id(util::uuid1(clock_.now()));
  send_message(req);
}

void Node::ping() {
  node_msg::Ping msg;
  msg.set_msg_type(node_msg::MsgType::ping);
  send_message(msg);
}

void Node::pong() {
  node_msg::Pong msg;
  msg.set_msg_type(node_msg::MsgType::pong);
  send_message(msg);
}

std::int64_t Node::get_msg_sequence(const std::string& key) {
  const Rows rows = db.select("msg_sequence", {{"key", key}, {"trade_date", trade_date}});
  if (rows.empty()) return 0;
  return internal::int_or_zero(rows.front(), "seq");
}

void Node::put_msg_sequence(const std::string& key, std::int64_t msg_sequence) {
  db.upsert("msg_sequence", Row{{"key", key}, {"seq", msg_sequence}, {"trade_date", trade_date}},
            {"key", "trade_date"});
}

void Node::reset_msg_sequence() { db.query("UPDATE msg_sequence SET seq=0"); }

std::vector<AccountPosition> Node::read_account_position() { throw NotImplementedError(); }
std::vector<AccountAsset> Node::read_account_asset() { throw NotImplementedError(); }
std::vector<IntraTradingRecord> Node::read_trade_record() { throw NotImplementedError(); }
std::vector<IntraOrder> Node::read_orders() { throw NotImplementedError(); }
std::vector<IntraOrder> Node::read_sub_orders() { throw NotImplementedError(); }
void Node::place_order() { throw NotImplementedError(); }

void Node::receive_one(std::vector<std::unique_ptr<google::protobuf::Message>>& cache,
                       std::vector<node_msg::PlaceOrder>& order_cache) {
  zmq::pollitem_t items[] = {{node_socket.handle(), 0, ZMQ_POLLIN, 0}};
  zmq::poll(items, 1, std::chrono::milliseconds(kPollMillis));
  if ((items[0].revents & ZMQ_POLLIN) == 0) return;
  zmq::message_t frame;
  if (!node_socket.recv(frame, zmq::recv_flags::none)) return;
  // The manager sends single-part messages; the parts of any other message are dropped with it.
  bool extra_parts = false;
  while (frame.more()) {
    zmq::message_t rest;
    if (!node_socket.recv(rest, zmq::recv_flags::none)) break;
    extra_parts = true;
    if (!rest.more()) break;
  }
  if (extra_parts) {
    logger.info("drop multi-part message from the manager");
    return;
  }
  std::unique_ptr<google::protobuf::Message> msg;
  try {
    msg = node_msg::deserialize(frame.to_string_view());
  } catch (const std::exception& e) {
    logger.info("drop frame of " + std::to_string(frame.size()) + " bytes: " + e.what());
    return;
  }
  if (msg->GetDescriptor() == node_msg::PlaceOrder::descriptor()) {
    order_cache.push_back(static_cast<const node_msg::PlaceOrder&>(*msg));
  } else {
    cache.push_back(std::move(msg));
  }
}

void Node::sync_cycle(std::vector<node_msg::PlaceOrder>& order_cache) {
  on_timer();
  std::vector<node_msg::PlaceOrder> batch;
  batch.swap(order_cache);
  load_order(batch);
  // Durations come from the steady clock: the injected clock tells the time of day and may be
  // set or jump, which would show as a step's duration.
  const auto now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const double t1 = now();
  update_account_position();
  const double t2 = now();
  update_order();
  update_sub_order();
  update_trade_record();
  const double t3 = now();
  update_account_asset();
  const double t4 = now();
  place_order();
  const double t5 = now();
  const std::string br = "\n                ";
  const auto whole = [](double s) { return std::to_string(static_cast<std::int64_t>(s)); };
  logger.info(br + "update_account_position " + whole(t2 - t1) + "s" + br +
              "update_order & update_trade_record " + whole(t3 - t2) + "s" + br +
              "update_account_asset " + whole(t4 - t3) + "s" + br + "place_order " +
              whole(t5 - t4) + "s" + br);
}

void Node::reject_set_aside(std::vector<node_msg::PlaceOrder>& order_cache,
                            const std::string& reason) {
  for (const auto& order : order_cache) {
    logger.info("reject unloaded order: " + internal::proto_text(order));
    try_reject(order, reason);
  }
  order_cache.clear();
}

void Node::try_reject(const node_msg::PlaceOrder& order, const std::string& reason) {
  try {
    send_place_order_reject(order, reason);
  } catch (const std::exception& e) {
    logger.info(std::string("order reject not sent: ") + e.what());
  }
}

void Node::run() {
  node_login();
  sleep_(std::chrono::duration_cast<Micros>(std::chrono::duration<double>(kInterval)));
  double ping_time = 0.0;
  qry_strategy_info_req();
  qry_instrument_req();
  bool is_reset = false;
  std::vector<std::unique_ptr<google::protobuf::Message>> cache;
  std::vector<node_msg::PlaceOrder> order_cache;
  double waiting_since = internal::seconds_of(clock_.now());

  try {
    while (today() == trade_date) {
      receive_one(cache, order_cache);
      for (const auto& msg : cache) handle_node_msg(*msg);
      cache.clear();

      const double now = internal::seconds_of(clock_.now());
      if (now - ping_time > kInterval && is_ready()) {
        sync_cycle(order_cache);
        ping();
        ping_time = internal::seconds_of(clock_.now());
      }
      if (!(is_instrument_ready && is_strategy_info_ready) &&
          now - waiting_since >= kWaitingLogSeconds) {
        logger.info(std::string("waiting for the manager's reference replies: instruments ") +
                    (is_instrument_ready ? "loaded" : "pending") + ", strategies " +
                    (is_strategy_info_ready ? "loaded" : "pending"));
        waiting_since = now;
      }

      lock_sbl();

      const LocalTime local = local_now();
      const auto time_of_day = local - date::floor<date::days>(local);
      using std::chrono::hours;
      using std::chrono::minutes;
      if (time_of_day > hours(15) + minutes(1) && time_of_day < hours(16) && !is_reset &&
          is_ready()) {
        reset_msg_sequence();
        is_reset = true;
      }
    }
  } catch (const std::exception& e) {
    reject_set_aside(order_cache, e.what());
    throw;
  }
  const std::string day_change =
      "发生日切退出: " + format_date(trade_date) + " -> " + format_date(today());
  // Orders that arrived after the last cycle would otherwise leave with the process unanswered.
  reject_set_aside(order_cache, day_change);
  logger.info(day_change);
}

}  // namespace vesmer::quex::node_sdk
