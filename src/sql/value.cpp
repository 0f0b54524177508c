/*
 * Gives Value its numeric conversion, kind names, equality and two text forms: a Python-style
 * literal from repr, and a plain form from to_string. RowLayout maps column names to positions. It
 * scans linearly up to kScanLimit names and above that uses a power-of-two open-addressing table
 * that stores position + 1, with 0 meaning empty. Row pairs a vector of Values with a possibly
 * shared layout and copies that layout before any change it does not solely own, so rows built
 * from one layout keep sharing it until one of them adds or erases a column.
 */
#include "vesmer/sql/value.hpp"

#include <cmath>
#include <stdexcept>

#include "vesmer/util/text.hpp"

namespace vesmer {

// A bool counts as 1.0 or 0.0; text, bytes, dates, datetimes and null throw.
double Value::to_double() const {
  if (auto p = get_if<double>()) return *p;
  if (auto p = get_if<std::int64_t>()) return static_cast<double>(*p);
  if (auto p = get_if<bool>()) return *p ? 1.0 : 0.0;
  if (auto p = get_if<Decimal>()) return p->to_double();
  throw std::invalid_argument("value of kind " + std::string(kind_name()) + " is not numeric");
}

// The array is indexed by the variant's alternative index, so its order must follow the
// alternatives' order.
std::string_view Value::kind_name() const noexcept {
  static constexpr std::string_view kNames[] = {"null", "bool",  "int64", "float64", "decimal",
                                                "text", "bytes", "date",  "datetime"};
  return kNames[v_.index()];
}

// Different kinds never compare equal, so int64 1 differs from float64 1.0. Unlike IEEE
// comparison, two NaNs are equal.
bool operator==(const Value& a, const Value& b) {
  if (a.v_.index() != b.v_.index()) return false;
  if (auto x = a.get_if<double>()) {
    const double y = b.as<double>();
    return (*x == y) || (std::isnan(*x) && std::isnan(y));
  }
  return a.v_ == b.v_;
}

// Each kind is shown as a Python-style literal through the util helpers: strings quoted, bytes
// with a b prefix, dates and datetimes quoted.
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

// Text and bytes come back raw, and dates and datetimes formatted without quotes; every other kind
// uses repr.
std::string to_string(const Value& v) {
  if (auto s = v.get_if<std::string>()) return *s;
  if (auto d = v.get_if<Date>()) return format_date(*d);
  if (auto t = v.get_if<DateTime>()) return format_datetime(*t);
  if (auto b = v.get_if<Bytes>()) return b->data;
  return repr(v);
}

namespace {

// Layouts with at most this many names keep no hash index.
constexpr std::size_t kScanLimit = 16;

std::size_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

RowLayout::RowLayout(std::vector<std::string> names) : names_(std::move(names)) { reindex(); }

// Each slot holds position + 1. The probe always ends because the table is kept at most half full,
// so an empty slot (0) is always reached.
std::size_t RowLayout::index_of(std::string_view name) const {
  // Small layouts are scanned; wide ones use the hash index.
  if (index_.empty()) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return i;
    }
    return npos;
  }
  // The mask works because reindex only makes power-of-two sizes.
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = name_hash(name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t at = index_[slot];
    if (at == 0) return npos;
    if (names_[at - 1] == name) return at - 1;
  }
}

// Linear probing: the entry takes the first empty slot after its hash.
void RowLayout::index_slot(std::size_t entry) {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = name_hash(names_[entry]) & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  index_[slot] = static_cast<std::uint32_t>(entry + 1);
}

// For example, 20 names fit 64 slots, while 40 names need 80 and so get 128.
void RowLayout::reindex() {
  index_.clear();
  if (names_.size() <= kScanLimit) return;
  // At most half the slots in use keeps the probe runs short.
  std::size_t slots = 64;
  while (slots < names_.size() * 2) slots *= 2;
  index_.assign(slots, 0);
  for (std::size_t i = 0; i < names_.size(); ++i) index_slot(i);
}

// When another name would push the table past half full, the whole index is rebuilt; up to
// kScanLimit names it stays empty, so scanning is used.
void RowLayout::append(std::string name) {
  names_.push_back(std::move(name));
  if (names_.size() * 2 > index_.size()) {
    if (names_.size() > kScanLimit) reindex();
  } else {
    index_slot(names_.size() - 1);
  }
}

// Erasing shifts every later position down by one, so the stored position + 1 values are all
// rebuilt.
void RowLayout::erase(std::size_t i) {
  names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
  reindex();
}

// A repeated key keeps one column and takes the later value, since operator[] returns the existing
// slot.
Row::Row(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  for (const auto& e : entries) (*this)[e.first] = e.second;
}

Row::Row(std::shared_ptr<const RowLayout> layout, std::vector<Value> values)
    : layout_(std::move(layout)), values_(std::move(values)) {
  // A null layout counts as zero columns.
  const std::size_t columns = layout_ == nullptr ? 0 : layout_->size();
  if (columns != values_.size()) {
    throw std::invalid_argument("a row of " + std::to_string(columns) + " columns cannot hold " +
                                std::to_string(values_.size()) + " values");
  }
}

// Copy-on-write: a row that shares its layout, or did not make it, gets a private copy before
// changing it; own_ records that the copy is this row's.
RowLayout& Row::own_layout() {
  if (layout_ == nullptr) {
    layout_ = std::make_shared<RowLayout>();
    own_ = true;
  } else if (!own_ || layout_.use_count() > 1) {
    layout_ = std::make_shared<RowLayout>(*layout_);
    own_ = true;
  }
  // Made here, non-const, and held by this row alone.
  return const_cast<RowLayout&>(*layout_);
}

void Row::reserve(std::size_t columns) { values_.reserve(columns); }

const Value* Row::find(std::string_view name) const {
  const auto i = index_of(name);
  return i == npos ? nullptr : &values_[i];
}

Value* Row::find(std::string_view name) {
  const auto i = index_of(name);
  return i == npos ? nullptr : &values_[i];
}

const Value& Row::at(std::string_view name) const {
  if (const Value* v = find(name)) return *v;
  throw std::out_of_range(std::string(name));
}

// A new name appends a default Value, the same Value() used elsewhere for null.
Value& Row::operator[](std::string_view name) {
  const auto i = index_of(name);
  if (i != npos) return values_[i];
  own_layout().append(std::string(name));
  values_.emplace_back();
  return values_.back();
}

bool Row::erase(std::string_view name) {
  const auto i = index_of(name);
  if (i == npos) return false;
  own_layout().erase(i);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

std::vector<std::string> Row::keys() const {
  if (layout_ == nullptr) return {};
  return layout_->names();
}

// Pairs each name with a copy of its value, in column order.
std::vector<Row::Entry> Row::entries() const {
  std::vector<Entry> out;
  out.reserve(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) out.emplace_back(layout_->name(i), values_[i]);
  return out;
}

bool operator==(const Row& a, const Row& b) {
  if (a.values_.size() != b.values_.size()) return false;
  // Rows that share one layout object skip the name check. Names are compared by position, so the
  // same columns in another order are unequal.
  if (a.layout_ != b.layout_) {
    for (std::size_t i = 0; i < a.values_.size(); ++i) {
      if (a.layout_->name(i) != b.layout_->name(i)) return false;
    }
  }
  return a.values_ == b.values_;
}

}  // namespace vesmer
