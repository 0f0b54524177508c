// Node: the sync steps that bring the broker counter's positions, funds, trades, parent orders
// and sub-orders into the store and report the changes to the manager.
#include <cmath>
#include <unordered_set>

#include "quex/node_sdk/values.hpp"
#include "vesmer/quex/node_sdk/node.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer::quex::node_sdk {
namespace {

using internal::opt_value;
using utils::logger::logger;

std::string text_of(const Value& v) {
  if (const auto* s = v.get_if<std::string>()) return *s;
  return to_string(v);
}

// The first column of `row` holding NaN or an infinity, or nullptr. Every number column of a
// trade is NOT NULL: the store refuses NaN there, and an infinite price or amount is no fill.
const std::string* non_finite_column(const Row& row) {
  for (const auto& [name, value] : row) {
    const auto* d = value.get_if<double>();
    if (d != nullptr && !std::isfinite(*d)) return &name;
  }
  return nullptr;
}

// The first column of `row` holding NaN, or nullptr.
const std::string* nan_column(const Row& row) {
  for (const auto& [name, value] : row) {
    const auto* d = value.get_if<double>();
    if (d != nullptr && std::isnan(*d)) return &name;
  }
  return nullptr;
}

// A fill amount the store cannot keep: trade_amt is NOT NULL in both order tables, so NaN or an
// infinity there would refuse the whole batch in every cycle.
bool fill_amount_not_finite(const IntraOrder& item) { return !std::isfinite(item.trade_amt); }

std::string fill_amount_text(const IntraOrder& item) {
  return "trade_amt=" + repr(Value(item.trade_amt));
}

}  // namespace

void Node::update_account_position() {
  const std::vector<AccountPosition> positions = read_account_position();
  if (positions.empty()) return;
  Rows rows;
  rows.reserve(positions.size());
  for (const auto& p : positions) rows.push_back(p.to_row());
  // Delete and insert in one transaction: readers never see an empty table, and a refused
  // insert leaves the previous positions in place.
  db.transaction([&](Database& tx) {
    tx.delete_("account_position");
    tx.insert_many("account_position", rows);
  });
  account_position = Table::from_rows(db.select("account_position"), account_position.schema());
}

void Node::update_account_asset() {
  const std::vector<AccountAsset> assets = read_account_asset();
  Rows rows;
  rows.reserve(assets.size());
  for (const auto& a : assets) {
    Row row = a.to_row();
    // The store refuses NaN in any column, which would refuse every account's funds in every
    // cycle: the row is skipped alone.
    if (const std::string* column = nan_column(row)) {
      logger.info("skip funds row with a number that is not finite: account_id=" + a.account_id +
                  ", currency_id=" + a.currency_id + ", " + *column + "=" + repr(row.at(*column)));
      continue;
    }
    rows.push_back(std::move(row));
  }
  db.upsert_many("account_asset", rows, AccountAsset::keys());
}

void Node::update_trade_record() {
  update_unmatched_trade();
  const std::vector<IntraTradingRecord> trades = read_trade_record();
  for (const auto& trade : trades) {
    const Row row = trade.to_row();
    if (const std::string* column = non_finite_column(row)) {
      // Skipped, not thrown: the later trades of the batch still go in, in every cycle.
      logger.info("skip trade with a number that is not finite: account_id=" + trade.account_id +
                  ", order_id=" + trade.order_id + ", trade_id=" + trade.trade_id + ", " + *column +
                  "=" + repr(row.at(*column)));
      continue;
    }
    logger.info(internal::row_text(row));
    db.upsert("intra_tradingrecord", row, IntraTradingRecord::keys());
    if (trade.strategy_id != 0) send_message(trade.to_trade_confirm());
  }
}

void Node::update_order() {
  const std::vector<IntraOrder> items = read_orders();
  if (items.empty()) return;
  const LocalTime now = local_now();

  // Parent orders the store holds today, by (account_id, order_id).
  std::vector<Value> ids;
  for (const auto& item : items) ids.emplace_back(item.order_id);
  std::set<std::pair<std::string, std::string>> stored;
  for (const Row& r : db.select(
           "intra_order", {{"order_id", ValueList(std::move(ids))}, {"trade_date", trade_date}})) {
    stored.emplace(text_of(r.at("account_id")), text_of(r.at("order_id")));
  }

  Rows rows;
  std::vector<std::string> order_ids;
  for (const auto& item : items) {
    // A report of an order this node never stored cannot be laid over a row: skip it, so one
    // bad report does not stop the cycle for the rest of the day.
    if (!stored.contains({item.account_id, item.order_id})) {
      logger.info("skip report of unknown parent order: account_id=" + item.account_id +
                  ", order_id=" + item.order_id);
      continue;
    }
    if (fill_amount_not_finite(item)) {
      logger.info("skip report of parent order with a number that is not finite: account_id=" +
                  item.account_id + ", order_id=" + item.order_id + ", " + fill_amount_text(item));
      continue;
    }
    rows.push_back(Row{{"account_id", item.account_id},
                       {"order_id", item.order_id},
                       {"parent_order_id", opt_value(item.parent_order_id)},
                       {"counter_order_id", opt_value(item.counter_order_id)},
                       {"counter_cl_order_id", opt_value(item.counter_cl_order_id)},
                       {"trade_date", trade_date},
                       {"last_trade_price", opt_value(item.last_trade_price)},
                       {"trade_qty", item.trade_qty},
                       {"trade_amt", item.trade_amt},
                       {"cancel_qty", item.cancel_qty},
                       {"reject_qty", item.reject_qty},
                       {"order_status", item.order_status},
                       {"order_msg", opt_value(item.order_msg)},
                       {"update_time", now}});
    order_ids.push_back(item.order_id);
  }
  logger.info("批量更新母单状态  count=" + std::to_string(rows.size()));
  db.batch_replace_update("intra_order", rows, IntraOrder::keys());
  send_order_event(order_ids);
}

