// Node: the order confirmations, rejections, cancel answers and order events sent to the
// manager, and the Order record built from a stored parent order.
#include "quex/node_sdk/algo_params.hpp"
#include "quex/node_sdk/order_zone.hpp"
#include "quex/node_sdk/values.hpp"
#include "vesmer/quex/node_sdk/node.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using internal::double_or_zero;
using internal::int_or_zero;
using internal::text_or_empty;
using internal::to_int32;

constexpr const char* kApplId = "010";

std::int32_t int32_of(const Row& row, std::string_view column) {
  return to_int32(int_or_zero(row, column), column);
}

// The instant of a stored order time: a zone-labelled time in its zone, any other wall-clock
// time in the order zone.
SysTime order_instant_of(const DateTime& t) {
  if (t.has_zone()) return t.instant();
  return internal::order_instant(t.local());
}

DateTime datetime_of(const Value& v, std::string_view column) {
  if (const auto* t = v.get_if<DateTime>()) return *t;
  if (const auto* s = v.get_if<std::string>()) {
    if (auto t = parse_local(*s)) return DateTime(*t);
  }
  throw std::invalid_argument("column " + std::string(column) + " holds no date-time: " + repr(v));
}

DateTime datetime_of(const Row& row, std::string_view column) {
  return datetime_of(row.at(column), column);
}

// The header every message to the manager carries: its type and the node's name and type.
template <class Message>
void set_header(Message& m, std::int32_t type, const Node& node) {
  m.set_msg_type(type);
  m.set_node_name(node.node_name);
  m.set_node_type(node.node_type);
}

// The instrument and owner of an order, as every order message names them: from a stored row
// or an adapter's map...
template <class Message>
void set_instrument_and_owner(Message& m, const Row& row) {
  m.set_security_id(text_or_empty(row, "security_id"));
  m.set_market(text_or_empty(row, "market"));
  m.set_instrument_id(text_or_empty(row, "instrument_id"));
  m.set_strategy_id(int32_of(row, "strategy_id"));
  m.set_strategy_name(text_or_empty(row, "strategy_name"));
  m.set_account_id(text_or_empty(row, "account_id"));
  m.set_investor_id(text_or_empty(row, "investor_id"));
}

// ... or from the manager's PlaceOrder.
template <class Message>
void set_instrument_and_owner(Message& m, const node_msg::PlaceOrder& order) {
  m.set_security_id(order.security_id());
  m.set_market(order.market());
  m.set_instrument_id(order.instrument_id());
  m.set_strategy_id(order.strategy_id());
  m.set_strategy_name(order.strategy_name());
  m.set_account_id(order.account_id());
  m.set_investor_id(order.investor_id());
}

// The columns an OrderConfirm reads.
const std::vector<std::string>& confirm_columns() {
  static const std::vector<std::string> columns{"order_id",        "cl_order_id",   "security_id",
                                                "market",          "instrument_id", "strategy_id",
                                                "strategy_name",   "account_id",    "investor_id",
                                                "position_effect", "order_price",   "order_qty"};
  return columns;
}

// The columns _to_order reads (keep in step with it).
const std::vector<std::string>& order_columns() {
  static const std::vector<std::string> columns{
      "order_time",    "order_id",      "counter_order_id", "cl_order_id",   "security_id",
      "market",        "instrument_id", "order_status",     "contract_unit", "strategy_id",
      "security_type", "symbol",        "strategy_name",    "account_id",    "investor_id",
      "order_type",    "side",          "position_effect",  "time_in_force", "purpose",
      "order_qty",     "trade_qty",     "trade_amt",        "reject_qty",    "cancel_qty",
      "order_price",   "order_amt",     "is_pass",          "owner_type",    "trigger_time",
      "basket_id",     "algo_type",     "algo_params",      "order_source",  "attachment",
      "user_id",       "order_msg"};
  return columns;
}

// Messages of the rows of `rows`, each column read once for every row: the fields a row-by-row
// fill would set, with the same values, without building the rows. A column the table lacks
// leaves its fields unset, as it does there. Throws where the row-by-row fill would throw for
// some row.
template <class Message>
class ByColumn {
 public:
  explicit ByColumn(const Table& rows)
      : orders_(rows), out_(static_cast<std::size_t>(rows.num_rows())) {}

