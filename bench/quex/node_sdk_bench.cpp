// The node's intake and sync against references doing the same work, and against itself:
//   - intake of 10,000 PlaceOrders (conversion, one transaction of inserts, 10,000 confirmations
//     and 10,000 events sent to a manager in this process). `bare_full`: the same conversion,
//     prepared inserts of the same 26 columns in one transaction, and the same confirmations and
//     events built from the converted orders in memory with bare Protocol Buffers, framed and sent
//     on a DEALER. Before any timing one intake by each side into fresh files must store the same
//     rows (create_time aside) and send the same frames, byte for byte; both read one fixed clock.
//     The reference skips what the node adds on top: the UTF-8 check of every outgoing text and
//     the read-back of the stored rows. `bare_sqlite`: only the prepared inserts of rows converted
//     beforehand (an upper bound of the node's cost, kept from before);
//   - batch_replace_update of 10,000 partial order updates in one transaction vs a prepared
//     read of each stored row, the overlay in memory and a prepared INSERT OR REPLACE;
//   - one update_sub_order() reporting the same 100 changed sub-orders of 20 parents over a day of
//     50,000 sub-orders (10,000 parents) and over a day of 100 (20 parents): the cost should
//     follow the change, not the day. Ids sort in the order they were made and the reported
//     sub-orders are the day's last, as a counter's working orders are.
// Sides of a group in alternating order, medians of 5 repetitions, real time (the node's sends
// go through ZeroMQ's I/O thread and every commit waits on the file). Files live in a private
// temporary folder. Needs no services.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <zmq.hpp>

#include "support/comparison.hpp"
#include "support/temp_dir.hpp"
#include "vesmer/protos/node_msg_types.hpp"
#include "vesmer/quex/node_sdk.hpp"
#include "vesmer/util/text.hpp"

