// Casts between column types.
//
// Numbers: integers widen freely and narrow with a range check; integers and decimals become
// floats; float64 becomes float32 by rounding; floats become integers by truncation toward zero,
// refusing NaN, infinities and values outside the target's range; decimals rescale only without
// losing digits. Everything becomes text (floats in their shortest round-trip form). Text parses
// into numbers, dates and date-times, refusing anything unparsable. Dates become midnight;
// date-times become their wall-clock date. Between date-time zones: a wall-clock time gains a
// zone by being read in it, a zoned time keeps its instant in another zone and loses its zone by
// becoming its wall-clock time there. A failed row fails the whole cast, naming the value.
#include <charconv>
#include <cmath>
#include <limits>

#include "table/internal/dispatch.hpp"
#include "vesmer/table/builder.hpp"
#include "vesmer/table/column.hpp"
#include "vesmer/util/decimal.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer {
namespace {

using table_internal::dispatch_fixed;
using table_internal::int128_t;

[[noreturn]] void unsupported(const DataType& from, const DataType& to) {
  throw std::invalid_argument("cannot cast " + to_string(from) + " to " + to_string(to));
}

[[noreturn]] void refuse(const std::string& value, const DataType& to) {
  throw std::invalid_argument("cannot cast " + value + " to " + to_string(to));
}

int128_t pow10(int n) {
  int128_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

std::string text_of(const Column& c, std::int64_t i) {
  const Value v = c.value(i);
  switch (c.type_id()) {
    case TypeId::kBool:
      return v.as<bool>() ? "true" : "false";
    case TypeId::kFloat32: {
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v.as<double>()));
      std::string s(buf, r.ptr);
      if (s.find_first_of(".en") == std::string::npos) s += ".0";
      return s;
    }
    default:
      return to_string(v);
  }
}

// A float, integer or decimal value as double, for casts between number kinds.
template <class S>
double as_double(S v, int scale) {
  if constexpr (std::is_same_v<S, int128_t>) {
    return Decimal{v, scale}.to_double();
  } else {
    return static_cast<double>(v);
  }
}

// IEEE rounding to the nearest float, made explicit for values past float's range (where a plain
// conversion is undefined): they round to the largest float within half a unit, else infinity.
template <class D>
D to_float(double v) {
  if constexpr (std::is_same_v<D, float>) {
    constexpr double kMax = std::numeric_limits<float>::max();
    constexpr double kHalfUlp = 0x1p103;  // half the spacing of floats at the top of the range
    if (std::isfinite(v) && std::fabs(v) > kMax) {
      const float edge = std::fabs(v) < kMax + kHalfUlp ? std::numeric_limits<float>::max()
                                                        : std::numeric_limits<float>::infinity();
      return v < 0 ? -edge : edge;
    }
  }
  return static_cast<D>(v);
}

template <class D>
D to_integer_checked(double v, const DataType& to) {
  // Bounds as doubles: [min, max + 1) is exact for every integer width.
  const double lo = static_cast<double>(std::numeric_limits<D>::min());
  const double hi = -static_cast<double>(std::numeric_limits<D>::min());
  if (!std::isfinite(v) || std::trunc(v) < lo || std::trunc(v) >= hi) {
    refuse(util::py_float(v), to);
  }
  return static_cast<D>(v);
}

template <class D>
D to_integer_checked(int128_t v, const DataType& to) {
  if (v < std::numeric_limits<D>::min() || v > std::numeric_limits<D>::max()) {
    refuse(Decimal{v, 0}.to_string(), to);
  }
  return static_cast<D>(v);
}