  std::vector<Message> take() && { return std::move(out_); }

  // `field(order)`: the order's string to fill.
  template <class Field>
  void text(std::string_view name, Field field) {
    const Column* c = column(name);
    if (c == nullptr) return;
    if (c->type_id() == TypeId::kText) {
      for (std::int64_t i = 0; i < c->size(); ++i) {
        if (!c->is_null(i)) field(at(i))->assign(c->view(i));
      }
      return;
    }
    for (std::int64_t i = 0; i < c->size(); ++i) {
      const Value v = c->value(i);
      *field(at(i)) = internal::text_or_empty(&v, name);
    }
  }

  // `set(order, text)` for every row, a null or a missing column giving empty text.
  template <class Set>
  void text_or_empty(std::string_view name, Set set) {
    const Column* c = column(name);
    if (c != nullptr && c->type_id() == TypeId::kText) {
      for (std::int64_t i = 0; i < c->size(); ++i) set(at(i), c->view(i));
      return;
    }
    for (std::int64_t i = 0; i < orders_.num_rows(); ++i) {
      if (c == nullptr) {
        set(at(i), std::string_view());
      } else {
        const Value v = c->value(i);
        set(at(i), std::string_view(internal::text_or_empty(&v, name)));
      }
    }
  }

  template <class Fn>
  void each(Fn fn) {
    for (auto& o : out_) fn(o);
  }

  // `set(order, value)` for every row, a null giving 0.
  template <class Set>
  void integer(std::string_view name, Set set) {
    const Column* c = column(name);
    if (c == nullptr) return;
    if (c->type_id() == TypeId::kInt64) {
      const auto values = c->values<std::int64_t>();
      for (std::int64_t i = 0; i < c->size(); ++i) {
        set(at(i), c->is_null(i) ? 0 : values[static_cast<std::size_t>(i)]);
      }
      return;
    }
    for (std::int64_t i = 0; i < c->size(); ++i) {
      const Value v = c->value(i);
      set(at(i), int_or_zero(&v, name));
    }
  }

  template <class Set>
  void int32(std::string_view name, Set set) {
    integer(name, [&](Message& o, std::int64_t v) { set(o, to_int32(v, name)); });
  }

  template <class Set>
  void number(std::string_view name, Set set) {
    const Column* c = column(name);
    if (c == nullptr) return;
    if (c->type_id() == TypeId::kFloat64) {
      const auto values = c->values<double>();
      for (std::int64_t i = 0; i < c->size(); ++i) {
        set(at(i), c->is_null(i) ? 0.0 : values[static_cast<std::size_t>(i)]);
      }
      return;
    }
    for (std::int64_t i = 0; i < c->size(); ++i) {
      const Value v = c->value(i);
      set(at(i), double_or_zero(&v, name));
    }
  }

  // `set(order, value)` for every row, with the Value as it is.
  template <class Set>
  void value(std::string_view name, Set set) {
    const Column* c = column(name);
    if (c == nullptr) return;
    for (std::int64_t i = 0; i < c->size(); ++i) set(at(i), c->value(i));
  }

  const Column* column(std::string_view name) const {
    const auto i = orders_.column_index(name);
    return i ? &orders_.column(*i) : nullptr;
  }

 private:
  Message& at(std::int64_t i) { return out_[static_cast<std::size_t>(i)]; }

  const Table& orders_;
  std::vector<Message> out_;
};

