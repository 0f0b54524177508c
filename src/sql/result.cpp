#include "vesmer/sql/result.hpp"

#include <algorithm>

#include "vesmer/sql/schema.hpp"

namespace vesmer::sql {

void RowCollector::start(std::span<const ResultColumn> columns) {
  started_ = true;
  names_.clear();
  for (const auto& c : columns) names_.push_back(c.name);
  // A result may label two columns alike (SELECT a.id, b.id); the row keeps the name once, at
  // its first place, with the later value, as a map would.
  std::vector<std::string> distinct;
  slots_.clear();
  merged_ = false;
  for (const auto& name : names_) {
    const auto at = std::find(distinct.begin(), distinct.end(), name);
    slots_.push_back(static_cast<std::size_t>(at - distinct.begin()));
    if (at == distinct.end()) {
      distinct.push_back(name);
    } else {
      merged_ = true;
    }
  }
  layout_ = std::make_shared<const RowLayout>(std::move(distinct));
  current_.assign(names_.size(), Value{});
}

void RowCollector::put(std::size_t column, Value v) { current_[column] = std::move(v); }
void RowCollector::add_null(std::size_t column) { put(column, Value{}); }
void RowCollector::add_bool(std::size_t column, bool v) { put(column, v); }
void RowCollector::add_int(std::size_t column, std::int64_t v) { put(column, Value(v)); }
void RowCollector::add_double(std::size_t column, double v) { put(column, v); }
void RowCollector::add_decimal(std::size_t column, const Decimal& v) { put(column, v); }
void RowCollector::add_text(std::size_t column, std::string_view v) { put(column, v); }
void RowCollector::add_bytes(std::size_t column, std::string_view v) {
  put(column, Bytes{std::string(v)});
}
void RowCollector::add_date(std::size_t column, Date v) { put(column, v); }
void RowCollector::add_datetime(std::size_t column, std::int64_t micros, std::string_view zone) {
  put(column, DateTime(micros, std::string(zone)));
}

void RowCollector::end_row() {
  // Every row of the result shares the one layout: a row holds its values and no names.
  if (!merged_) {
    rows_.emplace_back(layout_, std::move(current_));
  } else {
    std::vector<Value> values(layout_->size());
    for (std::size_t i = 0; i < current_.size(); ++i) values[slots_[i]] = std::move(current_[i]);
    rows_.emplace_back(layout_, std::move(values));
  }
  current_.assign(names_.size(), Value{});
}

const ColumnInfo* TableInfo::find(std::string_view column) const {
  for (const auto& c : columns) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

std::vector<std::string> TableInfo::column_names() const {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

}  // namespace vesmer::sql
