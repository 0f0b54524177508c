// StarRocks: factor values under their factor ids, mapped through the cached factor catalogue.
#include "dbo/sr/internal.hpp"

namespace vesmer {

using sr_internal::Select;

Table StarRocks::get_factor_data(TimeArg start_time, TimeArg end_time,
                                 const std::vector<std::string>& factors,
                                 const std::vector<std::string>& instruments,
                                 const std::vector<std::string>& types) {
  const std::string start = sr_internal::ymd_hms(start_time);
  const std::string stop = sr_internal::ymd_hms(end_time);
  const Table& catalogue = factor_info();
  Table kept = catalogue.num_rows() > 0
                   ? catalogue.select({"factor_no", "factor_id", "factor_type"})
                   : Table::empty(Schema({{"factor_no", DataType::int64()},
                                          {"factor_id", DataType::text()},
                                          {"factor_type", DataType::text()}}));
  Select s("SELECT factor_no, instrument_id, trade_time, value FROM factor_table");
  s.window("trade_time", start, stop);
  if (!factors.empty() || !types.empty()) {
    if (!factors.empty()) {
      kept = kept.filter(kept.column("factor_id").is_in({factors.begin(), factors.end()}));
    }
    if (!types.empty()) {
      kept = kept.filter(kept.column("factor_type").is_in({types.begin(), types.end()}));
    }
    if (kept.num_rows() == 0) {
      return Table::empty(Schema({{"factor_id", DataType::text()},
                                  {"instrument_id", DataType::text()},
                                  {"trade_time", DataType::text()},
                                  {"value", DataType::float64()}}));
    }
    std::vector<Value> numbers;
    const Column& no = kept.column("factor_no");
    for (std::int64_t i = 0; i < no.size(); ++i) numbers.push_back(no.value(i));
    s.in("factor_no", numbers);
  }
  s.in("instrument_id", instruments);
  const Table values = sr_internal::run_large(*this, s);
  if (values.num_rows() == 0) return values;
  return values.join(kept.select({"factor_no", "factor_id"}), {"factor_no"})
      .select({"factor_id", "instrument_id", "trade_time", "value"});
}

}  // namespace vesmer