// Keep in step with _to_order.
std::vector<node_msg::Order> orders_by_column(const Table& orders) {
  using Order = node_msg::Order;
  ByColumn<Order> fill(orders);
  if (fill.column("order_time") == nullptr) throw std::out_of_range("no column order_time");
  {
    // A batch's orders share a few times: each is converted once in a row.
    std::optional<DateTime> last;
    std::int32_t last_date = 0;
    std::int64_t last_instant = 0;
    fill.value("order_time", [&](Order& o, const Value& v) {
      const DateTime order_time = datetime_of(v, "order_time");
      if (!last || last->micros != order_time.micros || last->zone != order_time.zone) {
        const date::year_month_day ymd{date::floor<date::days>(order_time.local())};
        last_date = static_cast<int>(ymd.year()) * 10000 +
                    static_cast<int>(static_cast<unsigned>(ymd.month())) * 100 +
                    static_cast<int>(static_cast<unsigned>(ymd.day()));
        last_instant = order_instant_of(order_time).time_since_epoch().count();
        last = order_time;
      }
      o.set_order_date(last_date);
      o.set_order_time(last_instant);
    });
  }
  fill.text("order_id", [](Order& o) { return o.mutable_order_id(); });
  fill.text("counter_order_id", [](Order& o) { return o.mutable_counter_order_id(); });
  fill.text("cl_order_id", [](Order& o) { return o.mutable_cl_order_id(); });
  fill.text("security_id", [](Order& o) { return o.mutable_security_id(); });
  fill.text("market", [](Order& o) { return o.mutable_market(); });
  fill.text("instrument_id", [](Order& o) { return o.mutable_instrument_id(); });
  fill.int32("order_status", [](Order& o, std::int32_t v) { o.set_order_status(v); });
  fill.number("contract_unit", [](Order& o, double v) { o.set_contract_unit(v); });
  fill.int32("strategy_id", [](Order& o, std::int32_t v) { o.set_strategy_id(v); });
  fill.text("security_type", [](Order& o) { return o.mutable_security_type(); });
  fill.text("symbol", [](Order& o) { return o.mutable_symbol(); });
  fill.text("strategy_name", [](Order& o) { return o.mutable_strategy_name(); });
  fill.text("account_id", [](Order& o) { return o.mutable_account_id(); });
  fill.text("investor_id", [](Order& o) { return o.mutable_investor_id(); });
  fill.int32("order_type", [](Order& o, std::int32_t v) { o.set_order_type(v); });
  fill.int32("side", [](Order& o, std::int32_t v) { o.set_side(v); });
  fill.int32("position_effect", [](Order& o, std::int32_t v) { o.set_position_effect(v); });
  fill.int32("time_in_force", [](Order& o, std::int32_t v) { o.set_time_in_force(v); });
  fill.int32("purpose", [](Order& o, std::int32_t v) { o.set_purpose(v); });
  fill.integer("order_qty", [](Order& o, std::int64_t v) { o.set_order_qty(v); });
  fill.integer("trade_qty", [](Order& o, std::int64_t v) { o.set_match_qty(v); });
  fill.number("trade_amt", [](Order& o, double v) { o.set_match_amt(v); });
  fill.integer("reject_qty", [](Order& o, std::int64_t v) { o.set_reject_qty(v); });
  fill.integer("cancel_qty", [](Order& o, std::int64_t v) { o.set_cancel_qty(v); });
  fill.number("order_price", [](Order& o, double v) { o.set_order_price(v); });
  fill.number("order_amt", [](Order& o, double v) { o.set_order_amt(v); });
  fill.int32("is_pass", [](Order& o, std::int32_t v) { o.set_is_pass(v); });
  fill.int32("owner_type", [](Order& o, std::int32_t v) { o.set_owner_type(v); });
  fill.value("trigger_time", [](Order& o, const Value& v) {
    if (!v.is_null()) {
      o.set_trigger_time(
          order_instant_of(datetime_of(v, "trigger_time")).time_since_epoch().count());
    }
  });
  fill.text("basket_id", [](Order& o) { return o.mutable_basket_id(); });
  fill.int32("algo_type", [](Order& o, std::int32_t v) { o.set_algo_type(v); });
  {
    // A batch's orders mostly carry the same parameters: a text like the one before is not
    // parsed again. A missing column reads as empty text on every row, as there.
    std::string text;
    std::optional<internal::AlgoTimes> times;
    fill.text_or_empty("algo_params", [&](Order& o, std::string_view t) {
      if (!times || t != text) {
        text.assign(t);
        times = internal::read_algo_times(text);
      }
      if (times->begin_time) o.mutable_algo_params()->set_begin_time(*times->begin_time);
      if (times->end_time) o.mutable_algo_params()->set_end_time(*times->end_time);
    });
  }
  fill.text("order_source", [](Order& o) { return o.mutable_order_source(); });
  fill.text("attachment", [](Order& o) { return o.mutable_attachment(); });
  fill.text("user_id", [](Order& o) { return o.mutable_user_id(); });
  fill.text("user_id", [](Order& o) { return o.mutable_op_marks(); });
  fill.text("order_msg", [](Order& o) { return o.mutable_text(); });
  fill.each([](Order& o) { o.set_appl_id(kApplId); });
  return std::move(fill).take();
}

