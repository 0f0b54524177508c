// Node: the day's parent orders; intake of the manager's PlaceOrder messages; rejections.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "quex/node_sdk/algo_params.hpp"
#include "quex/node_sdk/order_zone.hpp"
#include "quex/node_sdk/proto_text.hpp"
#include "quex/node_sdk/values.hpp"
#include "vesmer/quex/node_sdk/node.hpp"
#include "vesmer/table/builder.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using utils::logger::logger;

// YYYYmmddHHMMSS of a wall-clock time.
std::string id_time_text(LocalTime t) {
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> hms{date::floor<std::chrono::seconds>(t) - day};
  const int fields[] = {static_cast<int>(ymd.year()),
                        static_cast<int>(static_cast<unsigned>(ymd.month())),
                        static_cast<int>(static_cast<unsigned>(ymd.day())),
                        static_cast<int>(hms.hours().count()),
                        static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count())};
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", fields[0], fields[1],
                              fields[2], fields[3], fields[4], fields[5]);
  return std::string(text, static_cast<std::size_t>(n));
}

// A number for a REAL column of the order. NaN and the infinities are no price, unit or amount,
// and the store would refuse the whole batch over one of them: the order is refused alone.
double finite(double value, const char* field) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(std::string(field) +
                                " is not a finite number: " + util::py_float(value));
  }
  return value;
}

// Stored order times are wall-clock times of the order zone; the table says so: the column
// holds their instants, labelled with that zone.
Table labelled_order_times(const Table& orders) {
  const auto at = orders.column_index("order_time");
  if (!at) return orders;
  const Column& times = orders.column(*at);
  if (times.type().id != TypeId::kDateTime || !times.type().zone.empty()) return orders;
  ColumnBuilder zoned(DataType::datetime(kOrderZone));
  zoned.reserve(times.size());
  const auto micros = times.values<std::int64_t>();
  // A batch's orders share a few times: each is looked up in the zone once in a row.
  std::optional<std::pair<std::int64_t, std::int64_t>> last;  // wall-clock micros, instant
  for (std::int64_t i = 0; i < times.size(); ++i) {
    if (times.is_null(i)) {
      zoned.append_null();
      continue;
    }
    const std::int64_t wall = micros[static_cast<std::size_t>(i)];
    if (!last || last->first != wall) {
      last.emplace(wall,
                   internal::order_instant(LocalTime(Micros(wall))).time_since_epoch().count());
    }
    zoned.append_micros(last->second);
  }
  return orders.with_column("order_time", zoned.finish());
}

}  // namespace

const Node::JustStored* Node::just_stored_for(const Filters& filters) const {
  if (!just_stored_ || filters.size() != 1 || filters[0].first != "order_id") return nullptr;
  const auto* list = std::get_if<ValueList>(&filters[0].second.storage());
  const std::vector<std::string>& ids = *just_stored_->order_ids;
  if (list == nullptr || list->values.size() != ids.size()) return nullptr;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto* id = list->values[i].get_if<std::string>();
    if (id == nullptr || *id != ids[i]) return nullptr;
  }
  return &*just_stored_;
}

Table Node::get_orders(Filters filters, const OrderBy& order_by) {
  if (const JustStored* batch = order_by.empty() ? just_stored_for(filters) : nullptr) {
    Table orders = db.select_table_by_rowid("intra_order", batch->first_rowid, batch->last_rowid);
    // Rows rewritten since the insert (INSERT OR REPLACE gives a new rowid) are read by id.
    if (internal::holds_ids(orders, *batch->order_ids)) return labelled_order_times(orders);
  }
  std::erase_if(filters, [](const auto& f) { return f.first == "trade_date"; });
  filters.emplace_back("trade_date", trade_date);
  const Table orders = order_by.empty() ? db.select_table_in_stored_order("intra_order", filters)
                                        : db.select_table("intra_order", filters, order_by);
  if (orders.empty()) return Table();
  return labelled_order_times(orders);
}

void Node::reject_order(const std::string& order_id, const std::string& msg) {
  const std::int64_t matched =
      db.update("intra_order", Row{{"order_id", order_id}, {"order_msg", msg}}, {"order_id"});
  if (matched < 1) return;
  send_order_reject(order_id);
  send_order_event(order_id);
}

