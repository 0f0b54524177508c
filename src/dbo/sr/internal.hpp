// Internals of the warehouse store shared by its source files: the statement builder every read
// uses, the text forms of bound dates and times, and small table helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesmer/dbo/sr.hpp"

namespace vesmer::sr_internal {

// Text forms of bound dates and times (wall clock; nothing converted between zones).
std::string ymd_compact(const TimeArg& t);  // %Y%m%d
std::string ymd(const TimeArg& t);          // %Y-%m-%d
std::string ymd_hms(const TimeArg& t);      // %Y-%m-%d %H:%M:%S (fraction dropped)
std::string ymd_hms_f(const TimeArg& t);    // %Y-%m-%d %H:%M:%S.%f (six digits, always)
// A date as YYYY-MM-DD; a date-time as YYYY-MM-DD hh:mm:ss, then .ffffff only when the
// microseconds are not zero, then +hh:mm when it carries a zone.
std::string plain(const TimeArg& t);

// One statement under construction: the fixed text, the conditions joined by AND in the order
// added, and the values bound to :pN placeholders in the order they appear.
class Select {
 public:
  explicit Select(std::string head) : head_(std::move(head)) {}

  // Replaces the fixed text before the conditions (for heads that bind values themselves).
  void set_head(std::string head) { head_ = std::move(head); }
  // A placeholder bound to `v`.
  std::string bind(Value v);
  // A condition in the fixed text, with placeholders already bound through bind().
  Select& where(std::string condition);
  // `column` equals one of `values`; left out when `values` is empty.
  Select& in(std::string_view column, const std::vector<std::string>& values);
  Select& in(std::string_view column, const std::vector<std::int64_t>& values);
  Select& in(std::string_view column, const std::vector<Value>& values);
  // `column` equals `value`.
  Select& eq(std::string_view column, Value value);
  // Equal texts: `column` equals the start; otherwise start <= column < end.
  Select& window(std::string_view column, const std::string& start, const std::string& end);
  // start <= column < end, also for equal texts.
  Select& half_open(std::string_view column, const std::string& start, const std::string& end);
  // Text appended after the conditions (ORDER BY ..., a closing parenthesis ...).
  Select& tail(std::string text);

  std::string sql() const;
  const Row& params() const noexcept { return params_; }

 private:
  std::string head_;
  std::vector<std::string> conditions_;
  std::string tail_;
  Row params_;
  int next_ = 0;
};

// The three result paths of a composed statement.
// guarded: the plain path; a statement without a result set throws ResultTypeError carrying it.
Table run_guarded(StarRocks& sr, const Select& s);
// plain: the plain path unchecked (no result set: a table without columns).
Table run_plain(StarRocks& sr, const Select& s);
// large: query_large_data.
Table run_large(StarRocks& sr, const Select& s);

// A file to load: its bytes, or only its first line (without the line break) when `first_line`.
// Opened close-on-exec, so that a program another thread starts meanwhile does not inherit it.
// Throws FileNotFoundError "No such file or directory: '<path>'" when it cannot be opened and
// std::runtime_error "cannot read <path>" when reading fails.
std::string read_file(const std::string& path, bool first_line = false);

// The column names of a CSV file's first line (without its line end): the line must be UTF-8
// (else std::runtime_error naming `csv_path`), white space at its two ends is dropped and the
// rest is split at every ",".
std::vector<std::string> csv_header_names(std::string_view first_line, const std::string& csv_path);

// The wall-clock time written as text: date, blank, time, and ".ffffff" only when the
// microseconds are not zero (a date alone for a date argument); no zone.
std::string wall_text(const TimeArg& t);

// `name` validated as an identifier (non-empty, at most 64 bytes, no control characters) and
// written in backquotes with inner backquotes doubled. Throws std::invalid_argument.
std::string quote_identifier(std::string_view name);
// `text` as a SQL string literal in single quotes with quotes and backslashes escaped.
std::string string_literal(std::string_view text);

// The calendar dates of a date-time column, as a date column.
Column dates_of(const Column& times);

// Backward adjustment of `bars` (the bar table with trade_date) by `factors` (instrument_id,
// trade_date = ex-date, ex_cum_factor): prices times the factor in force at each bar, volume
// divided by it, rows sorted by trade_time.
Table adjust_backward(const Table& bars, const Table& factors);

// Throws the frequency error unless `freq` is one of the accepted bar frequencies.
void check_freq(const std::string& freq);

}  // namespace vesmer::sr_internal