// Keep in step with the row-by-row fill in send_order_confirm.
std::vector<node_msg::OrderConfirm> confirms_by_column(const Table& rows, const Node& node) {
  using Confirm = node_msg::OrderConfirm;
  ByColumn<Confirm> fill(rows);
  fill.each([&node](Confirm& m) {
    set_header(m, node_msg::MsgType::place_order_confirm, node);
    m.set_appl_id(kApplId);
  });
  fill.text("order_id", [](Confirm& m) { return m.mutable_order_id(); });
  fill.text("cl_order_id", [](Confirm& m) { return m.mutable_cl_order_id(); });
  fill.text("security_id", [](Confirm& m) { return m.mutable_security_id(); });
  fill.text("market", [](Confirm& m) { return m.mutable_market(); });
  fill.text("instrument_id", [](Confirm& m) { return m.mutable_instrument_id(); });
  fill.int32("strategy_id", [](Confirm& m, std::int32_t v) { m.set_strategy_id(v); });
  fill.text("strategy_name", [](Confirm& m) { return m.mutable_strategy_name(); });
  fill.text("account_id", [](Confirm& m) { return m.mutable_account_id(); });
  fill.text("investor_id", [](Confirm& m) { return m.mutable_investor_id(); });
  fill.int32("position_effect", [](Confirm& m, std::int32_t v) { m.set_position_effect(v); });
  fill.number("order_price", [](Confirm& m, double v) { m.set_order_price(v); });
  fill.integer("order_qty", [](Confirm& m, std::int64_t v) { m.set_confirm_qty(v); });
  return std::move(fill).take();
}

// A map the adapter passes in: every key read must be there.
const Row& require(const Row& order, std::initializer_list<std::string_view> columns) {
  for (const auto c : columns) (void)order.at(c);
  return order;
}

}  // namespace

void Node::send_order_confirm(const std::vector<std::string>& order_ids) {
  if (order_ids.empty()) return;
  // Only the columns a confirmation reads are read; the batch load_order has just stored by its
  // rowids.
  Table rows;
  if (just_stored_ && &order_ids == just_stored_->order_ids) {
    rows = db.select_table_by_rowid("intra_order", just_stored_->first_rowid,
                                    just_stored_->last_rowid, confirm_columns());
  }
  // Rows rewritten since the insert (INSERT OR REPLACE gives a new rowid) are read by id.
  if (!internal::holds_ids(rows, order_ids)) {
    std::vector<Value> ids(order_ids.begin(), order_ids.end());
    rows = db.select_table_in_stored_order(
        "intra_order", {{"order_id", ValueList(std::move(ids))}, {"trade_date", trade_date}},
        confirm_columns());
  }
  // Filled column by column; when some value cannot be read, row by row, so that the rows before
  // the faulty one go out and the fault is named as before.
  std::vector<node_msg::OrderConfirm> filled;
  try {
    filled = confirms_by_column(rows, *this);
  } catch (const std::exception&) {
    filled.clear();
  }
  if (!filled.empty()) {
    for (const auto& m : filled) send_message(m);
    return;
  }
  rows.for_each_row([&](const Row& row) {
    node_msg::OrderConfirm m;
    set_header(m, node_msg::MsgType::place_order_confirm, *this);
    m.set_order_id(text_or_empty(row, "order_id"));
    m.set_cl_order_id(text_or_empty(row, "cl_order_id"));
    set_instrument_and_owner(m, row);
    m.set_position_effect(int32_of(row, "position_effect"));
    m.set_order_price(double_or_zero(row, "order_price"));
    m.set_appl_id(kApplId);
    m.set_confirm_qty(int_or_zero(row, "order_qty"));
    send_message(m);
  });
}