namespace {

using namespace vesmer;
using namespace vesmer::quex::node_sdk;
namespace node_msg = protos::node_msg;

constexpr int kOrders = 10000;

// A database file in the run's private folder, removed at exit.
std::string temp_db(const std::string& name) {
  const std::string p = vesmer::bench::private_temp_dir("node_sdk_bench").file(name + ".db");
  std::filesystem::remove(p);
  return p;
}

// A manager that takes every frame sent to it, on a thread of its own; while capturing, it keeps
// the frames (each message's last part) and counts them.
class SinkManager {
 public:
  // A ROUTER bound to a loopback port chosen by the system (the "*"), whose real address is read
  // back from last_endpoint so nodes can connect to it. Linger 0 lets the socket close without
  // waiting. A receive high-water mark of 0 means no limit, so the 20,000 frames of one intake can
  // queue up without holding the sender back.
  SinkManager() : socket_(context_, zmq::socket_type::router) {
    socket_.set(zmq::sockopt::linger, 0);
    socket_.set(zmq::sockopt::rcvhwm, 0);
    socket_.bind("tcp://127.0.0.1:*");
    endpoint_ = socket_.get(zmq::sockopt::last_endpoint);
    // Polling with a 50 ms timeout makes the loop look at stop_ at least that often. After each
    // poll it drains every ready message without blocking. A ROUTER puts the sender's identity in
    // front of each message, so only the part with more() false (the payload) is kept. Frames that
    // arrive while not capturing are read and dropped, so timed runs keep the queue empty.
    thread_ = std::thread([this] {
      zmq::message_t m;
      while (!stop_) {
        zmq::pollitem_t items[] = {{socket_.handle(), 0, ZMQ_POLLIN, 0}};
        zmq::poll(items, 1, std::chrono::milliseconds(50));
        while (socket_.recv(m, zmq::recv_flags::dontwait)) {
          if (m.more() || !capturing_) continue;
          std::lock_guard lock(mutex_);
          frames_.push_back(m.to_string());
        }
      }
    });
  }
  // Setting stop_ ends the receive loop within about one 50 ms poll. The join runs in the body,
  // before any member is destroyed, so the thread never uses a closed socket.
  ~SinkManager() {
    stop_ = true;
    thread_.join();
  }
  const std::string& endpoint() const { return endpoint_; }
  void capture() { capturing_ = true; }
  // The frames captured once `count` have arrived (at most 10 s), and the capture ended.
  std::vector<std::string> captured(std::size_t count) {
    // 1000 waits of 10 ms make the 10 s limit. On timeout it returns fewer than `count` frames,
    // and the caller checks the size. capturing_ is cleared before the swap, so later frames are
    // dropped and the next capture starts from an empty list.
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (frames_.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    capturing_ = false;
    std::lock_guard lock(mutex_);
    return std::exchange(frames_, {});
  }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
  std::string endpoint_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> capturing_{false};
  std::mutex mutex_;
  std::vector<std::string> frames_;
  std::thread thread_;
};

// The node under test, with place_order() overridden as a no-op; the benchmarks call load_order()
// and update_sub_order() directly.
class BenchNode : public Node {
 public:
  using Node::Node;
  void place_order() override {}
};

// The trading day that every node and database here is built for.
const Date kDay = make_date(2024, 1, 2);

// Both intake sides read this time, so their order ids and times are the same.
class FixedClock final : public Clock {
 public:
  // Every call returns the same local instant. The node and BareIntake both read this clock, so
  // the time parts of order ids and order_time texts match between the two sides and across
  // repetitions.
  SysTime now() const override { return from_local(make_local(2024, 1, 2, 1, 30, 0, 250000)); }
};
const FixedClock kClock;

// The orders differ only in cl_order_id ("CL0" to "CL9999") and order_qty (100 to 10099).
// Instrument 600000.XSHG and strategy 7 must match what make_ready() registers, or conversion
// cannot find them.
std::vector<node_msg::PlaceOrder> place_orders() {
  std::vector<node_msg::PlaceOrder> out;
  for (int i = 0; i < kOrders; ++i) {
    node_msg::PlaceOrder o;
    o.set_msg_type(node_msg::MsgType::place_order);
    o.set_cl_order_id("CL" + std::to_string(i));
    o.set_market("XSHG");
    o.set_security_id("600000");
    o.set_instrument_id("600000.XSHG");
    o.set_user_id("u1");
    o.set_strategy_id(7);
    o.set_strategy_name("s7");
    o.set_account_id("A1");
    o.set_investor_id("I1");
    o.set_side(1);
    o.set_position_effect(1);
    o.set_order_price(10.5);
    o.set_order_qty(100 + i);
    out.push_back(std::move(o));
  }
  return out;
}

// Gives the node one instrument and strategy 7 on account A1, each marked as the last reply.
// BareIntake copies these maps from the node, and its strategies_.at() throws std::out_of_range
// for a strategy that was not registered.
void make_ready(Node& node) {
  node_msg::QryInstrumentRsp ins;
  ins.add_data()->set_instrument_id("600000.XSHG");
  ins.set_is_last(true);
  node.on_qry_instrument_rsp(ins);
  node_msg::QryStrategyInfoRsp st;
  auto* s = st.add_data()->add_strategy_list();
  s->set_strategy_id(7);
  s->set_account_id("A1");
  st.set_is_last(true);
  node.on_qry_strategy_info_rsp(st);
}

// ---- bare sqlite3
struct Sqlite {
  // Opens the file on construction and closes it on destruction. exec() runs SQL without a row
  // callback, and its result code is not looked at.
  explicit Sqlite(const std::string& path) { sqlite3_open(path.c_str(), &db); }
  ~Sqlite() { sqlite3_close(db); }
  void exec(const char* sql) const { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  sqlite3* db = nullptr;
};

using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;

// Converts a node Value into the cell SQLite would store for it. Dates and local date-times become
// their formatted text, and any other kind becomes to_string() text.
Cell cell_of(const Value& v) {
  if (v.is_null()) return {};
  if (const auto* i = v.get_if<std::int64_t>()) return *i;
  if (const auto* d = v.get_if<double>()) return *d;
  if (const auto* s = v.get_if<std::string>()) return *s;
  if (const auto* d = v.get_if<Date>()) return format_date(*d);
  if (const auto* t = v.get_if<DateTime>()) return format_local(t->local());
  return to_string(v);
}

// Binds by alternative, with the empty state bound as NULL. SQLITE_STATIC tells SQLite not to copy
// the text, so the string must stay alive until the statement is stepped and reset. The rows and
// overlays here are kept for the whole benchmark for that reason.
void bind_cell(sqlite3_stmt* s, int n, const Cell& c) {
  if (const auto* i = std::get_if<std::int64_t>(&c)) {
    sqlite3_bind_int64(s, n, *i);
  } else if (const auto* d = std::get_if<double>(&c)) {
    sqlite3_bind_double(s, n, *d);
  } else if (const auto* t = std::get_if<std::string>(&c)) {
    sqlite3_bind_text(s, n, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
  } else {
    sqlite3_bind_null(s, n);
  }
}

Cell read_cell(sqlite3_stmt* s, int i) {
  // BLOB and NULL columns both fall to the default and read back as the empty state. Text is
  // copied using column_bytes, so the cell stays valid after the statement is reset.
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, i);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    default:
      return {};
  }
}

// ---- intake
void BM_NodeIntake(benchmark::State& state) {
  SinkManager manager;
  const std::string path = temp_db("intake");
  BenchNode node(kDay, NodeSetting("n", 2, "b", manager.endpoint(), "", "", "sqlite:///" + path),
                 kClock);
  make_ready(node);
  const auto orders = place_orders();
  // The table is emptied outside the timed region, so every timed load_order() starts from an
  // empty table.
  for (auto _ : state) {
    state.PauseTiming();
    node.db.query("DELETE FROM intra_order");
    state.ResumeTiming();
    node.load_order(orders);
  }
  // Items are counted per order, so rates read as orders per second.
  state.SetItemsProcessed(state.iterations() * kOrders);
  std::filesystem::remove(path);
}

void BM_BareIntakeInsert(benchmark::State& state) {
  // The same rows the node stores, converted once beforehand.
  SinkManager manager;
  const std::string node_path = temp_db("rows");
  BenchNode node(kDay,
                 NodeSetting("n", 2, "b", manager.endpoint(), "", "", "sqlite:///" + node_path));
  make_ready(node);
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
  for (const auto& o : place_orders()) {
    // The node's own conversion produces the rows. appl_id is removed before the column list is
    // taken from the first row. The cells are pushed in the row's iteration order, which must be
    // the same as the order of keys() for each value to land in its column.
    Row r = node.pb_order_to_record(o);
    r.erase("appl_id");
    if (columns.empty()) columns = r.keys();
    std::vector<Cell> cells;
    for (const auto& [k, v] : r) cells.push_back(cell_of(v));
    rows.push_back(std::move(cells));
  }
  const std::string path = temp_db("bare_intake");
  { ManagerSqlLite schema(kDay, "sqlite:///" + path); }
  Sqlite db(path);
  // For two columns a and b this builds "INSERT INTO intra_order (a, b) VALUES (?, ?)".
  std::string sql = "INSERT INTO intra_order (";
  std::string marks;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", " : "") + columns[i];
    marks += i ? ", ?" : "?";
  }
  sql += ") VALUES (" + marks + ")";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.db, sql.c_str(), -1, &stmt, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    db.exec("DELETE FROM intra_order");
    state.ResumeTiming();
    // One transaction around all 10,000 inserts, so the file is committed once per iteration.
    // Resetting after each step lets the prepared statement run again, and every parameter is
    // bound again for each row.
    db.exec("BEGIN");
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) bind_cell(stmt, static_cast<int>(i + 1), row[i]);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db.db));
      sqlite3_reset(stmt);
    }
    db.exec("COMMIT");
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kOrders);
  std::filesystem::remove(path);
  std::filesystem::remove(node_path);
}

