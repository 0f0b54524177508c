// Order intake, the upstream order messages, and the manager's order, fund and position queries.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "quex/node_sdk/node_fixture.hpp"
#include "quex/node_sdk/utf8_fields.hpp"
#include "vesmer/util/text.hpp"

namespace vesmer::quex::node_sdk::testing {
namespace {

using utils::logger::testing::LogCapture;

class NodeOrders : public NodeTest {
 protected:
  // Each test starts from a node that has run introduce and then make_ready, in that order; the
  // tests below place orders and send messages with no further setup.
  NodeOrders() {
    introduce();
    make_ready();
  }
  // The id prefix: the clock's wall-clock time in Asia/Shanghai.
  std::string id_time() const {
    // The clock's instant is shown as local time in kOrderZone and floored to whole seconds, so
    // the prefix is always fourteen digits: 09:30:00.7 on 2024-01-02 there gives "20240102093000".
    const date::zoned_time<Micros> zt{kOrderZone, clock.now()};
    return date::format("%Y%m%d%H%M%S", date::floor<std::chrono::seconds>(zt.get_local_time()));
  }
  // Ordered by rowid, so rows come back in the order they were written, not in order-id order,
  // which no longer matches once a counter reaches two digits.
  Rows stored() { return node.db.query("SELECT * FROM intra_order ORDER BY rowid").records(); }
  // A stored parent order written directly, at the wall-clock time `at` (Asia/Shanghai).
  Row order_row(const std::string& id, LocalTime at = make_local(2024, 1, 2, 9, 30)) {
    // Fixed values that later tests compare against: the confirmation built by hand expects
    // strategy 7, account A1, investor I1, market XSHG, security 600000 and a confirmed quantity
    // equal to this order_qty of 100.
    return Row{{"order_id", id},       {"order_time", at},        {"trade_date", kTradeDate},
               {"account_id", "A1"},   {"strategy_name", "s"},    {"investor_id", "I1"},
               {"market", "XSHG"},     {"security_id", "600000"}, {"side", 1},
               {"position_effect", 0}, {"algo_params", "{}"},     {"user_id", "u1"},
               {"strategy_id", 7},     {"order_qty", 100}};
  }
};

// Two orders in one batch take counters 1 and 2 in batch order, each id being the time prefix, the
// counter and the strategy id joined by dashes.
TEST_F(NodeOrders, IntakeStoresConfirmsAndReports) {
  LogCapture capture;
  auto second = place_order_msg("CL2");
  // The second order also sets is_pass 0, order_type 2 and algo parameters, so the stored row
  // shows which message values are kept and which are replaced.
  second.set_business_type("sell");  // the message's own text wins over the side
  second.set_is_pass(0);
  second.set_order_type(2);
  second.mutable_algo_params()->set_end_time(1700000000000000);
  second.mutable_algo_params()->set_custom_param("价\"x");
  second.mutable_algo_params()->set_price_limit(0.5);
  node.load_order({place_order_msg("CL1"), second});

  const std::string prefix = id_time();
  const Rows rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("order_id"), Value(prefix + "-1-7"));
  EXPECT_EQ(rows[1].at("order_id"), Value(prefix + "-2-7"));
  const Row& r = rows[0];
  // Stored is_pass is 1 for both rows, even though the second message asks for 0.
  EXPECT_EQ(r.at("is_pass"), Value(1));
  EXPECT_EQ(r.at("order_type"), Value(0));
  EXPECT_EQ(r.at("business_type"), Value("buy"));
  EXPECT_EQ(r.at("contract_unit"), Value(100.0));
  // Amount is price times quantity times contract unit: 10.5 x 200 x 100 = 210000, the 200 being
  // the quantity that the confirmation below reports.
  EXPECT_EQ(r.at("order_amt"), Value(10.5 * 200 * 100));
  EXPECT_EQ(r.at("security_type"), Value("stock"));
  EXPECT_EQ(r.at("symbol"), Value("PFYH"));
  EXPECT_EQ(r.at("counter_id"), Value("counter1"));
  EXPECT_EQ(r.at("order_status"), Value(0));
  EXPECT_TRUE(r.at("counter_order_id").is_null());
  // Parameters are stored as JSON text listing every key even when it holds its default, with
  // reals written as 0.0, so a row with no parameters set still gets the full object.
  EXPECT_EQ(r.at("algo_params"),
            Value("{\"algo_name\": \"\", \"begin_time\": 0, \"end_time\": 0, "
                  "\"duration_seconds\": 0, \"interval_seconds\": 0, \"order_price_level\": 0, "
                  "\"shift_price_tick\": 0, \"price_limit\": 0.0, \"max_active_order_nums\": 0, "
                  "\"price_cage\": 0.0, \"custom_param\": \"\"}"));
  EXPECT_EQ(rows[1].at("business_type"), Value("sell"));
  EXPECT_EQ(rows[1].at("is_pass"), Value(1));
  EXPECT_EQ(rows[1].at("algo_params"),
            Value("{\"algo_name\": \"\", \"begin_time\": 0, \"end_time\": 1700000000000000, "
                  "\"duration_seconds\": 0, \"interval_seconds\": 0, \"order_price_level\": 0, "
                  "\"shift_price_tick\": 0, \"price_limit\": 0.5, \"max_active_order_nums\": 0, "
                  "\"price_cage\": 0.0, \"custom_param\": \"\\u4ef7\\\"x\"}"));

