// The warehouse store's statement builder, bound text forms and identifier quoting.
#include <cstdio>
#include <stdexcept>

#include "dbo/sr/internal.hpp"
#include "vesmer/util/text.hpp"

namespace vesmer::sr_internal {

namespace {

// Two zero-padded digits of v modulo 100: 7 gives "07" and 123 gives "23".
std::string two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

// Broken-down calendar date and clock time of a local time, with the fraction held as whole
// microseconds.
struct Fields {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t micros;
};

// The calendar and clock fields of a bound time; std::out_of_range outside 0001..9999, the years
// the four-digit text forms can hold.
Fields fields_of(LocalTime t) {
  check_range(t);
  // Flooring to days keeps the remainder t - day between zero and one day, even before the epoch,
  // so hh_mm_ss gets a non-negative duration.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<Micros> hms{t - day};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()),
          static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count()),
          hms.subseconds().count()};
}

// Pads to four digits, so year 33 renders as "0033".
std::string year4(int y) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", y);
  return buf;
}

// Pads to six digits, so 5000 microseconds render as "005000".
std::string micros6(std::int64_t us) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(us));
  return buf;
}

}  // namespace

// Same fields as ymd, without separators.
std::string ymd_compact(const TimeArg& t) {
  const Fields f = fields_of(t.local());
  return year4(f.year) + two(f.month) + two(f.day);
}

std::string ymd(const TimeArg& t) {
  const Fields f = fields_of(t.local());
  return year4(f.year) + "-" + two(f.month) + "-" + two(f.day);
}

// Seconds precision: the fraction is dropped, not rounded, because the fields come from a floored,
// non-negative remainder.
std::string ymd_hms(const TimeArg& t) {
  const Fields f = fields_of(t.local());
  return ymd(t) + " " + two(f.hour) + ":" + two(f.minute) + ":" + two(f.second);
}

// Always six fractional digits, so a whole second still ends in ".000000".
std::string ymd_hms_f(const TimeArg& t) {
  return ymd_hms(t) + "." + micros6(fields_of(t.local()).micros);
}

// Returns wall_text plus, for a time with a zone, that zone's UTC offset at the local time,
// written as ±HH:MM. Dates and zoneless times get no suffix.
std::string plain(const TimeArg& t) {
  std::string out = wall_text(t);
  if (t.is_date()) return out;
  if (!t.zone().empty()) {
    const date::time_zone* zone = find_zone(t.zone());
    // The offset is looked up at the instant that to_sys maps the local time to, so it follows
    // daylight-saving changes.
    const auto info = zone->get_info(to_sys(zone, t.local()));
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(info.offset).count();
    // Sign and magnitude are split so the digit formatting never sees a negative value: -330
    // minutes becomes "-05:30".
    const auto a = minutes < 0 ? -minutes : minutes;
    out += (minutes < 0 ? "-" : "+") + two(static_cast<unsigned>(a / 60)) + ":" +
           two(static_cast<unsigned>(a % 60));
  }
  return out;
}

// Names run p0, p1, ... in call order, and each call stores a new parameter even for a repeated
// value. The returned ":pN" is the placeholder to splice into a condition.
std::string Select::bind(Value v) {
  const std::string name = "p" + std::to_string(next_++);
  params_.set(name, std::move(v));
  return ":" + name;
}

// Conditions are kept in insertion order, and sql() joins them with AND.
Select& Select::where(std::string condition) {
  conditions_.push_back(std::move(condition));
  return *this;
}

// An empty list adds nothing rather than an invalid "IN ()", which leaves the column unrestricted.
// Two values on a fresh Select give "col IN (:p0, :p1)".
Select& Select::in(std::string_view column, const std::vector<Value>& values) {
  if (values.empty()) return *this;
  std::string c = std::string(column) + " IN (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) c += ", ";
    c += bind(values[i]);
  }
  return where(c + ")");
}

// Copies the strings into Values and defers to the general overload.
Select& Select::in(std::string_view column, const std::vector<std::string>& values) {
  return in(column, std::vector<Value>(values.begin(), values.end()));
}

