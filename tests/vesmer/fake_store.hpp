// A StarRocks connector that runs no statement: the facade tests script the tables its data
// operations return and read back the arguments each call received, written as text.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vesmer/vesmer.hpp"

namespace vesmer::testing {

// "date 2024-03-29", "2024-01-05 09:30:00" or "2024-01-05 09:30:00 Asia/Shanghai".
inline std::string arg_text(const TimeArg& t) {
  if (t.is_date()) return "date " + format_date(t.day());
  std::string s =
      format_local(t.local(), t.local() != date::floor<std::chrono::seconds>(t.local()));
  if (!t.zone().empty()) s += " " + t.zone();
  return s;
}

inline std::string list_text(const std::vector<std::string>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
  return s + "]";
}

struct StoreCall {
  std::string op;
  std::vector<std::string> args;
};

class FakeStore : public StarRocks {
 public:
  FakeStore() : StarRocks(StarRocksSetting("127.0.0.1", 1, 1, "u", "p")) {}

  std::vector<StoreCall> calls;
  std::map<std::string, Table> tables;  // by operation; absent: an empty table
  std::vector<Date> trading_days;
  std::function<void()> trading_days_failure;  // runs (and may throw) before each load
  std::function<void()> close_failure;         // runs (and may throw) after each close
  int closes = 0;

  Table answer(std::string op, std::vector<std::string> args) {
    calls.push_back({op, std::move(args)});
    const auto it = tables.find(op);
    return it == tables.end() ? Table() : it->second;
  }

  Table get_factor_data(TimeArg s, TimeArg e, const std::vector<std::string>& f,
                        const std::vector<std::string>& i,
                        const std::vector<std::string>& t) override {
    return answer("get_factor_data",
                  {arg_text(s), arg_text(e), list_text(f), list_text(i), list_text(t)});
  }
  Table get_return_data(TimeArg s, TimeArg e, const std::vector<std::string>& f,
                        const std::vector<std::string>& i, const std::string& adj) override {
    return answer("get_return_data", {arg_text(s), arg_text(e), list_text(f), list_text(i), adj});
  }
  Table get_risk_factor_data(const std::string& v, TimeArg s, TimeArg e,
                             const std::vector<std::string>& f,
                             const std::vector<std::string>& i) override {
    return answer("get_risk_factor_data",
                  {v, arg_text(s), arg_text(e), list_text(f), list_text(i)});
  }
  Table get_indicator_data(TimeArg s, TimeArg e, const IndicatorDataOptions& o) override {
    return answer(
        "get_indicator_data",
        {arg_text(s), arg_text(e), list_text(o.indicators), list_text(o.instruments),
         list_text(o.types), o.use_last ? "use_last" : "all", o.realtime ? "realtime" : "settled"});
  }
  Table get_md_snapshot(TimeArg s, TimeArg e, const std::vector<std::string>& i,
                        const std::vector<std::string>& m) override {
    return answer("get_md_snapshot", {arg_text(s), arg_text(e), list_text(i), list_text(m)});
  }
  Table get_resample_lob(const std::string& r, TimeArg s, TimeArg e,
                         const std::vector<std::string>& i) override {
    return answer("get_resample_lob", {r, arg_text(s), arg_text(e), list_text(i)});
  }
  Table get_seq_y_data(TimeArg s, TimeArg e, const std::vector<std::string>& f,
                       const std::vector<std::string>& i) override {
    return answer("get_seq_y_data", {arg_text(s), arg_text(e), list_text(f), list_text(i)});
  }
  Table get_seq_factor_stat(TimeArg s, TimeArg e, const std::string& st,
                            const std::vector<std::string>& f,
                            const std::vector<std::string>& i) override {
    return answer("get_seq_factor_stat",
                  {arg_text(s), arg_text(e), st, list_text(f), list_text(i)});
  }
  Table get_etf_component(TimeArg s, TimeArg e, const std::vector<std::string>& a,
                          const std::vector<std::string>& b) override {
    return answer("get_etf_component", {arg_text(s), arg_text(e), list_text(a), list_text(b)});
  }
  Table get_index_weight(TimeArg s, TimeArg e, const std::vector<std::string>& a,
                         const std::vector<std::string>& b) override {
    answer("get_index_weight", {arg_text(s), arg_text(e), list_text(a), list_text(b)});
    throw std::runtime_error("warehouse said no");
  }
  void close() override {
    StarRocks::close();
    ++closes;
    if (close_failure) close_failure();
  }
  std::vector<Date> get_trading_days(TimeArg s, TimeArg e, const std::string& market) override {
    calls.push_back({"get_trading_days", {arg_text(s), arg_text(e), market}});
    if (trading_days_failure) trading_days_failure();
    std::vector<Date> out;
    for (const Date d : trading_days) {
      if (d >= s.day() && (d < e.day() || (s.day() == e.day() && d == s.day()))) out.push_back(d);
    }
    return out;
  }
};

// A facade whose StarRocks connector is `store` (owned by the facade; the pointer stays valid
// for the facade's life).
inline std::unique_ptr<Vesmer> facade_with(FakeStore*& store,
                                           std::shared_ptr<Setting> setting = nullptr) {
  if (!setting) setting = std::make_shared<Setting>();
  setting->starrocks = std::make_shared<StarRocksSetting>("127.0.0.1", 1, 1, "u", "p");
  VesmerOptions options;
  options.make_starrocks = [&store](const StarRocksSetting&) {
    auto fake = std::make_unique<FakeStore>();
    store = fake.get();
    return std::unique_ptr<StarRocks>(std::move(fake));
  };
  return std::make_unique<Vesmer>(setting, nullptr, options);
}

}  // namespace vesmer::testing