  // Two confirmations, then two events.
  const auto c1 = manager.expect<node_msg::OrderConfirm>();
  // Both confirmations arrive before either event: the batch is confirmed as a whole and only then
  // reported.
  const auto c2 = manager.expect<node_msg::OrderConfirm>();
  EXPECT_EQ(c1.msg_type(), 2004);
  EXPECT_EQ(c1.order_id(), prefix + "-1-7");
  EXPECT_EQ(c1.cl_order_id(), "CL1");
  EXPECT_EQ(c1.confirm_qty(), 200);
  EXPECT_EQ(c1.appl_id(), "010");
  EXPECT_EQ(c1.msg_sequence(), 0);
  EXPECT_EQ(c1.node_name(), "node1");
  // The message asked for is_pass 0 and the row holds 1, yet the confirmation shows 0 because it
  // has no such value to copy.
  EXPECT_EQ(c1.is_pass(), 0);  // not carried by the confirmation
  EXPECT_EQ(c2.order_id(), prefix + "-2-7");
  const auto e1 = manager.expect<node_msg::OrderEvent>();
  const auto e2 = manager.expect<node_msg::OrderEvent>();
  EXPECT_EQ(e1.msg_type(), 2012);
  EXPECT_EQ(e1.order().order_id(), prefix + "-1-7");
  // The event's order_time is the clock's own tick count, so the stored local time comes back as
  // the same instant.
  EXPECT_EQ(e1.order().order_time(), clock.now().time_since_epoch().count());
  EXPECT_EQ(e1.order().match_qty(), 0);
  EXPECT_EQ(e1.order().op_marks(), "u1");
  // No parameters are attached when both begin_time and end_time are zero; the second order's
  // end_time alone is enough to attach them.
  EXPECT_FALSE(e1.order().has_algo_params());
  EXPECT_TRUE(e2.order().has_algo_params());
  EXPECT_EQ(e2.order().algo_params().end_time(), 1700000000000000);
  EXPECT_EQ(e2.order().algo_params().begin_time(), 0);
  // One info line per batch, naming the batch size and the time spent sending events.
  EXPECT_EQ(lines_starting(info_lines(capture), "load_order 2, send event cost 0.0s").size(), 1u);
}

// Neither an empty batch nor an adjust hook that turns one order into none stores, sends or logs
// anything, and no counter is used.
TEST_F(NodeOrders, EmptyBatchesTouchNothing) {
  LogCapture capture;
  node.load_order(std::vector<node_msg::PlaceOrder>{});
  // adjust maps each incoming order to the list of orders actually taken in; returning an empty
  // list drops it.
  node.adjust = [](const node_msg::PlaceOrder&) { return std::vector<node_msg::PlaceOrder>{}; };
  node.load_order(place_order_msg("CL1"));
  EXPECT_EQ(manager.recv(100), nullptr);
  EXPECT_TRUE(info_lines(capture).empty());
  EXPECT_EQ(node.order_seq, 0);
}

// One order split by adjust into three gets three consecutive counters, and each part keeps its
// own quantity.
TEST_F(NodeOrders, SplitOrdersTakeConsecutiveCounters) {
  node.adjust = [](const node_msg::PlaceOrder& o) {
    std::vector<node_msg::PlaceOrder> parts(3, o);
    for (int i = 0; i < 3; ++i) parts[i].set_order_qty(100 + i);
    return parts;
  };
  node.load_order(place_order_msg("CL1"));
  const Rows rows = stored();
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].at("order_id"), Value(id_time() + "-" + std::to_string(i + 1) + "-7"));
    EXPECT_EQ(rows[i].at("order_qty"), Value(100 + i));
  }
}

// Order ids do not sort as they are made ("-10-" before "-2-"): the messages follow the store.
TEST_F(NodeOrders, ConfirmationsAndEventsFollowTheStoresOrder) {
  // Twelve orders so that counter 10 exists: as text "-10-" sorts before "-2-", which would
  // reorder the messages if they were sorted by id.
  std::vector<node_msg::PlaceOrder> batch;
  for (int i = 1; i <= 12; ++i) batch.push_back(place_order_msg("CL" + std::to_string(i)));
  node.load_order(batch);
  std::vector<std::string> stored_ids;
  for (const Row& r : stored())
    stored_ids.push_back(std::get<std::string>(r.at("order_id").storage()));
  ASSERT_EQ(stored_ids.size(), 12u);
  EXPECT_EQ(stored_ids[9], id_time() + "-10-7");
  const auto messages = manager.drain();
  std::vector<std::string> confirmed;
  for (const auto& c : only<node_msg::OrderConfirm>(messages)) confirmed.push_back(c.order_id());
  std::vector<std::string> reported;
  for (const auto& e : only<node_msg::OrderEvent>(messages))
    reported.push_back(e.order().order_id());
  EXPECT_EQ(confirmed, stored_ids);
  EXPECT_EQ(reported, stored_ids);
}

// Intake reads the batch back through the overridable reads, which see the batch's ids; the
// events follow what get_orders returns.
TEST_F(NodeOrders, IntakeGoesThroughTheOverridableReads) {
  // The override receives intake's read filter, whose first entry is order_id with the batch's ids
  // as a ValueList, and answers with the last id only, so just one event should follow.
  node.orders_override = [this](const Filters& filters) {
    const auto& ids = std::get<ValueList>(filters.at(0).second.storage()).values;
    // The qualified call reaches the base get_orders and skips the override, so the override does
    // not call itself.
    return node.Node::get_orders({{"order_id", ids.back()}});
  };
  node.load_order({place_order_msg("CL1"), place_order_msg("CL2")});
  const std::vector<std::string> ids{id_time() + "-1-7", id_time() + "-2-7"};
  // confirm_calls shows that confirmation ran once for the whole batch, with its ids in batch
  // order.
  EXPECT_EQ(node.confirm_calls, (std::vector<std::vector<std::string>>{ids}));
  // order_reads records the filters of each get_orders call: intake made exactly one read, with
  // the single order_id filter.
  ASSERT_EQ(node.order_reads.size(), 1u);
  ASSERT_EQ(node.order_reads[0].size(), 1u);
  EXPECT_EQ(node.order_reads[0][0].first, "order_id");
  EXPECT_EQ(std::get<ValueList>(node.order_reads[0][0].second.storage()).values,
            (std::vector<Value>{Value(ids[0]), Value(ids[1])}));
  const auto messages = manager.drain();
  // Confirmations still cover both ids, so they do not depend on what the overridden read returns.
  EXPECT_EQ(only<node_msg::OrderConfirm>(messages).size(), 2u);
  const auto events = only<node_msg::OrderEvent>(messages);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].order().order_id(), ids[1]);
}