// Number to number, one typed loop per source and destination pair.
Column cast_numeric(const Column& c, const DataType& to) {
  return dispatch_fixed(c.type_id(), [&](auto stag) {
    using S = typename decltype(stag)::type;
    return dispatch_fixed(to.id, [&](auto dtag) {
      using D = typename decltype(dtag)::type;
      const auto src = c.values<S>();
      std::vector<D> out(src.size());
      const int from_scale = c.type().scale;
      for (std::size_t i = 0; i < src.size(); ++i) {
        if (c.is_null(static_cast<std::int64_t>(i))) continue;
        const S v = src[i];
        if (to.id == TypeId::kBool) {
          out[i] = v != S{} ? 1 : 0;
        } else if (to.id == TypeId::kDecimal) {
          if constexpr (std::is_same_v<D, int128_t>) {
            if constexpr (std::is_same_v<S, int128_t>) {
              out[i] = Decimal{v, from_scale}.rescale(to.scale).unscaled;
            } else if constexpr (std::is_floating_point_v<S>) {
              const double scaled = std::round(static_cast<double>(v) * std::pow(10.0, to.scale));
              if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e38) {
                refuse(util::py_float(static_cast<double>(v)), to);
              }
              out[i] = static_cast<int128_t>(scaled);
            } else {
              // Checked before scaling: the product could overflow 128 bits.
              const int128_t whole = pow10(to.precision - to.scale);
              if (v >= whole || v <= -whole) refuse(std::to_string(v), to);
              out[i] = static_cast<int128_t>(v) * pow10(to.scale);
            }
            if (out[i] >= pow10(to.precision) || out[i] <= -pow10(to.precision)) {
              refuse(Decimal{out[i], to.scale}.to_string(), to);
            }
          }
        } else if constexpr (std::is_floating_point_v<D>) {
          out[i] = to_float<D>(as_double(v, from_scale));
        } else if constexpr (std::is_floating_point_v<S>) {
          out[i] = to_integer_checked<D>(static_cast<double>(v), to);
        } else if constexpr (std::is_same_v<S, int128_t>) {
          out[i] = to_integer_checked<D>(v / pow10(from_scale), to);
        } else if constexpr (!std::is_same_v<D, int128_t>) {
          out[i] = to_integer_checked<D>(static_cast<int128_t>(v), to);
        }
      }
      return Column::make(to, c.size(), Buffer::wrap(std::move(out)),
                          table_internal::aligned_validity(c));
    });
  });
}

bool numeric_like(const DataType& t) { return t.is_numeric() || t.id == TypeId::kBool; }

// The zone a date-time type names, located at its first use: a column converts through one zone
// pointer, and a column with no value to convert never needs its zone to be known.
class ZoneOf {
 public:
  explicit ZoneOf(const DataType& type) : name_(type.zone) {}
  const date::time_zone* get() {
    if (zone_ == nullptr) zone_ = find_zone(name_);
    return zone_;
  }

 private:
  const std::string& name_;
  const date::time_zone* zone_ = nullptr;
};

Column parse_text(const Column& c, const DataType& to) {
  ColumnBuilder b(to);
  b.reserve(c.size());
  ZoneOf to_zone(to);
  for (std::int64_t i = 0; i < c.size(); ++i) {
    if (c.is_null(i)) {
      b.append_null();
      continue;
    }
    const std::string_view s = c.view(i);
    const auto fail = [&]() { refuse(util::py_quote(s), to); };
    if (to.is_integer()) {
      std::int64_t v = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) fail();
      b.append_int(v);
    } else if (to.is_float()) {
      double v = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) fail();
      b.append_double(v);
    } else if (to.id == TypeId::kDecimal) {
      b.append_decimal(Decimal::parse(s));
    } else if (to.id == TypeId::kBool) {
      if (s == "true")
        b.append_bool(true);
      else if (s == "false")
        b.append_bool(false);
      else
        fail();
    } else if (to.id == TypeId::kDate) {
      const auto d = parse_date(s);
      if (!d) fail();
      b.append_days(static_cast<std::int32_t>(d->time_since_epoch().count()));
    } else if (to.id == TypeId::kDateTime) {
      const auto t = parse_local(s);
      if (!t) fail();
      if (to.zone.empty()) {
        b.append_micros(t->time_since_epoch().count());
      } else {
        b.append_micros(to_sys(to_zone.get(), *t).time_since_epoch().count());
      }
    } else {
      unsupported(c.type(), to);
    }
  }
  return b.finish();
}

