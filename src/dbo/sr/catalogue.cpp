// StarRocks: the type and information tables of the catalogue, and the cached factor catalogue.
#include "dbo/sr/internal.hpp"

namespace vesmer {

using sr_internal::run_guarded;
using sr_internal::Select;

namespace {

Table info_by_resample(StarRocks& sr, const char* table, const std::string& resample_type,
                       const std::vector<std::string>& factors) {
  Select s(std::string("SELECT * FROM ") + table);
  s.in("factor_id", factors).eq("resample_type", resample_type);
  return run_guarded(sr, s);
}

}  // namespace

Table StarRocks::get_indicator_type() {
  return run_guarded(
      *this, Select("SELECT indicator_type, indicator_type_desc, update_time FROM indicator_type"));
}

Table StarRocks::get_factor_type() {
  return run_guarded(*this,
                     Select("SELECT factor_type, factor_type_desc, update_time FROM factor_type"));
}

Table StarRocks::get_factor_info(const std::vector<std::string>& factors,
                                 const std::vector<std::string>& types) {
  Select s("SELECT * FROM factor_info");
  s.in("factor_id", factors).in("factor_type", types);
  return run_guarded(*this, s);
}

Table StarRocks::get_indicator_info(const std::vector<std::string>& indicators,
                                    const std::vector<std::string>& types) {
  Select s("SELECT * FROM indicator_info");
  s.in("indicator_id", indicators).in("indicator_type", types);
  return run_guarded(*this, s);
}

Table StarRocks::get_seq_factor_info(const std::string& resample_type,
                                     const std::vector<std::string>& factors) {
  return info_by_resample(*this, "seq_factor_info", resample_type, factors);
}

Table StarRocks::get_future_seq_factor_info(const std::string& resample_type,
                                            const std::vector<std::string>& factors) {
  return info_by_resample(*this, "seq_factor_info_fut", resample_type, factors);
}

Table StarRocks::get_seq_y_info(const std::string& resample_type,
                                const std::vector<std::string>& factors) {
  return info_by_resample(*this, "seq_y_info", resample_type, factors);
}

}  // namespace vesmer