// A row of the batch rewritten before it is reported (INSERT OR REPLACE moves it to the end of
// the table) is still confirmed and reported, with what it holds then.
TEST_F(NodeOrders, IntakeReportsRowsRewrittenBeforeTheyAreSent) {
  // before_confirm runs with the batch's ids after storing and before confirming; replacing the
  // first row gives it a new rowid behind the second.
  node.before_confirm = [this](const std::vector<std::string>& ids) {
    node.db.batch_replace_update("intra_order", {Row{{"order_id", ids[0]}, {"order_msg", "re"}}},
                                 {"order_id"});
  };
  node.load_order({place_order_msg("CL1"), place_order_msg("CL2")});
  const std::string first = id_time() + "-1-7";
  const std::string second = id_time() + "-2-7";
  const auto messages = manager.drain();
  std::vector<std::string> confirmed;
  for (const auto& c : only<node_msg::OrderConfirm>(messages)) confirmed.push_back(c.order_id());
  // The rewritten row is confirmed last and its event carries the new order_msg as text, so
  // messages are built from the rows as they are read then, not from the batch.
  EXPECT_EQ(confirmed, (std::vector<std::string>{second, first}));  // the store's order
  const auto events = only<node_msg::OrderEvent>(messages);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].order().order_id(), first);
  EXPECT_EQ(events[1].order().text(), "re");
}

// Events follow whatever table get_orders returns, with the kinds of value a row may hold: each
// event's Order is the one _to_order makes of that row. A value that cannot be read sends the
// rows before it and fails on it.
TEST_F(NodeOrders, EventsAreTheOrdersOfTheRowsOfAnyTable) {
  // Builds rows O1, O2, ... from order_row and then applies each row's column overrides in order.
  const auto rows_with =
      [this](const std::vector<std::vector<std::pair<std::string, Value>>>& sets) {
        Rows rows;
        for (std::size_t i = 0; i < sets.size(); ++i) {
          rows.push_back(order_row("O" + std::to_string(i + 1)));
          for (const auto& [column, value] : sets[i]) rows.back().set(column, value);
        }
        return rows;
      };
  const std::string times = R"({"begin_time": 5, "end_time": 9})";
  struct Case {
    const char* what;
    Rows rows;
    // When sent equals the number of rows, the call must not throw; otherwise it must throw
    // invalid_argument after sending the rows before the failing one.
    std::size_t sent;  // fewer than the rows: the next one cannot be read
    // Columns removed from the table before it is handed to send_order_event, to test rows lacking
    // them.
    std::vector<std::string> dropped = {};
  };
  // A missing trigger_time column is read as unset, while a missing algo_params column fails on
  // the first row; a real quantity must be whole (100.0 passes, 1.5 fails), and a time stored as
  // text must parse.
  const Case cases[] = {
      {"the store's kinds, parameters repeated and changing",
       rows_with({{{"algo_params", times}, {"trigger_time", Value()}},
                  {{"algo_params", times}, {"trigger_time", make_local(2024, 1, 2, 9, 31)}},
                  {{"algo_params", "{}"}, {"trigger_time", Value()}},
                  {{"algo_params", times}, {"trigger_time", Value()}}}),
       4},
      {"texts for times, reals and flags for integers, nulls",
       rows_with({{{"order_time", "2024-01-02 09:30:00"},
                   {"order_qty", 100.0},
                   {"is_pass", true},
                   {"order_msg", Value()},
                   {"order_price", 3}},
                  {{"order_time", "2024-01-02 10:00:01"},
                   {"order_qty", Value()},
                   {"is_pass", false},
                   {"order_msg", "m"},
                   {"order_price", 4}}}),
       2},
      {"no trigger time column", rows_with({{}, {}}), 2, {"trigger_time"}},
      {"no parameters column: empty text is no JSON", rows_with({{}, {}}), 0, {"algo_params"}},
      {"a quantity that is not whole in the second row",
       rows_with({{{"order_qty", 100.0}}, {{"order_qty", 1.5}}, {{"order_qty", 2.0}}}), 1},
      {"a time that is no time in the third row",
       rows_with({{{"order_time", "2024-01-02 09:30:00"}},
                  {{"order_time", "2024-01-02 09:30:00"}},
                  {{"order_time", "soon"}}}),
       2},
  };
  for (const Case& c : cases) {
    const Table table = Table::from_rows(c.rows).drop(c.dropped, false);
    // Each case swaps in a get_orders that ignores its filters and returns that case's table.
    node.orders_override = [&](const Filters&) { return table; };
    if (c.sent == c.rows.size()) {
      node.send_order_event(std::vector<std::string>{"O1"});
    } else {
      // The events sent before the unreadable row stay sent: only the remaining rows are lost.
      EXPECT_THROW(node.send_order_event(std::vector<std::string>{"O1"}), std::invalid_argument)
          << c.what;
    }
    const auto events = only<node_msg::OrderEvent>(manager.drain());
    ASSERT_EQ(events.size(), c.sent) << c.what;
    for (std::size_t i = 0; i < c.sent; ++i) {
      // The expected Order comes from _to_order on the same row, and the serialised bytes are
      // compared, so any field the sending path sets differently from _to_order fails the case.
      const node_msg::Order want = Node::_to_order(table.row(static_cast<std::int64_t>(i)));
      EXPECT_EQ(events[i].order().SerializeAsString(), want.SerializeAsString())
          << c.what << ", row " << i << ":\n"
          << events[i].order().DebugString() << "\nwant\n"
          << want.DebugString();
      EXPECT_EQ(events[i].node_name(), node.node_name);
    }
  }
}