// ---- intake written by hand: the same conversion, one transaction of prepared inserts, and the
// same confirmations and events built from the converted orders in memory and sent as frames.

// A converted PlaceOrder: the values the node stores for it.
struct BareOrder {
  // Points into the caller's vector of PlaceOrders and does not own it. That vector must outlive
  // this struct, as it does within BareIntake::run().
  const node_msg::PlaceOrder* pb = nullptr;
  std::string order_id;
  std::string order_time;              // stored text, six fraction digits
  std::int64_t order_time_micros = 0;  // the instant
  std::int32_t order_date = 0;
  std::string security_type;
  std::string symbol;
  std::string counter_id;
  std::string business_type;
  std::string algo_params;
  double contract_unit = 1.0;
  double order_amt = 0.0;
};

// The 26 columns of the reference insert. BareIntake::insert() binds values in exactly this order,
// so the two lists must change together.
const char* const kIntakeColumns[] = {
    "order_id",    "order_time",      "basket_id",   "cl_order_id",   "trade_date",
    "account_id",  "strategy_name",   "investor_id", "instrument_id", "security_type",
    "symbol",      "counter_id",      "security_id", "market",        "contract_unit",
    "side",        "position_effect", "order_price", "order_qty",     "user_id",
    "strategy_id", "business_type",   "order_amt",   "algo_type",     "algo_params",
    "is_pass"};

// Builds the stored algo_params text with a fixed key order, ", " and ": " separators, and floats
// printed through py_float. That way the stored rows can match the node's byte for byte in
// check_intake_alike(). The returned length is the count snprintf reports.
std::string algo_params_text(const node_msg::AlgoParams& a) {
  char text[512];
  const int n = std::snprintf(
      text, sizeof text,
      "{\"algo_name\": \"%s\", \"begin_time\": %lld, \"end_time\": %lld, \"duration_seconds\": "
      "%lld, \"interval_seconds\": %lld, \"order_price_level\": %lld, \"shift_price_tick\": %lld, "
      "\"price_limit\": %s, \"max_active_order_nums\": %lld, \"price_cage\": %s, "
      "\"custom_param\": \"%s\"}",
      a.algo_name().c_str(), static_cast<long long>(a.begin_time()),
      static_cast<long long>(a.end_time()), static_cast<long long>(a.duration_seconds()),
      static_cast<long long>(a.interval_seconds()), static_cast<long long>(a.order_price_level()),
      static_cast<long long>(a.shift_price_tick()), vesmer::util::py_float(a.price_limit()).c_str(),
      static_cast<long long>(a.max_active_order_nums()),
      vesmer::util::py_float(a.price_cage()).c_str(), a.custom_param().c_str());
  return std::string(text, static_cast<std::size_t>(n));
}

// The frame is a 4-byte big-endian total length (8 plus the payload), then a 4-byte big-endian
// type, then the payload. For a 30-byte payload the first word is 38. ByteSizeLong() must run
// first because it caches the sizes that SerializeWithCachedSizesToArray() relies on. Resizing
// lets one buffer be reused for every send.
void append_frame(std::string& frame, const google::protobuf::Message& m, std::uint32_t type) {
  const std::size_t size = m.ByteSizeLong();
  frame.resize(8 + size);
  const auto put = [&frame](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(0, static_cast<std::uint32_t>(8 + size));
  put(4, type);
  m.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(frame.data() + 8));
}