void Node::send_order_reject(const std::string& order_id) {
  const Table orders = get_orders({{"order_id", order_id}});
  if (orders.empty()) return;
  const Row row = orders.row(0);
  node_msg::OrderReject m;
  set_header(m, node_msg::MsgType::place_order_reject, *this);
  m.set_order_id(text_or_empty(row, "order_id"));
  m.set_cl_order_id(text_or_empty(row, "cl_order_id"));
  set_instrument_and_owner(m, row);
  m.set_order_price(double_or_zero(row, "order_price"));
  m.set_reject_qty(int_or_zero(row, "reject_qty"));
  m.set_is_pass(int32_of(row, "is_pass"));
  m.set_contract_unit(double_or_zero(row, "contract_unit"));
  m.set_text(text_or_empty(row, "order_msg"));
  m.set_appl_id(kApplId);
  send_message(m);
}

void Node::send_place_order_reject(const node_msg::PlaceOrder& order, const std::string& reason) {
  node_msg::OrderReject m;
  set_header(m, node_msg::MsgType::place_order_reject, *this);
  m.set_cl_order_id(order.cl_order_id());
  set_instrument_and_owner(m, order);
  m.set_order_price(order.order_price());
  m.set_reject_qty(order.order_qty());
  m.set_text(reason);
  m.set_appl_id(kApplId);
  send_message(m);
}

void Node::send_cancel_order_confirm(const std::string& cl_order_id, const Row& order) {
  require(order, {"order_id", "cl_order_id", "counter_order_id", "security_id", "market",
                  "instrument_id", "strategy_id", "strategy_name", "account_id", "investor_id",
                  "cancel_qty", "cancel_msg"});
  node_msg::CancelConfirm m;
  set_header(m, node_msg::MsgType::cancel_order_confirm, *this);
  m.set_cl_order_id(cl_order_id);
  m.set_original_order_id(text_or_empty(order, "order_id"));
  m.set_original_cl_order_id(text_or_empty(order, "cl_order_id"));
  m.set_original_counter_order_id(text_or_empty(order, "counter_order_id"));
  set_instrument_and_owner(m, order);
  m.set_cancel_qty(int_or_zero(order, "cancel_qty"));
  m.set_text(text_or_empty(order, "cancel_msg"));
  m.set_appl_id(kApplId);
  send_message(m);
}

void Node::send_cancel_order_reject(const std::string& cl_order_id, const std::string& text) {
  node_msg::CancelReject m;
  set_header(m, node_msg::MsgType::cancel_order_reject, *this);
  m.set_cl_order_id(cl_order_id);
  m.set_appl_id(kApplId);
  m.set_text(text);
  send_message(m);
}

void Node::send_order_event(const std::vector<std::string>& order_ids) {
  if (order_ids.empty()) return;
  std::vector<Value> ids(order_ids.begin(), order_ids.end());
  const Table orders = get_orders({{"order_id", ValueList(std::move(ids))}});
  if (orders.empty()) return;
  // Only the columns _to_order reads are refilled row by row; a column the table lacks stays
  // missing, as it was.
  std::vector<std::string> read;
  for (const auto& c : order_columns()) {
    if (orders.has_column(c)) read.push_back(c);
  }
  // Filled column by column; when some value cannot be read, row by row, so that the orders
  // before the faulty row go out and the fault is the one _to_order names.
  std::vector<node_msg::Order> filled;
  try {
    filled = orders_by_column(orders);
  } catch (const std::exception&) {
    filled.clear();
  }
  if (!filled.empty()) {
    for (node_msg::Order& order : filled) {
      node_msg::OrderEvent m;
      set_header(m, node_msg::MsgType::order_event, *this);
      *m.mutable_order() = std::move(order);
      send_message(m);
    }
    return;
  }
  orders.select(read).for_each_row([&](const Row& row) {
    node_msg::OrderEvent m;
    set_header(m, node_msg::MsgType::order_event, *this);
    _to_order(row, *m.mutable_order());
    send_message(m);
  });
}