// Confirmations go out in the store's order until a row that cannot be read, which fails.
TEST_F(NodeOrders, ConfirmationsStopAtARowThatCannotBeRead) {
  // Three readable rows with a price, then O2's strategy_id is set to 2^40, which the confirmation
  // cannot hold, so converting O2 throws overflow_error.
  Rows rows = {order_row("O1"), order_row("O2"), order_row("O3")};
  for (Row& r : rows) r.set("order_price", 10.5);
  rows[1].set("strategy_id", std::int64_t{1} << 40);
  node.db.insert_many("intra_order", rows);
  EXPECT_THROW(node.send_order_confirm(std::vector<std::string>{"O1", "O2", "O3"}),
               std::overflow_error);
  const auto confirms = only<node_msg::OrderConfirm>(manager.drain());
  // O1 is already confirmed when O2 fails, and O3 is never reached.
  ASSERT_EQ(confirms.size(), 1u);
  node_msg::OrderConfirm want;
  // Fields left unset stay at their defaults, so the byte comparison also fails if the
  // confirmation fills in anything more.
  want.set_msg_type(node_msg::MsgType::place_order_confirm);
  want.set_node_name(node.node_name);
  want.set_node_type(node.node_type);
  want.set_order_id("O1");
  want.set_security_id("600000");
  want.set_market("XSHG");
  want.set_strategy_id(7);
  want.set_strategy_name("s");
  want.set_account_id("A1");
  want.set_investor_id("I1");
  want.set_order_price(10.5);
  // appl_id "010" is not in the row; the node supplies it, as every confirmation and event in
  // these tests shows.
  want.set_appl_id("010");
  want.set_confirm_qty(100);
  EXPECT_EQ(confirms[0].SerializeAsString(), want.SerializeAsString()) << confirms[0].DebugString();
}

TEST_F(NodeOrders, AnOrderThatCannotBeTakenInIsRejectedAlone) {
  // The second argument, 99, makes conversion fail with a reject whose text names 99; side 2 has
  // no business type, so that order is rejected too.
  auto unknown = place_order_msg("BAD", 99);
  auto bad_side = place_order_msg("SIDE");
  bad_side.set_side(2);
  node.load_order({unknown, place_order_msg("CL1"), bad_side});
  const auto r1 = manager.expect<node_msg::OrderReject>();
  EXPECT_EQ(r1.cl_order_id(), "BAD");
  EXPECT_NE(r1.text().find("99"), std::string::npos) << r1.text();
  // The reject quantity is the order's full quantity of 200, as no part of it was taken in.
  EXPECT_EQ(r1.reject_qty(), 200);
  const auto r2 = manager.expect<node_msg::OrderReject>();
  EXPECT_EQ(r2.text(), "未定义如何从 IntraSide(2) 转换为 BusinessType");
  EXPECT_EQ(manager.expect<node_msg::OrderConfirm>().cl_order_id(), "CL1");
  manager.expect<node_msg::OrderEvent>();
  // The rejected orders are rejected one by one before anything is stored, and the good order
  // between them is stored, confirmed and reported as usual.
  EXPECT_EQ(stored().size(), 1u);
  // Counters are consumed by each conversion attempt, failed ones included, so the stored order
  // has counter 2.
  EXPECT_EQ(node.order_seq, 3);  // every conversion counted
}

TEST_F(NodeOrders, AnOrderWithoutFiniteNumbersIsRejectedAloneAndTheBatchGoesOn) {
  // Registers an instrument whose contract unit is NaN, so an order on it fails only at the
  // contract-unit check.
  node_msg::QryInstrumentRsp ins;
  auto* i = ins.add_data();
  i->set_instrument_id("NAN.XSHG");
  i->set_contract_unit(std::numeric_limits<double>::quiet_NaN());
  node.on_qry_instrument_rsp(ins);
  struct Case {
    const char* cl_order_id;
    double price;
    const char* instrument_id;
    const char* field;  // named by the reject; nullptr: the order is taken in
  };
  const Case cases[] = {
      {"OK1", 10.5, "600000.XSHG", nullptr},
      {"NAN", std::numeric_limits<double>::quiet_NaN(), "600000.XSHG", "order_price"},
      {"INF", -std::numeric_limits<double>::infinity(), "600000.XSHG", "order_price"},
      {"UNIT", 10.5, "NAN.XSHG", "contract_unit"},
      {"AMT", 1e307, "600000.XSHG", "order_amt"},  // price x 200 x 100 is past the double range
      {"OK2", 11.0, "600000.XSHG", nullptr},
  };
  std::vector<node_msg::PlaceOrder> batch;
  for (const auto& c : cases) {
    auto o = place_order_msg(c.cl_order_id);
    o.set_order_price(c.price);
    o.set_instrument_id(c.instrument_id);
    batch.push_back(o);
  }
  // Bad numbers reject only their own order and do not throw out of load_order.
  ASSERT_NO_THROW(node.load_order(batch));

  for (const auto& c : cases) {
    if (c.field == nullptr) continue;
    SCOPED_TRACE(c.cl_order_id);
    // Rejects come in batch order and all before the first confirmation; each text starts with the
    // field name and "is not a finite number: ".
    const auto r = manager.expect<node_msg::OrderReject>();
    EXPECT_EQ(r.cl_order_id(), c.cl_order_id);
    EXPECT_EQ(r.text().rfind(std::string(c.field) + " is not a finite number: ", 0), 0u)
        << r.text();
  }
  EXPECT_EQ(manager.expect<node_msg::OrderConfirm>().cl_order_id(), "OK1");
  EXPECT_EQ(manager.expect<node_msg::OrderConfirm>().cl_order_id(), "OK2");
  const Rows rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  // The second stored row is OK2, so the rejects in between left no gap rows.
  EXPECT_EQ(rows[1].at("order_price"), Value(11.0));
}

