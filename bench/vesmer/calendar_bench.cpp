// Calendar.after / before / between at three calendar lengths: the time per call should grow
// with the logarithm of the length. There is no outside reference: each operation's time at
// 30,000 days is compared with its own time at 7,500 days (about 1.15 for logarithmic growth,
// 4 for linear). CPU time.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>

#include "support/comparison.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::cpu);
  const auto lengths = [](benchmark::internal::Benchmark* b) {
    b->Arg(7500)->Arg(15000)->Arg(30000);
  };
  bench.group("after", lengths).side("calendar", BM_Calendar<0>);
  bench.group("before", lengths).side("calendar", BM_Calendar<1>);
  bench.group("between", lengths).side("calendar", BM_Calendar<2>);
  for (const char* op : {"after", "before", "between"}) {
    const std::string side = std::string(op) + "/calendar/";
    bench.compare(side + "30000", side + "7500", "<= 1.16, log(30000) / log(7500); linear: 4");
  }
  return bench.run();
}
