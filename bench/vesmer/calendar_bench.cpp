// Calendar.after / before / between at three calendar lengths: the time per call should grow
// with the logarithm of the length (prints ns per call at 7,500, 15,000 and 30,000 days).
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include "vesmer/vesmer/calendar.hpp"

namespace {

using vesmer::Calendar;
using vesmer::Date;

// `n` weekdays from 1990-01-01 on.
const Calendar& calendar_of(std::int64_t n) {
  static std::map<std::int64_t, Calendar> made;
  auto it = made.find(n);
  if (it == made.end()) {
    std::vector<Date> days;
    for (Date d = vesmer::make_date(1990, 1, 1); static_cast<std::int64_t>(days.size()) < n;
         d += date::days(1)) {
      const date::weekday wd(d);
      if (wd != date::Saturday && wd != date::Sunday) days.push_back(d);
    }
    it = made.emplace(n, Calendar(days)).first;
  }
  return it->second;
}

// Query dates spread over the calendar, half of them weekend days.
std::vector<Date> probes(const Calendar& cal) {
  std::vector<Date> out;
  std::mt19937 rng(11);
  const auto& days = cal.trade_dates();
  std::uniform_int_distribution<std::size_t> pick(100, days.size() - 100);
  for (int i = 0; i < 1024; ++i) out.push_back(days[pick(rng)] + date::days(i % 2 ? 0 : 5));
  return out;
}

template <int Op>
void BM_Calendar(benchmark::State& state) {
  const Calendar& cal = calendar_of(state.range(0));
  const auto dates = probes(cal);
  std::size_t i = 0;
  for (auto _ : state) {
    const Date d = dates[i++ % dates.size()];
    if constexpr (Op == 0) benchmark::DoNotOptimize(cal.after(d, 5));
    if constexpr (Op == 1) benchmark::DoNotOptimize(cal.before(d, 5));
    if constexpr (Op == 2) benchmark::DoNotOptimize(cal.between(d, d + date::days(14)));
  }
}

BENCHMARK(BM_Calendar<0>)->Name("after")->Arg(7500)->Arg(15000)->Arg(30000);
BENCHMARK(BM_Calendar<1>)->Name("before")->Arg(7500)->Arg(15000)->Arg(30000);
BENCHMARK(BM_Calendar<2>)->Name("between")->Arg(7500)->Arg(15000)->Arg(30000);

}  // namespace

BENCHMARK_MAIN();