TEST_F(NodeOrders, AFailedStoreRejectsTheWholeBatch) {
  // With the table gone, storing the batch fails: every order in it is rejected, then the error is
  // thrown to the caller.
  node.db.query("DROP TABLE intra_order");
  EXPECT_THROW(node.load_order({place_order_msg("CL1"), place_order_msg("CL2")}),
               std::runtime_error);
  EXPECT_EQ(manager.expect<node_msg::OrderReject>().cl_order_id(), "CL1");
  EXPECT_EQ(manager.expect<node_msg::OrderReject>().cl_order_id(), "CL2");
  EXPECT_EQ(manager.recv(100), nullptr);
}

TEST_F(NodeOrders, OrderIdsStayUniqueAcrossRestarts) {
  node.load_order({place_order_msg("CL1"), place_order_msg("CL2")});
  // A new node on the same database file and clock reads today's stored ids and resumes the
  // counter at the highest one, 2.
  TestNode restarted(kTradeDate,
                     NodeSetting("node1", 2, "broker1", manager.endpoint(), "", "", file.url()),
                     clock);
  EXPECT_EQ(restarted.order_seq, 2);
  // Strategy data is copied across, as the restarted node has not received it.
  restarted.strategy_info = node.strategy_info;
  restarted.load_order(place_order_msg("CL3"));
  EXPECT_EQ(stored().back().at("order_id"), Value(id_time() + "-3-7"));
  EXPECT_EQ(stored().size(), 3u);
}

TEST_F(NodeOrders, OrderIdsStayUniqueWhenTheCounterHasNoRoomLeft) {
  constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
  // Ids written directly, with the same time prefix as order_row's default time.
  const auto id = [](const std::string& counter) { return "20240102093000-" + counter + "-7"; };
  struct Case {
    const char* what;
    std::vector<std::string> stored_counters;  // of ids stored today before the node starts
    std::vector<std::int64_t> want;            // the counters of three new orders
  };
  // Once the stored counter is at the int64 maximum, new orders take the lowest free counters:
  // with 1, 3 and the maximum stored they get 2, 4 and 5. With one counter left the maximum is
  // used and the next ones restart at 1; a counter too large for int64 is not counted.
  const Case cases[] = {
      {"greatest counter stored", {std::to_string(kTop)}, {1, 2, 3}},
      {"the gaps below it", {"1", "3", std::to_string(kTop)}, {2, 4, 5}},
      {"one counter left", {std::to_string(kTop - 1)}, {kTop, 1, 2}},
      {"counter beyond int64", {"99999999999999999999"}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    node.db.query("DELETE FROM intra_order");
    // Written before the node starts, so the restarted node sees them when it reads today's ids.
    for (const auto& n : c.stored_counters) node.db.insert_many("intra_order", {order_row(id(n))});
    TestNode restarted(kTradeDate,
                       NodeSetting("node1", 2, "broker1", manager.endpoint(), "", "", file.url()),
                       clock);
    restarted.strategy_info = node.strategy_info;
    restarted.load_order({place_order_msg("CL1"), place_order_msg("CL2"), place_order_msg("CL3")});
    const Rows rows = stored();
    ASSERT_EQ(rows.size(), c.stored_counters.size() + 3);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(rows[c.stored_counters.size() + i].at("order_id"),
                Value(id_time() + "-" + std::to_string(c.want[i]) + "-7"));
    }
  }

  // No counter left (an adapter moved the counter to the top, counter 1 is stored): the order is
  // refused with the reason, and nothing is stored.
  node.db.query("DELETE FROM intra_order");
  node.db.insert_many("intra_order", {order_row(id("1"))});
  TestNode full(kTradeDate,
                NodeSetting("node1", 2, "broker1", manager.endpoint(), "", "", file.url()), clock);
  full.strategy_info = node.strategy_info;
  // The counter is forced to the maximum while counter 1 is stored, so the node must refuse rather
  // than reuse an id.
  full.order_seq = kTop;
  full.load_order(place_order_msg("CL1"));
  EXPECT_EQ(stored().size(), 1u);
  node_msg::OrderReject reject;
  // Other messages that may come first are skipped until the first OrderReject.
  while (auto m = manager.recv()) {
    if (m->GetDescriptor() == node_msg::OrderReject::descriptor()) {
      reject = static_cast<const node_msg::OrderReject&>(*m);
      break;
    }
  }
  EXPECT_EQ(reject.cl_order_id(), "CL1");
  EXPECT_NE(reject.text().find("no order id left"), std::string::npos) << reject.text();
}