std::set<std::string> Node::update_sub_order() {
  const std::vector<IntraOrder> items = read_sub_orders();
  if (items.empty()) return {};
  const LocalTime now = local_now();

  // Parent order ids the store holds today.
  const auto stored_parents = [this](const std::vector<Value>& ids) {
    std::unordered_set<std::string> out;
    if (ids.empty()) return out;
    for (const Row& r :
         db.select("intra_order", {{"order_id", ValueList(ids)}, {"trade_date", trade_date}})) {
      out.insert(text_of(r.at("order_id")));
    }
    return out;
  };
  std::vector<Value> parent_values;
  for (const auto& item : items) {
    if (item.parent_order_id) parent_values.emplace_back(*item.parent_order_id);
  }
  const auto known = stored_parents(parent_values);

  Rows rows;
  std::set<std::string> parent_ids;
  for (const auto& item : items) {
    // A sub-order whose parent is not stored would make the parent's fill sums unwritable in
    // every later cycle: skip it.
    if (!item.parent_order_id || !known.contains(*item.parent_order_id)) {
      logger.info("skip sub-order of unknown parent order: order_id=" + item.order_id +
                  ", parent_order_id=" + item.parent_order_id.value_or("None"));
      continue;
    }
    if (fill_amount_not_finite(item)) {
      logger.info("skip sub-order with a number that is not finite: order_id=" + item.order_id +
                  ", parent_order_id=" + *item.parent_order_id + ", " + fill_amount_text(item));
      continue;
    }
    rows.push_back(Row{{"order_id", item.order_id},
                       {"parent_order_id", *item.parent_order_id},
                       {"instrument_id", item.instrument_id},
                       {"counter_order_id", opt_value(item.counter_order_id)},
                       {"trade_date", trade_date},
                       {"last_trade_price", opt_value(item.last_trade_price)},
                       {"order_qty", item.order_qty},
                       {"trade_qty", item.trade_qty},
                       {"side", item.side},
                       {"position_effect", item.position_effect},
                       {"trade_amt", item.trade_amt},
                       {"cancel_qty", item.cancel_qty},
                       {"reject_qty", item.reject_qty},
                       {"order_status", item.order_status},
                       {"order_msg", opt_value(item.order_msg)},
                       {"order_time", item.order_time},
                       {"update_time", now}});
    parent_ids.insert(*item.parent_order_id);
  }
  db.batch_replace_update("intra_sub_order", rows, {"order_id"});

  // The fill sums of every parent over the whole sub-order table, so a parent whose sub-orders
  // changed by another path is refreshed too; but only the sums that no parent of the day holds
  // already come back (both sides are read from covering indexes), so a cycle rewrites the
  // parents that changed, not the whole day.
  const Rows stale =
      db.query(
            "SELECT s.order_id, s.trade_qty, s.trade_amt "
            "FROM (SELECT parent_order_id order_id, SUM(trade_qty) AS trade_qty, "
            "SUM(trade_amt) AS trade_amt FROM intra_sub_order GROUP BY parent_order_id) s "
            "WHERE NOT EXISTS (SELECT 1 FROM intra_order o WHERE o.order_id = s.order_id "
            "AND o.trade_date = :trade_date AND o.trade_qty IS s.trade_qty "
            "AND o.trade_amt IS s.trade_amt);",
            "records", Row{{"trade_date", format_date(trade_date)}})
          .records();
  std::vector<Value> stale_ids;
  for (const Row& r : stale) {
    if (!r.at("order_id").is_null()) stale_ids.push_back(r.at("order_id"));
  }
  const auto stale_known = stored_parents(stale_ids);
  Rows sums;
  for (const Row& r : stale) {
    const Value& id = r.at("order_id");
    if (id.is_null() || !stale_known.contains(text_of(id))) {
      logger.info("skip fill sums of unknown parent order: order_id=" + to_string(id));
      continue;
    }
    sums.push_back(r);
  }
  if (!sums.empty()) db.batch_replace_update("intra_order", sums, {"order_id"});
  if (!parent_ids.empty()) {
    send_order_event(std::vector<std::string>(parent_ids.begin(), parent_ids.end()));
  }
  on_sub_orders_updated();
  return parent_ids;
}

}  // namespace vesmer::quex::node_sdk