class BareIntake {
 public:
  // Copies the node's instrument and strategy maps, so lookups give the same results as the
  // node's. The zone is found once instead of once per order.
  BareIntake(const std::string& path, const std::string& endpoint, const Node& like)
      : db_(path),
        socket_(context_, zmq::socket_type::dealer),
        instruments_(like.instruments),
        strategies_(like.strategy_info),
        zone_(date::locate_zone(kOrderZone)) {
    // The send high-water mark is well above the 20,000 frames of one run, so non-blocking sends
    // are not refused while the sink drains them.
    socket_.set(zmq::sockopt::sndhwm, 100000);
    socket_.set(zmq::sockopt::linger, 0);
    socket_.connect(endpoint);
    std::string sql = "INSERT INTO intra_order (";
    std::string marks;
    for (const char* c : kIntakeColumns) {
      sql += marks.empty() ? "" : ", ";
      sql += c;
      marks += marks.empty() ? "?" : ", ?";
    }
    sql += ") VALUES (" + marks + ")";
    sqlite3_prepare_v2(db_.db, sql.c_str(), -1, &insert_, nullptr);
  }
  // The destructor body runs before db_ is destroyed, so the statement is finalized before the
  // connection closes.
  ~BareIntake() { sqlite3_finalize(insert_); }
  void clear() const { db_.exec("DELETE FROM intra_order"); }

  // Returns an error text, or empty.
  std::string run(const std::vector<node_msg::PlaceOrder>& orders) {
    // All orders are converted first, then inserted in one transaction; the first failed insert
    // rolls back and returns SQLite's message. After the commit come all 10,000 confirmations,
    // then all 10,000 events. The check compares frames one by one, so this order must match the
    // node's. `frame` is one buffer reused for every message.
    std::vector<BareOrder> converted(orders.size());
    for (std::size_t i = 0; i < orders.size(); ++i) convert(orders[i], converted[i]);
    db_.exec("BEGIN");
    for (const auto& o : converted) {
      if (!insert(o)) {
        db_.exec("ROLLBACK");
        return sqlite3_errmsg(db_.db);
      }
    }
    db_.exec("COMMIT");
    std::string frame;
    for (const auto& o : converted) {
      node_msg::OrderConfirm m;
      header(m, node_msg::MsgType::place_order_confirm);
      m.set_order_id(o.order_id);
      m.set_cl_order_id(o.pb->cl_order_id());
      owner(m, *o.pb);
      m.set_position_effect(o.pb->position_effect());
      m.set_order_price(o.pb->order_price());
      // The same appl_id literal that fill() puts on the order event.
      m.set_appl_id("010");
      m.set_confirm_qty(o.pb->order_qty());
      send(frame, m, node_msg::MsgType::place_order_confirm);
    }
    for (const auto& o : converted) {
      node_msg::OrderEvent m;
      header(m, node_msg::MsgType::order_event);
      fill(*m.mutable_order(), o);
      send(frame, m, node_msg::MsgType::order_event);
    }
    return {};
  }

