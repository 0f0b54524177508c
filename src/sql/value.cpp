#include "vesmer/sql/value.hpp"

#include <cmath>
#include <stdexcept>

#include "vesmer/util/text.hpp"

namespace vesmer {

double Value::to_double() const {
  if (auto p = get_if<double>()) return *p;
  if (auto p = get_if<std::int64_t>()) return static_cast<double>(*p);
  if (auto p = get_if<bool>()) return *p ? 1.0 : 0.0;
  if (auto p = get_if<Decimal>()) return p->to_double();
  throw std::invalid_argument("value of kind " + std::string(kind_name()) + " is not numeric");
}

std::string_view Value::kind_name() const noexcept {
  static constexpr std::string_view kNames[] = {"null", "bool",  "int64", "float64", "decimal",
                                                "text", "bytes", "date",  "datetime"};
  return kNames[v_.index()];
}

bool operator==(const Value& a, const Value& b) {
  if (a.v_.index() != b.v_.index()) return false;
  if (auto x = a.get_if<double>()) {
    const double y = b.as<double>();
    return (*x == y) || (std::isnan(*x) && std::isnan(y));
  }
  return a.v_ == b.v_;
}

std::string repr(const Value& v) {
  struct Visitor {
    std::string operator()(Null) const { return std::string(util::kPyNone); }
    std::string operator()(bool b) const { return util::py_bool(b); }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return util::py_float(d); }
    std::string operator()(const Decimal& d) const { return d.to_string(); }
    std::string operator()(const std::string& s) const { return util::py_quote(s); }
    std::string operator()(const Bytes& b) const { return "b" + util::py_quote(b.data); }
    std::string operator()(Date d) const { return util::py_quote(format_date(d)); }
    std::string operator()(const DateTime& t) const { return util::py_quote(format_datetime(t)); }
  };
  return std::visit(Visitor{}, v.storage());
}

std::string to_string(const Value& v) {
  if (auto s = v.get_if<std::string>()) return *s;
  if (auto d = v.get_if<Date>()) return format_date(*d);
  if (auto t = v.get_if<DateTime>()) return format_datetime(*t);
  if (auto b = v.get_if<Bytes>()) return b->data;
  return repr(v);
}

Row::Row(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) (*this)[e.first] = e.second;
}

namespace {

constexpr std::size_t kScanLimit = 16;

std::size_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

std::size_t Row::index_of(std::string_view name) const {
  // Small rows are scanned; wide ones use the hash index.
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == name) return i;
    }
    return npos;
  }
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = name_hash(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t at = index_[slot];
    if (at == 0) return npos;
    if (entries_[at - 1].first == name) return at - 1;
  }
}

void Row::index_slot(std::size_t entry) {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = name_hash(entries_[entry].first) & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  index_[slot] = static_cast<std::uint32_t>(entry + 1);
}

void Row::reindex() {
  index_.clear();
  if (entries_.size() <= kScanLimit) return;
  // At most half the slots in use keeps the probe runs short.
  std::size_t slots = 64;
  while (slots < entries_.size() * 2) slots *= 2;
  index_.assign(slots, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_slot(i);
}

const Value* Row::find(std::string_view name) const {
  const auto i = index_of(name);
  return i == npos ? nullptr : &entries_[i].second;
}

Value* Row::find(std::string_view name) {
  const auto i = index_of(name);
  return i == npos ? nullptr : &entries_[i].second;
}

const Value& Row::at(std::string_view name) const {
  if (const Value* v = find(name)) return *v;
  throw std::out_of_range(std::string(name));
}

Value& Row::operator[](std::string_view name) {
  const auto i = index_of(name);
  if (i != npos) return entries_[i].second;
  entries_.emplace_back(std::string(name), Value{});
  if (entries_.size() * 2 > index_.size()) {
    if (entries_.size() > kScanLimit) reindex();
  } else {
    index_slot(entries_.size() - 1);
  }
  return entries_.back().second;
}

bool Row::erase(std::string_view name) {
  const auto i = index_of(name);
  if (i == npos) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  reindex();
  return true;
}

std::vector<std::string> Row::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

}  // namespace vesmer
