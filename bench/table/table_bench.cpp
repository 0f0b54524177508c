// The table's hot paths against plain std:: loops doing the same work in the same run, inputs
// built before the timing on both sides. Real time (the table may use several threads); build in
// Release for figures.
//
//   build:    1M rows from Rows (type inference + Values) vs a loop reading the same Rows into
//             typed vectors; from typed vectors (zero-copy, no reference)
//   sort:     stable sort of 1M rows by an int64 key vs std::stable_sort of a copy of the same
//             rows as structs, and by a text and an int64 key
//   join:     inner join of 1M rows with 100k keys vs an unordered_map probe producing row pairs
//   group_by: sum per key over 1M rows, 10k keys, vs an unordered_map accumulation
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <unordered_map>

#include "support/comparison.hpp"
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

// The caller's vectors handed over: a fresh copy is made outside the timing for each iteration,
// so the figure is the building alone (no reference: nothing is copied).
void BM_BuildFromVectors(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::int64_t> k = data().keys;
    std::vector<double> v = data().values;
    state.ResumeTiming();
    Table t{{"key", make_column(std::move(k))}, {"value", make_column(std::move(v))}};
    benchmark::DoNotOptimize(t);
  }
}

const Rows& rows() {
  static const Rows r = [] {
    Rows out;
    out.reserve(kRows);
    for (std::int64_t i = 0; i < kRows; ++i) {
      out.push_back({{"key", data().keys[i]}, {"value", data().values[i]}});
    }
    return out;
  }();
  return r;
}

void BM_BuildFromRows(benchmark::State& state) {
  rows();
  for (auto _ : state) {
    Table t = Table::from_rows(rows());
    benchmark::DoNotOptimize(t);
  }
}

// What a hand-written reader of the same rows does, knowing the column names and types: look
// each column up in each row, keep the value or mark it null.
void BM_BuildFromRowsReference(benchmark::State& state) {
  rows();
  for (auto _ : state) {
    std::vector<std::int64_t> keys(rows().size());
    std::vector<double> values(rows().size());
    std::vector<std::uint8_t> key_valid(rows().size());
    std::vector<std::uint8_t> value_valid(rows().size());
    for (std::size_t i = 0; i < rows().size(); ++i) {
      const Row& row = rows()[i];
      const Value* k = row.find("key");
      const Value* v = row.find("value");
      const auto* key = k ? k->get_if<std::int64_t>() : nullptr;
      const auto* value = v ? v->get_if<double>() : nullptr;
      if (key) keys[i] = *key;
      if (value) values[i] = *value;
      key_valid[i] = key != nullptr;
      value_valid[i] = value != nullptr;
    }
    benchmark::DoNotOptimize(keys.data());
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(key_valid.data());
    benchmark::DoNotOptimize(value_valid.data());
  }
}

void BM_SortTable(benchmark::State& state) {
  const Table t = base_table();
  for (auto _ : state) {
    Table s = t.sort("key");
    benchmark::DoNotOptimize(s);
  }
}

// The same rows as structs, built before the timing; each iteration sorts a fresh copy, as the
// table's sort makes a new table.
void BM_SortReference(benchmark::State& state) {
  struct Rec {
    std::int64_t key;
    double value;
  };
  std::vector<Rec> base(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) base[i] = {data().keys[i], data().values[i]};
  for (auto _ : state) {
    std::vector<Rec> recs = base;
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

}  // namespace
}  // namespace vesmer

int main(int argc, char** argv) {
  using namespace vesmer;  // NOLINT(google-build-using-namespace)
  bench::Comparison bench(argc, argv, bench::Timing::real);
  const auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
  // A fixed count: the untimed 16 MB copy per iteration would otherwise run for every one of the
  // many iterations a microsecond-long body gets.
  bench.group("build_from_vectors", ms)
      .side("table", BM_BuildFromVectors,
            [](benchmark::internal::Benchmark* b) { b->Iterations(50); });
  const auto pair = [&](const char* name, bench::Comparison::Body table,
                        bench::Comparison::Body reference) {
    bench.group(name, ms)
        .side("table", table)
        .side("reference", reference)
        .compare("table", "reference");
  };
  pair("build_from_rows", BM_BuildFromRows, BM_BuildFromRowsReference);
  pair("sort", BM_SortTable, BM_SortReference);
  pair("sort_two_keys", BM_SortTwoKeysTable, BM_SortTwoKeysReference);
  pair("join", BM_JoinTable, BM_JoinReference);
  pair("group_by", BM_GroupByTable, BM_GroupByReference);
  return bench.run();
}