 private:
  void convert(const node_msg::PlaceOrder& pb, BareOrder& o) {
    o.pb = &pb;
    // The fixed instant is turned into local time in zone_ and split into a calendar day and a
    // time of day below one day, including its fraction.
    const SysTime now = kClock.now();
    const auto wall = zone_->to_local(now);
    const auto day = date::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<Micros> hms{date::floor<Micros>(wall) - day};
    const int y = static_cast<int>(ymd.year());
    const auto mo = static_cast<unsigned>(ymd.month());
    const auto d = static_cast<unsigned>(ymd.day());
    const auto h = static_cast<unsigned>(hms.hours().count());
    const auto mi = static_cast<unsigned>(hms.minutes().count());
    const auto se = static_cast<unsigned>(hms.seconds().count());
    char text[64];
    // The id is date and time digits, a counter, and the strategy. At local 2024-01-02 01:30:00
    // with counter 1 and strategy 7 this gives "20240102013000-1-7". counter_ is pre-incremented
    // and never reset, so ids keep growing across runs. The check compares a fresh BareIntake with
    // a fresh node for this reason.
    int n = std::snprintf(text, sizeof text, "%04d%02u%02u%02u%02u%02u-%lld-%d", y, mo, d, h, mi,
                          se, static_cast<long long>(++counter_), pb.strategy_id());
    o.order_id.assign(text, static_cast<std::size_t>(n));
    n = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%06lld", y, mo, d, h, mi,
                      se, static_cast<long long>(hms.subseconds().count()));
    o.order_time.assign(text, static_cast<std::size_t>(n));
    o.order_time_micros = now.time_since_epoch().count();
    // 2024-01-02 gives 2024*10000 + 1*100 + 2 = 20240102.
    o.order_date = y * 10000 + static_cast<int>(mo) * 100 + static_cast<int>(d);
    // For an unknown instrument the type and symbol stay empty and the unit stays 1.0.
    o.security_type.clear();
    o.symbol.clear();
    o.contract_unit = 1.0;
    if (const auto it = instruments_.find(pb.instrument_id()); it != instruments_.end()) {
      o.security_type = it->second.security_type();
      o.contract_unit = it->second.contract_unit();
      o.symbol = it->second.symbol();
    }
    o.counter_id = strategies_.at(pb.strategy_id()).counter_id();
    // An empty business_type is derived from the side.
    o.business_type =
        pb.business_type().empty() ? std::string(BusinessType(pb.side())) : pb.business_type();
    // For example, price 10.5, quantity 100 and a unit of 1.0 give 1050.0.
    o.order_amt = pb.order_price() * static_cast<double>(pb.order_qty()) * o.contract_unit;
    o.algo_params = algo_params_text(pb.algo_params());
  }

  bool insert(const BareOrder& o) {
    const node_msg::PlaceOrder& pb = *o.pb;
    int n = 0;
    // Each helper increments n before binding, so the 26 values take positions 1 to 26 in
    // kIntakeColumns order. Every bound string belongs to `o`, the PlaceOrder or trade_date_, and
    // all of these outlive the step, as SQLITE_STATIC requires.
    const auto text = [&](const std::string& v) {
      sqlite3_bind_text(insert_, ++n, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    };
    const auto integer = [&](std::int64_t v) { sqlite3_bind_int64(insert_, ++n, v); };
    const auto real = [&](double v) { sqlite3_bind_double(insert_, ++n, v); };
    text(o.order_id);
    text(o.order_time);
    text(pb.basket_id());
    text(pb.cl_order_id());
    text(trade_date_);
    text(pb.account_id());
    text(pb.strategy_name());
    text(pb.investor_id());
    text(pb.instrument_id());
    text(o.security_type);
    text(o.symbol);
    text(o.counter_id);
    text(pb.security_id());
    text(pb.market());
    real(o.contract_unit);
    integer(pb.side());
    integer(pb.position_effect());
    real(pb.order_price());
    integer(static_cast<std::int64_t>(pb.order_qty()));
    text(pb.user_id());
    integer(pb.strategy_id());
    text(o.business_type);
    real(o.order_amt);
    integer(pb.algo_type());
    text(o.algo_params);
    // The is_pass column is always stored as 1.
    integer(1);
    const bool done = sqlite3_step(insert_) == SQLITE_DONE;
    // Reset runs even after a failed step, so the statement can be used again.
    sqlite3_reset(insert_);
    return done;
  }

  template <class Message>
  void header(Message& m, std::int32_t type) const {
    // Node name "n" and type 2 are the values every NodeSetting here passes, so these headers
    // match the node's.
    m.set_msg_type(type);
    m.set_node_name("n");
    m.set_node_type(2);
  }
  template <class Message>
  static void owner(Message& m, const node_msg::PlaceOrder& pb) {
    m.set_security_id(pb.security_id());
    m.set_market(pb.market());
    m.set_instrument_id(pb.instrument_id());
    m.set_strategy_id(pb.strategy_id());
    m.set_strategy_name(pb.strategy_name());
    m.set_account_id(pb.account_id());
    m.set_investor_id(pb.investor_id());
  }
  static void fill(node_msg::Order& order, const BareOrder& o) {
    const node_msg::PlaceOrder& pb = *o.pb;
    order.set_order_id(o.order_id);
    order.set_cl_order_id(pb.cl_order_id());
    order.set_order_date(o.order_date);
    order.set_order_time(o.order_time_micros);
    owner(order, pb);
    order.set_contract_unit(o.contract_unit);
    order.set_appl_id("010");
    order.set_security_type(o.security_type);
    order.set_symbol(o.symbol);
    order.set_side(pb.side());
    order.set_position_effect(pb.position_effect());
    order.set_order_qty(pb.order_qty());
    order.set_order_price(pb.order_price());
    order.set_order_amt(o.order_amt);
    order.set_is_pass(1);
    order.set_basket_id(pb.basket_id());
    order.set_algo_type(pb.algo_type());
    // mutable_algo_params() makes the sub-message present, which changes the serialized bytes. So
    // it is touched only when a time is non-zero, keeping frames byte-identical to the node's.
    if (pb.algo_params().begin_time() != 0) {
      order.mutable_algo_params()->set_begin_time(pb.algo_params().begin_time());
    }
    if (pb.algo_params().end_time() != 0) {
      order.mutable_algo_params()->set_end_time(pb.algo_params().end_time());
    }
    order.set_user_id(pb.user_id());
    order.set_op_marks(pb.user_id());
  }
  void send(std::string& frame, const google::protobuf::Message& m, std::uint32_t type) {
    append_frame(frame, m, type);
    // If the queue is full the send is refused at once. It then throws with EAGAIN instead of
    // blocking, and the exception leaves run().
    if (!socket_.send(zmq::buffer(frame), zmq::send_flags::dontwait)) throw zmq::error_t(EAGAIN);
  }

  Sqlite db_;
  zmq::context_t context_;
  zmq::socket_t socket_;
  sqlite3_stmt* insert_ = nullptr;
  std::map<std::string, node_msg::Instrument> instruments_;
  std::map<std::int32_t, node_msg::StrategyInfo> strategies_;
  const date::time_zone* zone_;
  // The text form of kDay, stored as trade_date in every row.
  std::string trade_date_ = "2024-01-02";
  std::int64_t counter_ = 0;
};

