// The node's store writes against bare sqlite3 doing the same work in one transaction:
//   - intake of 10,000 PlaceOrders (conversion, one transaction of inserts, confirmations and
//     events sent to a manager in this process) vs prepared inserts of the same rows;
//   - batch_replace_update of 10,000 partial order updates in one transaction vs a prepared
//     read of each stored row, the overlay in memory and a prepared INSERT OR REPLACE.
// One repetition of each side in turn, real time. Needs no services.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
#include <variant>
#include <zmq.hpp>

#include "support/comparison.hpp"
#include "support/temp_dir.hpp"
#include "vesmer/protos/node_msg_types.hpp"
#include "vesmer/quex/node_sdk.hpp"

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

// A manager that takes every frame the node sends, on a thread of its own.
class SinkManager {
 public:
  SinkManager() : socket_(context_, zmq::socket_type::router) {
    socket_.set(zmq::sockopt::linger, 0);
    socket_.set(zmq::sockopt::rcvhwm, 0);
    socket_.bind("tcp://127.0.0.1:*");
    endpoint_ = socket_.get(zmq::sockopt::last_endpoint);
    thread_ = std::thread([this] {
      zmq::message_t m;
      while (!stop_) {
        zmq::pollitem_t items[] = {{socket_.handle(), 0, ZMQ_POLLIN, 0}};
        zmq::poll(items, 1, std::chrono::milliseconds(50));
        while (socket_.recv(m, zmq::recv_flags::dontwait)) {
        }
      }
    });
  }
  ~SinkManager() {
    stop_ = true;
    thread_.join();
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
  std::string endpoint_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class BenchNode : public Node {
 public:
  using Node::Node;
  void place_order() override {}
};

const Date kDay = make_date(2024, 1, 2);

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
  explicit Sqlite(const std::string& path) { sqlite3_open(path.c_str(), &db); }
  ~Sqlite() { sqlite3_close(db); }
  void exec(const char* sql) const { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  sqlite3* db = nullptr;
};

using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;

Cell cell_of(const Value& v) {
  if (v.is_null()) return {};
  if (const auto* i = v.get_if<std::int64_t>()) return *i;
  if (const auto* d = v.get_if<double>()) return *d;
  if (const auto* s = v.get_if<std::string>()) return *s;
  if (const auto* d = v.get_if<Date>()) return format_date(*d);
  if (const auto* t = v.get_if<DateTime>()) return format_local(t->local());
  return to_string(v);
}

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
  BenchNode node(kDay, NodeSetting("n", 2, "b", manager.endpoint(), "", "", "sqlite:///" + path));
  make_ready(node);
  const auto orders = place_orders();
  for (auto _ : state) {
    state.PauseTiming();
    node.db.query("DELETE FROM intra_order");
    state.ResumeTiming();
    node.load_order(orders);
  }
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

// ---- batch replace-update

std::string order_id(int i) {
  std::string id = "O";
  id += std::to_string(i);
  return id;
}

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
  for (auto _ : state) {
    db.transaction([&](Database& tx) {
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
    columns = schema._get_table("intra_order").column_names();
  }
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
      std::map<int, const Cell*> by_col;
      for (const auto& [i, c] : overlay) by_col[i] = &c;
      bind_cell(read, 1, *by_col[account]);
      bind_cell(read, 2, *by_col[order]);
      bind_cell(read, 3, *by_col[day]);
      if (sqlite3_step(read) == SQLITE_ROW) {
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
  std::vector<IntraOrder> read_sub_orders() override { return *reports; }
  const std::vector<IntraOrder>* reports = nullptr;
};

// Ids that sort in the order they were made, as the node's and a counter's ids do.
std::string numbered(char prefix, int n) {
  char text[16];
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
  const int parents = day_subs / kSubsPerParent;
  const Row parent = stored_orders()[0];
  Rows parent_rows;
  for (int p = 0; p < parents; ++p) {
    Row r = parent;
    r["order_id"] = parent_id(p);
    r["trade_qty"] = std::int64_t{10 * kSubsPerParent};
    r["trade_amt"] = 105.0 * kSubsPerParent;
    parent_rows.push_back(std::move(r));
  }
  node.db.insert_many("intra_order", parent_rows);
  Rows sub_rows;
  for (int i = 0; i < day_subs; ++i) {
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
    for (int i = day_subs - kReportedSubs; i < day_subs; ++i) {
      IntraOrder o(sub_id(i), make_local(2024, 1, 2, 9, 31), kDay, "A1", "s", "i");
      o.parent_order_id = parent_id(i / kSubsPerParent);
      o.instrument_id = "600000.XSHG";
      o.side = 1;
      o.order_qty = 100;
      o.trade_qty = 20 + 10 * k;
      o.trade_amt = 10.5 * static_cast<double>(o.trade_qty);
      reports[k].push_back(std::move(o));
    }
  }
  std::size_t turn = 0;
  for (auto _ : state) {
    node.reports = &reports[turn++ % 2];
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
  const auto ms = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->MinTime(2.0);
  };
  bench.group("intake", ms)
      .side("node", BM_NodeIntake)
      .side("bare_sqlite", BM_BareIntakeInsert)
      .compare("node", "bare_sqlite", "<= 2.0");
  bench.group("batch_replace_update", ms)
      .side("node", BM_BatchReplaceUpdate)
      .side("bare_sqlite", BM_BareReadOverlayWrite)
      .compare("node", "bare_sqlite", "<= 1.5");
  bench.group("update_sub_order", ms)
      .side("day_50000", [](benchmark::State& s) { BM_SubOrderSync(s, 50000); })
      .side("day_100", [](benchmark::State& s) { BM_SubOrderSync(s, 100); })
      .compare("day_50000", "day_100", "<= 2.0");
  return bench.run();
}