TEST_F(NodeOrders, GetOrdersIsAlwaysTheNodesDay) {
  node.db.insert_many("intra_order", {order_row("O1"), order_row("O2"), order_row("O3")});
  // The trade_date filter asks for 2023, but rows of the node's own day are still returned, so
  // that filter is replaced.
  const Table t =
      node.get_orders({{"order_id", ValueList{"O1", "O3"}}, {"trade_date", make_date(2023, 1, 1)}});
  ASSERT_EQ(t.num_rows(), 2);
  // The full table has 58 columns, and order_time is typed as a datetime in the order zone.
  EXPECT_EQ(t.num_columns(), 58u);
  EXPECT_EQ(t.column("order_time").type(), DataType::datetime(kOrderZone));
  const Table none = node.get_orders({{"order_id", "nope"}});
  // No matching row gives a table with no columns at all, not just an empty one with columns.
  EXPECT_EQ(none.num_columns(), 0u);
}

TEST_F(NodeOrders, OrderReadsOnlyTheTopLevelTimesOfAlgoParams) {
  struct Case {
    const char* text;
    std::int64_t begin_time;  // 0: not set
    std::int64_t end_time;
  };
  // Only top-level keys are read: nested ones are ignored, a repeated key takes its last value,
  // 0.0, null and -0 count as zero, NaN or Infinity elsewhere is tolerated, text inside a string
  // is not parsed, and an escaped key name is matched once decoded.
  const Case cases[] = {
      {R"({"begin_time": 5, "end_time": 0})", 5, 0},
      {R"({"x": {"begin_time": 7, "y": [1, {"end_time": 8}]}, "end_time": 9})", 0, 9},
      {R"({"begin_time": 1, "begin_time": 2})", 2, 0},
      {R"({"begin_time": 0.0, "end_time": null})", 0, 0},
      {R"({"price_limit": NaN, "price_cage": -Infinity, "end_time": 3})", 0, 3},
      {R"({"custom_param": "\"begin_time\": 4", "end_time": 6})", 0, 6},
      {R"({"begin\u005ftime": 8, "algo_name": "\u4ef7", "end_time": -0})", 8, 0},
      {"{\"custom_param\": \"\u4ef7\", \"end_time\": 12}", 0, 12},
  };
  for (const auto& c : cases) {
    Row row = order_row("O1");
    row.set("algo_params", c.text);
    const node_msg::Order o = Node::_to_order(row);
    // Parameters are attached only when at least one of the two times is non-zero.
    EXPECT_EQ(o.has_algo_params(), c.begin_time != 0 || c.end_time != 0) << c.text;
    EXPECT_EQ(o.algo_params().begin_time(), c.begin_time) << c.text;
    EXPECT_EQ(o.algo_params().end_time(), c.end_time) << c.text;
  }
  // Each of these throws invalid_argument: a value that is not an object, bad syntax, a time given
  // as a string, a real that is not whole, an object, or text after the object.
  for (const char* bad : {"[1]", "not json", R"({"begin_time": "5"})", R"({"end_time": 1.5})",
                          R"({"begin_time": {"a": 1}})", R"({"begin_time": 1} x)"}) {
    Row row = order_row("O1");
    row.set("algo_params", bad);
    EXPECT_THROW(Node::_to_order(row), std::invalid_argument) << bad;
  }
}

TEST_F(NodeOrders, OrderTimesAreReadInTheOrderZone) {
  // Half a second past 09:30 checks that sub-second parts reach the microsecond result.
  Row r = order_row("O1", make_local(2024, 1, 2, 9, 30, 0, 500000));
  r.set("counter_order_id", nullptr);
  node.db.insert_many("intra_order", {r});
  node.send_order_event("O1");
  const auto e = manager.expect<node_msg::OrderEvent>();
  // 09:30:00.5 in Asia/Shanghai is 01:30:00.5 UTC, whatever the host's zone.
  EXPECT_EQ(e.order().order_time(),
            (date::sys_days{date::year{2024} / 1 / 2} + std::chrono::hours(1) +
             std::chrono::minutes(30) + std::chrono::milliseconds(500))
                    .time_since_epoch() /
                Micros(1));
  // order_date is the local date as yyyymmdd, and null or missing texts go out as empty strings
  // and a missing trigger_time as 0.
  EXPECT_EQ(e.order().order_date(), 20240102);
  EXPECT_EQ(e.order().counter_order_id(), "");
  EXPECT_EQ(e.order().symbol(), "");
  EXPECT_EQ(e.order().text(), "");
  EXPECT_EQ(e.order().trigger_time(), 0);
  EXPECT_EQ(e.order().appl_id(), "010");
}

TEST_F(NodeOrders, RejectOrderStoresTheReasonAndReports) {
  node.db.insert_many("intra_order", {order_row("O1")});
  // An unknown order id sends nothing and does not throw.
  node.reject_order("nope", "x");
  EXPECT_EQ(manager.recv(100), nullptr);
  node.reject_order("O1", "no money");
  const auto rej = manager.expect<node_msg::OrderReject>();
  EXPECT_EQ(rej.order_id(), "O1");
  EXPECT_EQ(rej.text(), "no money");
  // reject_order sends no quantity, unlike the intake rejects that carry the order's quantity.
  EXPECT_EQ(rej.reject_qty(), 0);
  // The event after the reject carries the reason as the order's text, while the stored status
  // stays 0.
  EXPECT_EQ(manager.expect<node_msg::OrderEvent>().order().text(), "no money");
  EXPECT_EQ(stored().at(0).at("order_status"), Value(0));
}