// The stored rows of a file in table order, without create_time (the time of the insert).
std::vector<std::vector<Cell>> intake_rows(const std::string& path) {
  Sqlite db(path);
  sqlite3_stmt* s = nullptr;
  // Ordering by rowid gives insertion order. Cells compare by alternative as well as value, so a
  // stored integer and a stored real of equal value count as different.
  sqlite3_prepare_v2(db.db, "SELECT * FROM intra_order ORDER BY rowid", -1, &s, nullptr);
  std::vector<std::vector<Cell>> rows;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::vector<Cell> row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      if (std::string_view(sqlite3_column_name(s, i)) != "create_time") {
        row.push_back(read_cell(s, i));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  return rows;
}

// One intake by each side into fresh files: the stored rows and the frames must be the same.
std::string check_intake_alike() {
  const auto orders = place_orders();
  const std::string node_path = temp_db("check_node");
  const std::string bare_path = temp_db("check_bare");
  std::vector<std::string> node_frames;
  std::vector<std::string> bare_frames;
  {
    // Each side sends to its own manager, so the frames never mix. The node and both managers sit
    // inside this block, so their sockets and files are closed before the stored rows are read.
    SinkManager manager;
    BenchNode node(kDay,
                   NodeSetting("n", 2, "b", manager.endpoint(), "", "", "sqlite:///" + node_path),
                   kClock);
    make_ready(node);
    // Capture is switched on before the intake, and each side's wait asks for 2 × 10,000 frames:
    // one confirmation and one event per order.
    manager.capture();
    node.load_order(orders);
    node_frames = manager.captured(2 * orders.size());
    SinkManager bare_manager;
    { ManagerSqlLite schema(kDay, "sqlite:///" + bare_path); }
    BareIntake bare(bare_path, bare_manager.endpoint(), node);
    bare_manager.capture();
    if (auto error = bare.run(orders); !error.empty()) return error;
    bare_frames = bare_manager.captured(2 * orders.size());
  }
  if (node_frames.size() != 2 * orders.size())
    return "the node sent " + std::to_string(node_frames.size()) + " frames";
  if (node_frames != bare_frames) {
    // Finds the first index where the two lists differ, stopping at the end of the shorter list.
    std::size_t i = 0;
    while (i < std::min(node_frames.size(), bare_frames.size()) && node_frames[i] == bare_frames[i])
      ++i;
    return "frames differ from frame " + std::to_string(i);
  }
  if (intake_rows(node_path) != intake_rows(bare_path)) return "stored rows differ";
  // The files are removed only when both checks pass; after a mismatch they are left for
  // inspection.
  std::filesystem::remove(node_path);
  std::filesystem::remove(bare_path);
  return {};
}

void BM_BareIntake(benchmark::State& state) {
  // The static runs the check once per process, on the first call; every later repetition reuses
  // its result.
  static const std::string check = check_intake_alike();
  if (!check.empty()) {
    state.SkipWithError(("the reference differs from the node: " + check).c_str());
    return;
  }
  SinkManager manager;
  const std::string node_path = temp_db("bare_maps");
  // This node only supplies the reference maps that BareIntake copies. It is built with the
  // default clock, which the copied maps do not depend on. BareIntake sends to the same manager,
  // which is not capturing and drops the frames.
  BenchNode node(kDay,
                 NodeSetting("n", 2, "b", manager.endpoint(), "", "", "sqlite:///" + node_path));
  make_ready(node);
  const std::string path = temp_db("bare_full_intake");
  { ManagerSqlLite schema(kDay, "sqlite:///" + path); }
  BareIntake bare(path, manager.endpoint(), node);
  const auto orders = place_orders();
  for (auto _ : state) {
    state.PauseTiming();
    bare.clear();
    state.ResumeTiming();
    if (auto error = bare.run(orders); !error.empty()) state.SkipWithError(error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kOrders);
  std::filesystem::remove(path);
  std::filesystem::remove(node_path);
}

// ---- batch replace-update

std::string order_id(int i) {
  std::string id = "O";
  id += std::to_string(i);
  return id;
}

// Every stored order has the same account A1 and day, a distinct id "O0" to "O9999", and an
// order_time that changes with i.
Rows stored_orders() {
  Rows rows;
  for (int i = 0; i < kOrders; ++i) {
    rows.push_back(Row{{"order_id", order_id(i)},
                       {"order_time", make_local(2024, 1, 2, 9, 30, 0, i)},
                       {"trade_date", kDay},
                       {"account_id", "A1"},
                       {"strategy_name", "s"},
                       {"investor_id", "i"},
                       {"market", "XSHG"},
                       {"security_id", "600000"},
                       {"side", 1},
                       {"position_effect", 0},
                       {"algo_params", "{}"},
                       {"user_id", "u"},
                       {"strategy_id", 7},
                       {"order_qty", 100}});
  }
  return rows;
}

// Each update names a stored row by account, id and day (the three fields the bare reference reads
// by) and changes only the status and fill fields. 525.0 is 50 × 10.5.
Rows updates() {
  Rows rows;
  for (int i = 0; i < kOrders; ++i) {
    rows.push_back(Row{{"account_id", "A1"},
                       {"order_id", order_id(i)},
                       {"trade_date", kDay},
                       {"order_status", 2},
                       {"trade_qty", 50},
                       {"trade_amt", 525.0},
                       {"order_msg", "partly filled"}});
  }
  return rows;
}

void BM_BatchReplaceUpdate(benchmark::State& state) {
  const std::string path = temp_db("batch");
  ManagerSqlLite db(kDay, "sqlite:///" + path);
  db.insert_many("intra_order", stored_orders());
  const Rows records = updates();
  // The table is not reset between iterations. After the first one the updates write the values
  // that are already stored, while the statements still run.
  for (auto _ : state) {
    db.transaction([&](Database& tx) {
      // transaction() hands over a Database&, which is downcast here to reach
      // batch_replace_update().
      static_cast<ManagerSqlLite&>(tx).batch_replace_update("intra_order", records,
                                                            IntraOrder::keys());
    });
  }
  state.SetItemsProcessed(state.iterations() * kOrders);
  std::filesystem::remove(path);
}

void BM_BareReadOverlayWrite(benchmark::State& state) {
  const std::string path = temp_db("bare_batch");
  std::vector<std::string> columns;
  {
    ManagerSqlLite schema(kDay, "sqlite:///" + path);
    schema.insert_many("intra_order", stored_orders());
    // The column names come in table order. The positional INSERT OR REPLACE below relies on that
    // order.
    columns = schema._get_table("intra_order").column_names();
  }
  // Each update is turned into pairs of column index and new cell. For example, account_id becomes
  // the index of that column in `columns`.
  std::vector<std::vector<std::pair<int, Cell>>> overlays;  // column index -> new value
  for (const Row& r : updates()) {
    std::vector<std::pair<int, Cell>> o;
    for (const auto& [k, v] : r) {
      const auto it = std::find(columns.begin(), columns.end(), k);
      o.emplace_back(static_cast<int>(it - columns.begin()), cell_of(v));
    }
    overlays.push_back(std::move(o));
  }
  Sqlite db(path);
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(db.db,
                     "SELECT * FROM intra_order WHERE account_id = ? AND order_id = ? AND "
                     "trade_date = ?",
                     -1, &read, nullptr);
  std::string sql = "INSERT OR REPLACE INTO intra_order VALUES (";
  for (std::size_t i = 0; i < columns.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  sqlite3_stmt* write = nullptr;
  if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &write, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db.db));
    return;
  }
  // The positions of the three key columns are found once, outside the timed loop.
  const int account =
      static_cast<int>(std::find(columns.begin(), columns.end(), "account_id") - columns.begin());
  const int order =
      static_cast<int>(std::find(columns.begin(), columns.end(), "order_id") - columns.begin());
  const int day =
      static_cast<int>(std::find(columns.begin(), columns.end(), "trade_date") - columns.begin());
  std::vector<Cell> row(columns.size());
  for (auto _ : state) {
    db.exec("BEGIN");
    for (const auto& overlay : overlays) {
      // The map picks out the three key cells of this update, whatever order its fields were given
      // in.
      std::map<int, const Cell*> by_col;
      for (const auto& [i, c] : overlay) by_col[i] = &c;
      bind_cell(read, 1, *by_col[account]);
      bind_cell(read, 2, *by_col[order]);
      bind_cell(read, 3, *by_col[day]);
      if (sqlite3_step(read) == SQLITE_ROW) {
        // read_cell copies each value, so the row stays valid after the read is reset. The new
        // values are then laid over the stored row, and every column is written back.
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) row[i] = read_cell(read, i);
      }
      sqlite3_reset(read);
      for (const auto& [i, c] : overlay) row[static_cast<std::size_t>(i)] = c;
      for (std::size_t i = 0; i < row.size(); ++i)
        bind_cell(write, static_cast<int>(i + 1), row[i]);
      if (sqlite3_step(write) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db.db));
      sqlite3_reset(write);
    }
    db.exec("COMMIT");
  }
  sqlite3_finalize(read);
  sqlite3_finalize(write);
  state.SetItemsProcessed(state.iterations() * kOrders);
  std::filesystem::remove(path);
}