node_msg::Order Node::_to_order(const Row& row) {
  node_msg::Order order;
  _to_order(row, order);
  return order;
}

node_msg::Order& Node::_to_order(const Row& row, node_msg::Order& o) {
  const DateTime order_time = datetime_of(row, "order_time");
  const LocalTime wall = order_time.local();  // the wall-clock time in its own zone
  const date::year_month_day ymd{date::floor<date::days>(wall)};
  o.set_order_id(text_or_empty(row, "order_id"));
  o.set_counter_order_id(text_or_empty(row, "counter_order_id"));
  o.set_cl_order_id(text_or_empty(row, "cl_order_id"));
  o.set_order_date(static_cast<int>(ymd.year()) * 10000 +
                   static_cast<int>(static_cast<unsigned>(ymd.month())) * 100 +
                   static_cast<int>(static_cast<unsigned>(ymd.day())));
  o.set_order_time(order_instant_of(order_time).time_since_epoch().count());
  o.set_security_id(text_or_empty(row, "security_id"));
  o.set_market(text_or_empty(row, "market"));
  o.set_instrument_id(text_or_empty(row, "instrument_id"));
  o.set_order_status(int32_of(row, "order_status"));
  o.set_contract_unit(double_or_zero(row, "contract_unit"));
  o.set_appl_id(kApplId);
  o.set_strategy_id(int32_of(row, "strategy_id"));
  o.set_security_type(text_or_empty(row, "security_type"));
  o.set_symbol(text_or_empty(row, "symbol"));
  o.set_strategy_name(text_or_empty(row, "strategy_name"));
  o.set_account_id(text_or_empty(row, "account_id"));
  o.set_investor_id(text_or_empty(row, "investor_id"));
  o.set_order_type(int32_of(row, "order_type"));
  o.set_side(int32_of(row, "side"));
  o.set_position_effect(int32_of(row, "position_effect"));
  o.set_time_in_force(int32_of(row, "time_in_force"));
  o.set_purpose(int32_of(row, "purpose"));
  o.set_order_qty(int_or_zero(row, "order_qty"));
  o.set_match_qty(int_or_zero(row, "trade_qty"));
  o.set_match_amt(double_or_zero(row, "trade_amt"));
  o.set_reject_qty(int_or_zero(row, "reject_qty"));
  o.set_cancel_qty(int_or_zero(row, "cancel_qty"));
  o.set_order_price(double_or_zero(row, "order_price"));
  o.set_order_amt(double_or_zero(row, "order_amt"));
  o.set_is_pass(int32_of(row, "is_pass"));
  o.set_owner_type(int32_of(row, "owner_type"));
  // A trigger time an adapter stored is read like the order time; the kit stores none.
  const Value* trigger = row.find("trigger_time");
  if (trigger != nullptr && !trigger->is_null()) {
    o.set_trigger_time(
        order_instant_of(datetime_of(row, "trigger_time")).time_since_epoch().count());
  } else {
    o.set_trigger_time(0);
  }
  o.set_basket_id(text_or_empty(row, "basket_id"));
  o.set_algo_type(int32_of(row, "algo_type"));
  const internal::AlgoTimes times = internal::read_algo_times(text_or_empty(row, "algo_params"));
  if (times.begin_time) o.mutable_algo_params()->set_begin_time(*times.begin_time);
  if (times.end_time) o.mutable_algo_params()->set_end_time(*times.end_time);
  o.set_order_source(text_or_empty(row, "order_source"));
  o.set_attachment(text_or_empty(row, "attachment"));
  o.set_user_id(text_or_empty(row, "user_id"));
  o.set_op_marks(text_or_empty(row, "user_id"));
  o.set_text(text_or_empty(row, "order_msg"));
  return o;
}

}  // namespace vesmer::quex::node_sdk
