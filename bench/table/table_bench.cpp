// The table's hot paths against plain std:: loops doing the same work in the same run. Each pair
// is reported as table/reference after the run; build in Release for figures.
//
//   build:    1M rows from typed vectors (zero-copy) vs from Rows (type inference + Values)
//   sort:     stable sort of 1M rows by an int64 key vs std::stable_sort of a vector of structs,
//             and by a text and an int64 key
//   join:     inner join of 1M rows with 100k keys vs an unordered_map probe producing row pairs
//   group_by: sum per key over 1M rows, 10k keys, vs an unordered_map accumulation
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <unordered_map>

#include "support/pair_ratios.hpp"
#include "vesmer/table/table.hpp"

namespace vesmer {
namespace {

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kRightKeys = 100'000;
constexpr std::int64_t kGroups = 10'000;

struct Data {
  std::vector<std::int64_t> keys;
  std::vector<double> values;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    std::mt19937_64 rng(42);
    out.keys.resize(kRows);
    out.values.resize(kRows);
    for (std::int64_t i = 0; i < kRows; ++i) {
      out.keys[i] = static_cast<std::int64_t>(rng() % (kRows / 4));
      out.values[i] = static_cast<double>(rng() % 100000) / 7.0;
    }
    return out;
  }();
  return d;
}

Table base_table() {
  return Table{{"key", make_column(data().keys)}, {"value", make_column(data().values)}};
}

void BM_BuildFromVectors(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::int64_t> k = data().keys;  // the caller's vectors, handed over
    std::vector<double> v = data().values;
    Table t{{"key", make_column(std::move(k))}, {"value", make_column(std::move(v))}};
    benchmark::DoNotOptimize(t);
  }
}

void BM_BuildFromRows(benchmark::State& state) {
  Rows rows;
  rows.reserve(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    rows.push_back({{"key", data().keys[i]}, {"value", data().values[i]}});
  }
  for (auto _ : state) {
    Table t = Table::from_rows(rows);
    benchmark::DoNotOptimize(t);
  }
}

void BM_SortTable(benchmark::State& state) {
  const Table t = base_table();
  for (auto _ : state) {
    Table s = t.sort("key");
    benchmark::DoNotOptimize(s);
  }
}

void BM_SortReference(benchmark::State& state) {
  struct Rec {
    std::int64_t key;
    double value;
  };
  for (auto _ : state) {
    std::vector<Rec> recs(kRows);
    for (std::int64_t i = 0; i < kRows; ++i) recs[i] = {data().keys[i], data().values[i]};
    std::stable_sort(recs.begin(), recs.end(),
                     [](const Rec& a, const Rec& b) { return a.key < b.key; });
    benchmark::DoNotOptimize(recs);
  }
}

// One of 5000 instrument names for row i.
std::string instrument(std::int64_t i) {
  std::string name(1, 'I');
  name.append(std::to_string(data().keys[i] % 5000));
  return name;
}

// Two keys, text then int64, as bars are sorted by instrument and time.
void BM_SortTwoKeysTable(benchmark::State& state) {
  std::vector<std::string> inst(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) inst[i] = instrument(i);
  const Table t{{"inst", make_column(std::move(inst))},
                {"key", make_column(data().keys)},
                {"value", make_column(data().values)}};
  for (auto _ : state) {
    Table s = t.sort({{"inst"}, {"key"}});
    benchmark::DoNotOptimize(s);
  }
}

void BM_SortTwoKeysReference(benchmark::State& state) {
  struct Rec {
    std::string inst;
    std::int64_t key;
    double value;
  };
  std::vector<Rec> base(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    base[i] = {instrument(i), data().keys[i], data().values[i]};
  }
  for (auto _ : state) {
    std::vector<Rec> recs = base;
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
      if (a.inst != b.inst) return a.inst < b.inst;
      return a.key < b.key;
    });
    benchmark::DoNotOptimize(recs);
  }
}

Table right_table() {
  std::vector<std::int64_t> k(kRightKeys);
  std::vector<double> w(kRightKeys);
  for (std::int64_t i = 0; i < kRightKeys; ++i) {
    k[i] = i * 2;
    w[i] = static_cast<double>(i);
  }
  return Table{{"key", make_column(std::move(k))}, {"w", make_column(std::move(w))}};
}

void BM_JoinTable(benchmark::State& state) {
  const Table left = base_table();
  const Table right = right_table();
  for (auto _ : state) {
    Table j = left.join(right, {"key"});
    benchmark::DoNotOptimize(j);
  }
}

void BM_JoinReference(benchmark::State& state) {
  const Table right = right_table();
  const auto rk = right.column("key").values<std::int64_t>();
  const auto rw = right.column("w").values<double>();
  for (auto _ : state) {
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> index;
    for (std::size_t r = 0; r < rk.size(); ++r)
      index[rk[r]].push_back(static_cast<std::int64_t>(r));
    std::vector<std::int64_t> out_key;
    std::vector<double> out_value;
    std::vector<double> out_w;
    for (std::int64_t l = 0; l < kRows; ++l) {
      auto it = index.find(data().keys[l]);
      if (it == index.end()) continue;
      for (auto r : it->second) {
        out_key.push_back(data().keys[l]);
        out_value.push_back(data().values[l]);
        out_w.push_back(rw[r]);
      }
    }
    benchmark::DoNotOptimize(out_w);
  }
}

Table grouped_table() {
  std::vector<std::int64_t> k(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) k[i] = data().keys[i] % kGroups;
  return Table{{"key", make_column(std::move(k))}, {"value", make_column(data().values)}};
}

void BM_GroupByTable(benchmark::State& state) {
  const Table t = grouped_table();
  for (auto _ : state) {
    Table g = t.group_by({"key"}, {agg::sum("value")});
    benchmark::DoNotOptimize(g);
  }
}

void BM_GroupByReference(benchmark::State& state) {
  const Table t = grouped_table();
  const auto k = t.column("key").values<std::int64_t>();
  const auto v = t.column("value").values<double>();
  for (auto _ : state) {
    std::unordered_map<std::int64_t, std::size_t> slot;
    std::vector<std::int64_t> keys;
    std::vector<double> sums;
    for (std::size_t i = 0; i < k.size(); ++i) {
      auto [it, added] = slot.emplace(k[i], keys.size());
      if (added) {
        keys.push_back(k[i]);
        sums.push_back(0.0);
      }
      sums[it->second] += v[i];
    }
    benchmark::DoNotOptimize(sums);
  }
}

BENCHMARK(BM_BuildFromVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFromRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTwoKeysTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTwoKeysReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupByTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupByReference)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesmer

int main(int argc, char** argv) {
  return vesmer::bench::run_with_pair_ratios(argc, argv, vesmer::bench::Timing::real,
                                             {{"BM_BuildFromRows", "BM_BuildFromVectors"},
                                              {"BM_SortTable", "BM_SortReference"},
                                              {"BM_SortTwoKeysTable", "BM_SortTwoKeysReference"},
                                              {"BM_JoinTable", "BM_JoinReference"},
                                              {"BM_GroupByTable", "BM_GroupByReference"}});
}