Column cast_temporal(const Column& c, const DataType& to) {
  const auto& from = c.type();
  constexpr std::int64_t kDay = 86'400'000'000LL;
  std::vector<std::int64_t> out(static_cast<std::size_t>(c.size()));
  std::vector<std::int32_t> days;
  ZoneOf from_zone(from);
  ZoneOf to_zone(to);
  // The wall-clock time of a stored value of `from`. Stored values can come from outside (a
  // Parquet file), so every conversion is range-checked: a value no calendar holds is an error,
  // never an overflow.
  const auto wall = [&](std::int64_t us) {
    return from.zone.empty() ? LocalTime{Micros{us}}
                             : to_local(from_zone.get(), SysTime{Micros{us}});
  };
  if (from.id == TypeId::kDate && to.id == TypeId::kDateTime) {
    const auto src = c.values<std::int32_t>();
    for (std::size_t i = 0; i < src.size(); ++i) {
      if (c.is_null(static_cast<std::int64_t>(i))) continue;
      const Date day = check_range(Date{date::days{src[i]}});
      const LocalTime midnight{Micros{day.time_since_epoch().count() * kDay}};
      out[i] = to.zone.empty() ? midnight.time_since_epoch().count()
                               : to_sys(to_zone.get(), midnight).time_since_epoch().count();
    }
  } else if (from.id == TypeId::kDateTime && to.id == TypeId::kDate) {
    const auto src = c.values<std::int64_t>();
    days.resize(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
      if (c.is_null(static_cast<std::int64_t>(i))) continue;
      days[i] = static_cast<std::int32_t>(
          date::floor<date::days>(wall(src[i])).time_since_epoch().count());
    }
    return Column::make(to, c.size(), Buffer::wrap(std::move(days)),
                        table_internal::aligned_validity(c));
  } else if (from.id == TypeId::kDateTime && to.id == TypeId::kDateTime) {
    const auto src = c.values<std::int64_t>();
    for (std::size_t i = 0; i < src.size(); ++i) {
      if (c.is_null(static_cast<std::int64_t>(i))) continue;
      if (!from.zone.empty() && !to.zone.empty()) {
        out[i] = src[i];  // same instant, shown elsewhere
      } else if (!from.zone.empty()) {
        out[i] = wall(src[i]).time_since_epoch().count();
      } else {
        out[i] = to_sys(to_zone.get(), LocalTime{Micros{src[i]}}).time_since_epoch().count();
      }
    }
  } else {
    unsupported(from, to);
  }
  return Column::make(to, c.size(), Buffer::wrap(std::move(out)),
                      table_internal::aligned_validity(c));
}

}  // namespace

Column Column::cast(const DataType& to) const {
  try {
    return cast_checked(to);
  } catch (const std::overflow_error& e) {
    // One error kind for every value a cast refuses.
    throw std::invalid_argument(e.what());
  }
}

Column Column::cast_checked(const DataType& to) const {
  const DataType& from = type();
  if (from == to) return *this;
  if (from.id == TypeId::kNull) return nulls(to, length_);
  if (to.id == TypeId::kNull) {
    if (null_count_ == length_) return nulls(to, length_);
    unsupported(from, to);
  }
  if (from.is_variable_width() && to.is_variable_width()) {
    return Column(std::make_shared<const Data>(Data{to, data_->values, data_->validity,
                                                    data_->offsets, data_->large_offsets}),
                  offset_, length_, null_count_);
  }
  if (to.id == TypeId::kText) {
    TextBuilder b;
    b.reserve(length_);
    for (std::int64_t i = 0; i < length_; ++i) {
      if (is_null(i)) {
        b.append_null();
      } else {
        b.append(text_of(*this, i));
      }
    }
    return b.finish();
  }
  if (from.id == TypeId::kText) return parse_text(*this, to);
  if (numeric_like(from) && numeric_like(to)) {
    return cast_numeric(*this, to);
  }
  if ((from.id == TypeId::kDate || from.id == TypeId::kDateTime) &&
      (to.id == TypeId::kDate || to.id == TypeId::kDateTime)) {
    return cast_temporal(*this, to);
  }
  unsupported(from, to);
}

}  // namespace vesmer