TEST_F(NodeOrders, TextsThatAreNotUtf8GoOutRepairedAndStayStoredAsTheyCame) {
  // GBK for "拒绝: 资金不足" and for a symbol "浦发银行".
  const std::string reason = "\xBE\xDC\xBE\xF8: \xD7\xCA\xBD\xF0\xB2\xBB\xD7\xE3";
  const std::string symbol = "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0";
  Rows rows = {order_row("O1"), order_row("O2")};
  for (Row& r : rows) r.set("symbol", symbol);
  node.db.insert_many("intra_order", rows);
  LogCapture capture;
  node.reject_order("O1", reason);
  const auto rej = manager.expect<node_msg::OrderReject>();
  // Outgoing texts go through repair_utf8, while the stored columns keep the original bytes.
  EXPECT_EQ(rej.text(), util::repair_utf8(reason));
  EXPECT_NE(rej.text().find(": \xEF\xBF\xBD"), std::string::npos);  // U+FFFD after ": "
  const auto event = manager.expect<node_msg::OrderEvent>();
  EXPECT_EQ(event.order().text(), util::repair_utf8(reason));
  EXPECT_EQ(event.order().symbol(), util::repair_utf8(symbol));
  EXPECT_EQ(stored().at(0).at("order_msg"), Value(reason));
  EXPECT_EQ(stored().at(0).at("symbol"), Value(symbol));

  // A reply of many orders: one record for the message, each field path named once.
  node.reject_order("O2", reason);
  manager.drain();
  node_msg::QryOrdersReq req;
  req.set_request_id("Q");
  node.on_qry_orders_req(req);
  // Both orders fit the first page, and a second, empty page ends the reply.
  EXPECT_EQ(manager.expect<node_msg::QryOrdersRsp>().order_size(), 2);
  manager.expect<node_msg::QryOrdersRsp>();

  std::vector<std::string> warnings;
  // Only warning-level records count; each names the message once and lists every bad field path
  // once, even when many orders in one reply share them.
  for (const auto& r : capture.records()) {
    if (r.level == utils::logger::Level::kWarning) warnings.push_back(r.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "send OrderReject: invalid UTF-8 in text replaced by U+FFFD",
                          "send OrderEvent: invalid UTF-8 in order.text, order.symbol replaced "
                          "by U+FFFD",
                          "send OrderReject: invalid UTF-8 in text replaced by U+FFFD",
                          "send OrderEvent: invalid UTF-8 in order.text, order.symbol replaced "
                          "by U+FFFD",
                          "send QryOrdersRsp: invalid UTF-8 in order.text, order.symbol "
                          "replaced by U+FFFD",
                      }));
}

// The check that reads a message's fields through its own accessors must see every string field
// the schema gives it: each one, nested ones included, is spoilt in turn.
TEST(NodeUtf8Check, EveryTextFieldOfTheBulkMessagesIsRead) {
  using google::protobuf::FieldDescriptor;
  using google::protobuf::Message;
  // Calls `spoil` once for each string field under `m`, on a fresh copy with that field set to
  // ill-formed bytes; nested messages are created on the way.
  const std::function<void(Message&, const std::string&,
                           const std::function<void(Message&, const std::string&)>&)>
      each_text = [&](Message& m, const std::string& path, const auto& visit) {
        const auto* d = m.GetDescriptor();
        for (int i = 0; i < d->field_count(); ++i) {
          const FieldDescriptor* f = d->field(i);
          // Repeated fields would need each element visited, which this walk does not do, so any
          // such field fails the test instead of being skipped.
          ASSERT_FALSE(f->is_repeated()) << path << f->name() << ": extend this walk";
          if (f->type() == FieldDescriptor::TYPE_STRING) {
            // One field at a time holds ill-formed bytes, then is reset to "ok", so each visit
            // sees exactly one bad field.
            m.GetReflection()->SetString(&m, f, "ok \xC0\x80");
            visit(m, path + f->name());
            m.GetReflection()->SetString(&m, f, "ok");
          } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            // MutableMessage creates the nested message if it is absent, so nested strings are
            // reached from an empty root.
            each_text(*m.GetReflection()->MutableMessage(&m, f), path + f->name() + ".", visit);
          }
        }
      };
  const auto check = [&](Message& root) {
    std::vector<std::string> seen;
    // Every string field set to valid text first, so that only the spoilt one is wrong.
    each_text(root, "", [](Message&, const std::string&) {});
    EXPECT_TRUE(internal::all_text_utf8(root));
    each_text(root, "", [&](Message&, const std::string& path) {
      seen.push_back(path);
      EXPECT_FALSE(internal::all_text_utf8(root)) << root.GetDescriptor()->name() << " " << path;
      // The reported path must be exactly the spoilt field, with nested names joined by dots.
      EXPECT_EQ(internal::invalid_utf8_fields(root), std::vector<std::string>{path});
    });
    // More than ten paths must be seen, so the walk cannot pass by finding too few fields.
    EXPECT_GT(seen.size(), 10u);
  };
  node_msg::OrderConfirm confirm;
  check(confirm);
  node_msg::OrderEvent event;
  check(event);
}

TEST_F(NodeOrders, CancelAnswers) {
  node.send_cancel_order_reject("X1", "too late");
  const auto rej = manager.expect<node_msg::CancelReject>();
  node_msg::CancelReject want;
  want.set_msg_type(2009);
  want.set_node_name("node1");
  want.set_node_type(2);
  want.set_cl_order_id("X1");
  want.set_appl_id("010");
  want.set_text("too late");
  EXPECT_EQ(rej.SerializeAsString(), want.SerializeAsString());

  Row order = order_row("O1");
  // A row without the columns a cancel confirmation reads throws out_of_range before anything is
  // sent.
  EXPECT_THROW(node.send_cancel_order_confirm("X2", order), std::out_of_range);
  EXPECT_EQ(manager.recv(100), nullptr);
  order.set("cl_order_id", "CL1");
  order.set("counter_order_id", nullptr);
  order.set("instrument_id", "600000.XSHG");
  order.set("cancel_qty", 100);
  order.set("cancel_msg", nullptr);
  node.send_cancel_order_confirm("X2", order);
  const auto conf = manager.expect<node_msg::CancelConfirm>();
  // cl_order_id is the cancel request's own id, while the original_* fields come from the row, a
  // null counter order id going out as empty.
  EXPECT_EQ(conf.cl_order_id(), "X2");
  EXPECT_EQ(conf.original_order_id(), "O1");
  EXPECT_EQ(conf.original_cl_order_id(), "CL1");
  EXPECT_EQ(conf.original_counter_order_id(), "");
  EXPECT_EQ(conf.cancel_qty(), 100);
}