Select& Select::in(std::string_view column, const std::vector<std::int64_t>& values) {
  std::vector<Value> v;
  v.reserve(values.size());
  for (const auto x : values) v.emplace_back(x);
  return in(column, v);
}

Select& Select::eq(std::string_view column, Value value) {
  return where(std::string(column) + " = " + bind(std::move(value)));
}

// Equal bounds give an equality, because a half-open range with those bounds would be empty.
Select& Select::window(std::string_view column, const std::string& start, const std::string& end) {
  if (start == end) return eq(column, start);
  return half_open(column, start, end);
}

// The start is bound before the end, so it takes the lower parameter number.
Select& Select::half_open(std::string_view column, const std::string& start,
                          const std::string& end) {
  const std::string c(column);
  where(c + " >= " + bind(start));
  return where(c + " < " + bind(end));
}

// Appended verbatim after the WHERE clause; repeated calls concatenate.
Select& Select::tail(std::string text) {
  tail_ += std::move(text);
  return *this;
}

// A head of "SELECT * FROM x" with conditions a and b yields "SELECT * FROM x WHERE a AND b",
// followed by the tail.
std::string Select::sql() const {
  std::string out = head_;
  for (std::size_t i = 0; i < conditions_.size(); ++i) {
    out += i == 0 ? " WHERE " : " AND ";
    out += conditions_[i];
  }
  return out + tail_;
}

// Accepts 1 to 64 bytes without control characters and doubles each backtick, so a`b becomes
// `a``b`.
std::string quote_identifier(std::string_view name) {
  if (name.empty()) throw std::invalid_argument("identifier is empty");
  if (name.size() > 64) {
    throw std::invalid_argument("identifier longer than 64 bytes: " + std::string(name));
  }
  std::string out = "`";
  for (const char c : name) {
    if (util::is_control(c)) {
      throw std::invalid_argument("identifier holds a control character");
    }
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// Backslash-escapes quotes and backslashes, so it's becomes 'it\'s'.
std::string string_literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A result that is not a dataframe is thrown inside a ResultTypeError; run_plain returns an empty
// Table instead.
Table run_guarded(StarRocks& sr, const Select& s) {
  QueryResult r = sr.query(s.sql(), "dataframe", s.params());
  if (!r.is_dataframe()) throw ResultTypeError(std::move(r));
  return std::move(r).dataframe();
}

Table run_plain(StarRocks& sr, const Select& s) {
  QueryResult r = sr.query(s.sql(), "dataframe", s.params());
  return r.is_dataframe() ? std::move(r).dataframe() : Table();
}

Table run_large(StarRocks& sr, const Select& s) { return sr.query_large_data(s.sql(), s.params()); }

// A date renders as its day. A time drops its fraction when the fraction is zero, so 10:00:00
// stays "10:00:00" and 10:00:00.25 ends in ".250000".
std::string wall_text(const TimeArg& t) {
  if (t.is_date()) return ymd(t);
  const Fields f = fields_of(t.local());
  std::string out = ymd_hms(t);
  if (f.micros != 0) out += "." + micros6(f.micros);
  return out;
}

// Casts each value to the date type.
Column dates_of(const Column& times) { return times.cast(DataType::date()); }

}  // namespace vesmer::sr_internal

namespace vesmer {

TimeArg plus_one_day(const TimeArg& start) {
  // Range-checked day arithmetic: the last day of the range has no next day.
  if (start.is_date()) return TimeArg(add_days(start.day(), 1));
  // Adds one day to the wall clock. For a zoned time, the result therefore keeps the same clock
  // time across a daylight-saving change rather than adding 24 hours.
  const LocalTime next = add_days(start.local(), 1);
  if (start.zone().empty()) return TimeArg(next);
  // Maps the new local time back to an instant in the same zone.
  return TimeArg(DateTime(to_sys(find_zone(start.zone()), next), start.zone()));
}

}  // namespace vesmer