// ---- one sync of sub-order reports over a small and a large day

constexpr int kSubsPerParent = 5;
constexpr int kReportedSubs = 100;  // all sub-orders of the day's last 20 parents

class SubOrderNode : public BenchNode {
 public:
  using BenchNode::BenchNode;
  // Returns a copy of the current report set. `reports` must be set before each update_sub_order()
  // call.
  std::vector<IntraOrder> read_sub_orders() override { return *reports; }
  const std::vector<IntraOrder>* reports = nullptr;
};

// Ids that sort in the order they were made, as the node's and a counter's ids do.
std::string numbered(char prefix, int n) {
  char text[16];
  // Zero padding to eight digits makes text order match numeric order: 'P' and 42 give
  // "P00000042". The buffer fits 1 + 8 characters plus the terminator.
  std::snprintf(text, sizeof text, "%c%08d", prefix, n);
  return text;
}
std::string parent_id(int p) { return numbered('P', p); }
std::string sub_id(int i) { return numbered('S', i); }

// A day of `day_subs` sub-orders, kSubsPerParent per parent, whose parents hold their sums (as
// after earlier cycles); each call reports the day's last kReportedSubs sub-orders (the working
// ones) with new fills, so both days see the same change: 100 sub-orders and 20 parents
// rewritten, 20 events sent.
void BM_SubOrderSync(benchmark::State& state, int day_subs) {
  SinkManager manager;
  const std::string path = temp_db("sub_orders_" + std::to_string(day_subs));
  SubOrderNode node(kDay,
                    NodeSetting("n", 2, "b", manager.endpoint(), "", "", "sqlite:///" + path));
  // 50,000 sub-orders give 10,000 parents, and 100 give 20.
  const int parents = day_subs / kSubsPerParent;
  const Row parent = stored_orders()[0];
  Rows parent_rows;
  for (int p = 0; p < parents; ++p) {
    Row r = parent;
    r["order_id"] = parent_id(p);
    // Each parent holds the sums of its 5 stored sub-orders: 5 × 10 = 50 filled and 5 × 105.0 =
    // 525.0 in amount.
    r["trade_qty"] = std::int64_t{10 * kSubsPerParent};
    r["trade_amt"] = 105.0 * kSubsPerParent;
    parent_rows.push_back(std::move(r));
  }
  node.db.insert_many("intra_order", parent_rows);
  Rows sub_rows;
  for (int i = 0; i < day_subs; ++i) {
    // Sub-order i belongs to parent i / 5, so sub-orders 0 to 4 share parent P00000000.
    sub_rows.push_back(Row{{"parent_order_id", parent_id(i / kSubsPerParent)},
                           {"order_id", sub_id(i)},
                           {"order_time", make_local(2024, 1, 2, 9, 31)},
                           {"trade_date", kDay},
                           {"instrument_id", "600000.XSHG"},
                           {"side", 1},
                           {"position_effect", 0},
                           {"order_qty", 100},
                           {"trade_qty", 10},
                           {"trade_amt", 105.0}});
  }
  node.db.insert_many("intra_sub_order", sub_rows);
  // Two report sets taken in turn, so every call changes the fills it reports.
  std::vector<IntraOrder> reports[2];
  for (int k = 0; k < 2; ++k) {
    // The last 100 sub-orders are reported. On the large day these are S00049900 to S00049999,
    // which belong to parents 9,980 to 9,999.
    for (int i = day_subs - kReportedSubs; i < day_subs; ++i) {
      IntraOrder o(sub_id(i), make_local(2024, 1, 2, 9, 31), kDay, "A1", "s", "i");
      o.parent_order_id = parent_id(i / kSubsPerParent);
      o.instrument_id = "600000.XSHG";
      o.side = 1;
      o.order_qty = 100;
      // Set 0 reports 20 filled for 210.0 and set 1 reports 30 filled for 315.0, so each call
      // differs from what the previous call stored.
      o.trade_qty = 20 + 10 * k;
      o.trade_amt = 10.5 * static_cast<double>(o.trade_qty);
      reports[k].push_back(std::move(o));
    }
  }
  std::size_t turn = 0;
  for (auto _ : state) {
    node.reports = &reports[turn++ % 2];
    // The call should return one entry per touched parent, 100 / 5 = 20; any other count marks the
    // run as failed.
    if (node.update_sub_order().size() != kReportedSubs / kSubsPerParent) {
      state.SkipWithError("unexpected parent set");
    }
  }
  state.SetItemsProcessed(state.iterations() * kReportedSubs);
  std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::real);
  // Each benchmark is reported in milliseconds and runs for at least 2 seconds.
  const auto ms = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->MinTime(2.0);
  };
  // Each group runs its sides against the same work. Each compare pairs two of the group's sides
  // with a limit text that Comparison checks.
  bench.group("intake", ms)
      .side("node", BM_NodeIntake)
      .side("bare_sqlite", BM_BareIntakeInsert)
      .side("bare_full", BM_BareIntake)
      .compare("node", "bare_sqlite", "<= 2.0")
      .compare("node", "bare_full", "<= 1.5");
  bench.group("batch_replace_update", ms)
      .side("node", BM_BatchReplaceUpdate)
      .side("bare_sqlite", BM_BareReadOverlayWrite)
      .compare("node", "bare_sqlite", "<= 1.5");
  // The large and small days see the same 100 changed sub-orders. The limit on day_50000 against
  // day_100 checks that the cost follows the change, not the size of the day.
  bench.group("update_sub_order", ms)
      .side("day_50000", [](benchmark::State& s) { BM_SubOrderSync(s, 50000); })
      .side("day_100", [](benchmark::State& s) { BM_SubOrderSync(s, 100); })
      .compare("day_50000", "day_100", "<= 2.0");
  return bench.run();
}