TEST_F(NodeOrders, OrderQueriesArePaged) {
  // Pages hold 1000 orders each, and the reply always ends with an empty page: 0 rows give 1 page,
  // 1000 give 2 and 1001 give 3.
  for (const int count : {0, 1000, 1001}) {
    SCOPED_TRACE(count);
    node.db.query("DELETE FROM intra_order");
    Rows rows;
    for (int i = 0; i < count; ++i) rows.push_back(order_row("O" + std::to_string(i)));
    node.db.insert_many("intra_order", rows);
    node_msg::QryOrdersReq req;
    req.set_request_id("Q");
    node.on_qry_orders_req(req);
    std::vector<node_msg::QryOrdersRsp> pages;
    while (true) {
      pages.push_back(manager.expect<node_msg::QryOrdersRsp>());
      // Reading stops at the last page, or at a reply with no request id, so a missing is_last
      // cannot hang the loop.
      if (pages.back().is_last() || pages.back().request_id().empty()) break;
    }
    const std::size_t want_pages = count == 0 ? 1 : count == 1000 ? 2 : 3;
    ASSERT_EQ(pages.size(), want_pages);
    for (const auto& p : pages) {
      // Every page repeats the total row count and the page size of 1000.
      EXPECT_EQ(p.total_row(), count);
      EXPECT_EQ(p.page_size(), 1000);
      EXPECT_EQ(p.msg_type(), 3006);
    }
    EXPECT_EQ(pages.back().order_size(), 0);
    if (count == 1001) {
      EXPECT_EQ(pages[0].order_size(), 1000);
      EXPECT_EQ(pages[1].order_size(), 1);
      EXPECT_FALSE(pages[1].is_last());
    }
  }
}

TEST_F(NodeOrders, FundAndPositionReplies) {
  node_msg::QryBrokerFundReq fund;
  fund.set_request_id("F");
  fund.set_account_id("A9");  // not applied
  node.on_qry_fund_req(fund);
  // With no fund rows there is one reply with total_row 0, page_size 0 and is_last set; the
  // request's account_id does not filter the rows.
  const auto empty = manager.expect<node_msg::QryBrokerFundRsp>();
  EXPECT_EQ(empty.total_row(), 0);
  EXPECT_EQ(empty.page_size(), 0);
  EXPECT_TRUE(empty.is_last());

  AccountAsset a;
  a.account_id = "A1";
  a.balance = 5.5;
  node.db.insert_many("account_asset", {a.to_row()});
  node.on_qry_fund_req(fund);
  const auto one = manager.expect<node_msg::QryBrokerFundRsp>();
  ASSERT_EQ(one.fund_size(), 1);
  EXPECT_EQ(one.fund(0).balance(), 5.5);
  // currency_id is filled as CNY although the stored asset sets only account and balance.
  EXPECT_EQ(one.fund(0).currency_id(), "CNY");

  AccountPosition p("A1", "600000.XSHG", "600000", "XSHG", kTradeDate);
  p.balance = 300;
  node.db.insert_many("account_position", {p.to_row()});
  node_msg::QryBrokerPosiReq posi;
  posi.set_request_id("P");
  node.on_qry_account_position_req(posi);
  const auto pos = manager.expect<node_msg::QryBrokerPosiRsp>();
  ASSERT_EQ(pos.position_size(), 1);
  // The symbol goes out empty and posi_side as 1 for a stored position that sets only its balance.
  EXPECT_EQ(pos.position(0).symbol(), "");
  EXPECT_EQ(pos.position(0).balance(), 300);
  EXPECT_EQ(pos.position(0).posi_side(), 1);
  EXPECT_EQ(pos.msg_type(), 3020);
}

TEST_F(NodeOrders, ReferenceRepliesFillTheMaps) {
  LogCapture capture;
  node_msg::QryStrategyInfoRsp rsp;
  auto* data = rsp.add_data();
  *data->add_strategy_list() = strategy(8, "A2", "C2");
  *data->add_strategy_list() = strategy(9, "A2", "C3");
  rsp.set_is_last(true);
  node.on_qry_strategy_info_rsp(rsp);
  // A later strategy on the same account overrides the earlier one in account_broker, while
  // broker_account keeps an entry for each broker id.
  EXPECT_EQ(node.account_broker.at("A2"), "C3");
  EXPECT_EQ(node.broker_account.at("C2"), "A2");
  EXPECT_EQ(node.broker_account.at("C3"), "A2");
  const auto lines = info_lines(capture);
  ASSERT_EQ(lines.size(), 2u);
  // The first info line prints the full broker-to-account map, including C1 mapped to A1, which
  // already held an entry before this reply.
  EXPECT_EQ(lines[0], "{'C1': 'A1', 'C2': 'A2', 'C3': 'A2'}");
  EXPECT_EQ(lines[1], "策略初始化已完成");
}

}  // namespace
}  // namespace vesmer::quex::node_sdk::testing