Row Node::pb_order_to_record(const node_msg::PlaceOrder& order) {
  const LocalTime id_time = internal::order_local(clock().now());
  std::string security_type;
  double contract_unit = 1.0;
  std::string symbol;
  if (const auto it = instruments.find(order.instrument_id()); it != instruments.end()) {
    security_type = it->second.security_type();
    contract_unit = it->second.contract_unit();
    symbol = it->second.symbol();
  }
  const std::string order_id = id_time_text(id_time) + "-" + std::to_string(next_order_counter()) +
                               "-" + std::to_string(order.strategy_id());
  const LocalTime order_time = internal::order_local(clock().now());
  const auto strategy = strategy_info.find(order.strategy_id());
  if (strategy == strategy_info.end()) {
    throw std::out_of_range("strategy " + std::to_string(order.strategy_id()) +
                            " is not in the strategy cache");
  }
  const std::string business_type = order.business_type().empty()
                                        ? std::string(BusinessType(order.side()))
                                        : order.business_type();
  const double order_price = finite(order.order_price(), "order_price");
  finite(contract_unit, "contract_unit");
  const double order_amt =
      finite(order_price * static_cast<double>(order.order_qty()) * contract_unit, "order_amt");
  // Every record shares one set of column names.
  static const auto layout = std::make_shared<const RowLayout>(std::vector<std::string>{
      "order_id",      "order_time",  "basket_id",       "appl_id",     "cl_order_id",
      "trade_date",    "account_id",  "strategy_name",   "investor_id", "instrument_id",
      "security_type", "symbol",      "counter_id",      "security_id", "market",
      "contract_unit", "side",        "position_effect", "order_price", "order_qty",
      "user_id",       "strategy_id", "business_type",   "order_amt",   "algo_type",
      "algo_params",   "is_pass"});
  return Row(layout, {order_id,
                      order_time,
                      order.basket_id(),
                      "010",
                      order.cl_order_id(),
                      trade_date,
                      order.account_id(),
                      order.strategy_name(),
                      order.investor_id(),
                      order.instrument_id(),
                      security_type,
                      symbol,
                      strategy->second.counter_id(),
                      order.security_id(),
                      order.market(),
                      contract_unit,
                      order.side(),
                      order.position_effect(),
                      order_price,
                      static_cast<std::int64_t>(order.order_qty()),
                      order.user_id(),
                      order.strategy_id(),
                      business_type,
                      order_amt,
                      order.algo_type(),
                      internal::algo_params_json(order.algo_params()),
                      1});
}

std::vector<node_msg::PlaceOrder> Node::adjust_order(const node_msg::PlaceOrder& order) {
  return {order};
}

void Node::load_order(const std::vector<node_msg::PlaceOrder>& orders) {
  if (orders.empty()) return;
  std::vector<node_msg::PlaceOrder> adjusted;
  adjusted.reserve(orders.size());
  for (const auto& order : orders) {
    for (auto& a : adjust_order(order)) adjusted.push_back(std::move(a));
  }
  // An order that cannot be converted is refused on its own; the rest of the batch goes on.
  Rows records;
  std::vector<std::string> order_ids;
  std::vector<const node_msg::PlaceOrder*> converted;
  records.reserve(adjusted.size());
  order_ids.reserve(adjusted.size());
  converted.reserve(adjusted.size());
  for (const auto& order : adjusted) {
    Row record;
    try {
      record = pb_order_to_record(order);
    } catch (const std::exception& e) {
      logger.info("reject order that cannot be taken in: " + std::string(e.what()) + ": " +
                  internal::proto_text(order));
      try_reject(order, e.what());
      continue;
    }
    order_ids.push_back(std::get<std::string>(record.at("order_id").storage()));
    records.push_back(std::move(record));
    converted.push_back(&order);
  }
  if (records.empty()) return;

  const double start = internal::seconds_of(clock().now());
  // One transaction, plain INSERT: an order id already stored or a missing value fails the whole
  // batch, which is then refused order by order instead of being confirmed without a row. The
  // rowids before and after tell which rows the batch took: with no other writer inside the
  // transaction they are consecutive unless SQLite had to pick them at random.
  std::optional<JustStored> batch;
  try {
    db.transaction([&](Database& tx) {
      const auto max_rowid = [&tx] {
        const Rows r =
            tx.query("SELECT MAX(rowid) AS max_rowid FROM intra_order", "records").records();
        const auto* v = r.empty() ? nullptr : r[0].at("max_rowid").get_if<std::int64_t>();
        return v == nullptr ? std::int64_t{0} : *v;
      };
      const std::int64_t before = max_rowid();
      tx.insert_many("intra_order", records);
      const std::int64_t after = max_rowid();
      const bool of_the_day = std::all_of(records.begin(), records.end(), [&](const Row& r) {
        const Value* day = r.find("trade_date");
        return day != nullptr && *day == Value(trade_date);
      });
      if (of_the_day && after - before == static_cast<std::int64_t>(records.size())) {
        batch = JustStored{&order_ids, before + 1, after};
      }
    });
  } catch (const std::exception& e) {
    for (const auto* order : converted) try_reject(*order, e.what());
    throw;
  }
  {
    just_stored_ = batch;
    const struct Forget {
      std::optional<JustStored>& hint;
      ~Forget() { hint.reset(); }
    } forget{just_stored_};
    send_order_confirm(order_ids);
    send_order_event(order_ids);
  }
  const double elapsed = internal::seconds_of(clock().now()) - start;
  logger.info("load_order " + std::to_string(records.size()) + ", send event cost " +
              util::py_float(elapsed) + "s");
}

}  // namespace vesmer::quex::node_sdk
