// StarRocks: indicator, sequence-factor, statistic, risk-factor, return and y series; one
// statement per call through query_large_data.
#include "dbo/sr/internal.hpp"

namespace vesmer {

using sr_internal::Select;

namespace {

// Chooses how a bound time is rendered. kSeconds gives ymd_hms, as in "10:00:00". kMicros gives
// ymd_hms_f, which always appends six fractional digits, as in "10:00:00.250000".
enum class TimeForm { kSeconds, kMicros };
// Matters only when the window has two distinct ends: kIncluded writes the upper bound as "<=" and
// kExcluded as "<". Among the callers here, only get_seq_y_stat includes its end.
enum class End { kExcluded, kIncluded };

// An optional extra equality condition, where a null column means none. A non-null column requires
// a non-null value, because the value is dereferenced without a check. Callers point value at
// their own parameter, which lives for the whole call.
struct Scalar {
  // Spliced into the SQL text as it stands; only value goes through a bound parameter.
  const char* column;
  const std::string* value;  // null: no scalar filter
};

// SELECT * FROM `table` with the window on trade_time, then the scalar filter (before or after
// the two list filters, as each member has it).
Table series(StarRocks& sr, const char* table, TimeForm form, End end, const TimeArg& start_time,
             const TimeArg& end_time, const std::vector<std::string>& factors,
             const std::vector<std::string>& instruments, Scalar scalar = {nullptr, nullptr},
             bool scalar_first = false) {
  // Both forms render the wall-clock fields of t.local(); the zone of a TimeArg plays no part in
  // the text.
  const auto text = [form](const TimeArg& t) {
    return form == TimeForm::kSeconds ? sr_internal::ymd_hms(t) : sr_internal::ymd_hms_f(t);
  };
  // The equality test below compares these texts, so precision decides it. Under kSeconds,
  // 10:00:00.2 and 10:00:00.7 both render as "... 10:00:00", and the query becomes a single
  // trade_time equality.
  const std::string start = text(start_time);
  const std::string stop = text(end_time);
  Select s(std::string("SELECT * FROM ") + table);
  // Equal ends give an equality instead of a range, since a half-open range with start equal to
  // stop would match no row.
  if (start == stop) {
    s.eq("trade_time", start);
  } else {
    // Each bind adds the next numbered parameter, so the start is bound before the stop.
    s.where("trade_time >= " + s.bind(start));
    s.where(std::string("trade_time ") + (end == End::kIncluded ? "<= " : "< ") + s.bind(stop));
  }
  // scalar_first moves only the condition and its placeholder number. All conditions are joined
  // with AND, so the rows matched stay the same.
  if (scalar.column != nullptr && scalar_first) s.eq(scalar.column, *scalar.value);
  // An empty list adds no condition, so an empty factors or instruments list leaves that column
  // unfiltered.
  s.in("factor_id", factors).in("instrument_id", instruments);
  if (scalar.column != nullptr && !scalar_first) s.eq(scalar.column, *scalar.value);
  // run_large hands the built text and the bound parameters to query_large_data.
  return sr_internal::run_large(sr, s);
}

}  // namespace

// Works in two modes, chosen by use_last: the rows in the window as stored, or only the newest row
// of each instrument and indicator pair.
Table StarRocks::get_indicator_data(TimeArg start_time, TimeArg end_time,
                                    const IndicatorDataOptions& o) {
  // These seconds-precision texts serve only the use_last branch; the history branch renders its
  // own text.
  const std::string start = sr_internal::ymd_hms(start_time);
  const std::string stop = sr_internal::ymd_hms(end_time);
  // realtime switches only the table that is read; the filters stay the same.
  const std::string table = o.realtime ? "indicator_table_realtime" : "indicator_table";
  // Both branches share these filters so the same restrictions apply; in the use_last branch they
  // land inside the subquery. Each type is bound separately and joined with ", ", so two types
  // give two placeholders in the indicator_info subquery. An empty types list adds no subquery.
  const auto filters = [&o](Select& s) {
    s.in("indicator_id", o.indicators).in("instrument_id", o.instruments);
    if (!o.types.empty()) {
      std::string types;
      for (const auto& t : o.types) types += (types.empty() ? "" : ", ") + s.bind(t);
      s.where("indicator_id IN (SELECT indicator_id FROM indicator_info WHERE indicator_type IN (" +
              types + "))");
    }
  };
  if (!o.use_last) {
    // History: the caller's values at full precision, compared as values.
    Select s("SELECT * FROM " + table);
    // Equality is decided on the local time and the zone, not on text, so equal wall times in
    // different zones still give a range.
    if (start_time.local() == end_time.local() && start_time.zone() == end_time.zone()) {
      // wall_text keeps microseconds only when they are not zero, and renders a date as its day
      // alone.
      s.eq("trade_time", sr_internal::wall_text(start_time));
    } else {
      // Half-open: the end is excluded here, while the use_last branch includes it.
      s.where("trade_time >= " + s.bind(sr_internal::wall_text(start_time)));
      s.where("trade_time < " + s.bind(sr_internal::wall_text(end_time)));
    }
    filters(s);
    return sr_internal::run_large(*this, s);
  }
  // Latest value of each (instrument, indicator) in the window, end included.
  Select s(
      "SELECT * FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY instrument_id, indicator_id "
      "ORDER BY trade_time DESC) AS rn FROM " +
      table);
  // As in series, the ends are compared as seconds texts, so fractions of a second are dropped.
  if (start == stop) {
    s.eq("trade_time", start);
  } else {
    s.where("trade_time >= " + s.bind(start));
    s.where("trade_time <= " + s.bind(stop));
  }
  // Conditions are emitted before the tail, so they filter inside the subquery and ROW_NUMBER
  // ranks only the rows that pass them.
  filters(s);
  // Closes the derived table and keeps rank 1, the latest trade_time per pair. The outer SELECT *
  // also returns the rn column.
  s.tail(") t WHERE rn = 1");
  return sr_internal::run_large(*this, s);
}

// Microsecond texts, end excluded, no scalar filter.
Table StarRocks::get_seq_factor_data(TimeArg start_time, TimeArg end_time,
                                     const std::vector<std::string>& factors,
                                     const std::vector<std::string>& instruments) {
  return series(*this, "seq_factor_table", TimeForm::kMicros, End::kExcluded, start_time, end_time,
                factors, instruments);
}

// Same form as get_seq_factor_data, read from the futures table.
Table StarRocks::get_future_seq_factor_data(TimeArg start_time, TimeArg end_time,
                                            const std::vector<std::string>& factors,
                                            const std::vector<std::string>& instruments) {
  return series(*this, "seq_factor_table_fut", TimeForm::kMicros, End::kExcluded, start_time,
                end_time, factors, instruments);
}

// stat_type becomes an equality placed after the two list filters.
Table StarRocks::get_seq_factor_stat(TimeArg start_time, TimeArg end_time,
                                     const std::string& stat_type,
                                     const std::vector<std::string>& factors,
                                     const std::vector<std::string>& instruments) {
  return series(*this, "seq_factor_stat_table", TimeForm::kMicros, End::kExcluded, start_time,
                end_time, factors, instruments, {"stat_type", &stat_type});
}

Table StarRocks::get_future_seq_factor_stat(TimeArg start_time, TimeArg end_time,
                                            const std::string& stat_type,
                                            const std::vector<std::string>& factors,
                                            const std::vector<std::string>& instruments) {
  return series(*this, "seq_factor_stat_table_fut", TimeForm::kMicros, End::kExcluded, start_time,
                end_time, factors, instruments, {"stat_type", &stat_type});
}

// Seconds precision. The version equality comes before the list filters; this is the only caller
// here that sets scalar_first.
Table StarRocks::get_risk_factor_data(const std::string& version, TimeArg start_time,
                                      TimeArg end_time, const std::vector<std::string>& factors,
                                      const std::vector<std::string>& instruments) {
  return series(*this, "risk_factor_table", TimeForm::kSeconds, End::kExcluded, start_time,
                end_time, factors, instruments, {"version", &version}, true);
}

// Seconds precision, end excluded, no scalar filter.
Table StarRocks::get_return_data(TimeArg start_time, TimeArg end_time,
                                 const std::vector<std::string>& factors,
                                 const std::vector<std::string>& instruments,
                                 const std::string& /*adj_method*/) {
  return series(*this, "forward_return_table", TimeForm::kSeconds, End::kExcluded, start_time,
                end_time, factors, instruments);
}

// Microsecond texts, end excluded, no scalar filter.
Table StarRocks::get_seq_y_data(TimeArg start_time, TimeArg end_time,
                                const std::vector<std::string>& factors,
                                const std::vector<std::string>& instruments) {
  return series(*this, "seq_y_table", TimeForm::kMicros, End::kExcluded, start_time, end_time,
                factors, instruments);
}

// The only series read here whose window includes its end time.
Table StarRocks::get_seq_y_stat(TimeArg start_time, TimeArg end_time, const std::string& stat_type,
                                const std::vector<std::string>& factors,
                                const std::vector<std::string>& instruments) {
  return series(*this, "seq_y_stat_table", TimeForm::kMicros, End::kIncluded, start_time, end_time,
                factors, instruments, {"stat_type", &stat_type});
}

}  // namespace vesmer
