// Parquet read and write against DuckDB on the same files, single-threaded; run a Release build
// by hand. Each benchmark reports `duckdb_ms` (DuckDB's mean, timed inside node by
// duckdb_bench.mjs) and `ratio` (our mean / DuckDB's). Goals: long table read <= 1.0, write
// <= 1.5; wide table read <= 0.2; peak memory of a read <= 1.5x the decoded table.
//
// Cases:
//   Long: 1,000,000 rows (int64 id, text instrument id of ~5,000 values, date-time, eight float64
//         columns with some nulls), uncompressed, SNAPPY and ZSTD.
//   Wide: 5,000 rows x (instrument id, 2,000 float64 factors, trade time), SNAPPY; all columns
//         and a subset of 50 factors.
//   PeakMemory: peak resident growth of reading the long SNAPPY file / the decoded table's bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

using Clock = std::chrono::steady_clock;

std::string tmp_path(const std::string& name) { return "/tmp/vesmer_parquet_bench_" + name; }

const char* codec_name(Compression c) {
  return c == Compression::kNone ? "uncompressed" : c == Compression::kSnappy ? "snappy" : "zstd";
}

Table long_table() {
  constexpr std::size_t kRows = 1'000'000;
  std::mt19937_64 rng(42);
  std::vector<std::int64_t> ids(kRows), times(kRows);
  std::vector<std::string> instruments(kRows);
  std::vector<std::string> pool;
  for (int i = 0; i < 5000; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06d.%s", 600000 + i, i % 2 ? "SH" : "SZ");
    pool.emplace_back(buf);
  }
  for (std::size_t i = 0; i < kRows; ++i) {
    ids[i] = static_cast<std::int64_t>(i);
    instruments[i] = pool[i % pool.size()];
    times[i] = 1'700'000'000'000'000 + static_cast<std::int64_t>(i / 5000) * 60'000'000;
  }
  Table t({{"id", make_column(std::move(ids))},
           {"instrument_id", make_column(DataType::text(), instruments)},
           {"trade_time", make_column(DataType::datetime(), std::move(times))}});
  std::normal_distribution<double> normal;
  for (int c = 0; c < 8; ++c) {
    std::vector<double> v(kRows);
    std::vector<std::uint8_t> valid(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      v[i] = normal(rng);
      valid[i] = rng() % 50 != 0;
    }
    t = t.with_column("f" + std::to_string(c), make_column(std::move(v), std::move(valid)));
  }
  return t;
}

Table wide_table() {
  constexpr std::size_t kRows = 5000;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  std::vector<std::string> names{"instrument_id"};
  std::vector<Column> columns;
  std::vector<std::string> instruments(kRows);
  for (std::size_t i = 0; i < kRows; ++i) instruments[i] = std::to_string(600000 + i) + ".SH";
  columns.push_back(make_column(DataType::text(), instruments));
  for (int f = 0; f < 2000; ++f) {
    std::vector<double> v(kRows);
    for (double& x : v) x = normal(rng);
    names.push_back("factor_" + std::to_string(f));
    columns.push_back(make_column(std::move(v)));
  }
  names.push_back("trade_time");
  columns.push_back(
      make_column(DataType::datetime(), std::vector<std::int64_t>(kRows, 1'700'000'000'000'000)));
  return Table(std::move(names), std::move(columns));
}

const Table& cached_long() {
  static const Table t = long_table();
  return t;
}

const Table& cached_wide() {
  static const Table t = wide_table();
  return t;
}

// The long table written with `c`, once per run.
const std::string& long_file(Compression c) {
  static std::map<Compression, std::string> files;
  auto [it, added] = files.try_emplace(c, tmp_path(std::string("long_") + codec_name(c)));
  if (added) write_file(cached_long(), it->second, {.compression = c});
  return it->second;
}

const std::string& wide_file() {
  static const std::string path = [] {
    std::string p = tmp_path("wide_snappy");
    write_file(cached_wide(), p, {.compression = Compression::kSnappy});
    return p;
  }();
  return path;
}

// DuckDB's mean milliseconds for `args`, measured once per run; NaN when node is missing.
double duckdb_ms(const std::string& args) {
  static std::map<std::string, double> cache;
  if (auto it = cache.find(args); it != cache.end()) return it->second;
  const char* tools_env = std::getenv("VESMER_TOOLS_DIR");
  const std::string tools = tools_env ? tools_env : std::string(VESMER_SOURCE_DIR) + "/.tools";
  const std::string cmd = "VESMER_TOOLS_DIR='" + tools +
                          "' node '" VESMER_SOURCE_DIR "/bench/table/parquet/duckdb_bench.mjs' " +
                          args;
  double ms = std::nan("");
  if (FILE* pipe = popen(cmd.c_str(), "r")) {
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    if (pclose(pipe) == 0 && !out.empty()) ms = nlohmann::json::parse(out)["ms"].get<double>();
  }
  cache[args] = ms;
  return ms;
}

void report(benchmark::State& state, double ours_total_ms, double reference_ms) {
  const double ours = ours_total_ms / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours;
  state.counters["duckdb_ms"] = reference_ms;
  state.counters["ratio"] = ours / reference_ms;
}

template <class F>
double timed_ms(benchmark::State& state, F&& body) {
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    body();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    total += elapsed * 1e3;
  }
  return total;
}

void BM_LongRead(benchmark::State& state) {
  const auto c = static_cast<Compression>(state.range(0));
  const std::string& file = long_file(c);
  const double ref = duckdb_ms("read '" + file + "' 5");
  const double ours = timed_ms(state, [&] { benchmark::DoNotOptimize(read_file(file)); });
  report(state, ours, ref);
  state.SetLabel(codec_name(c));
}

void BM_LongWrite(benchmark::State& state) {
  const auto c = static_cast<Compression>(state.range(0));
  const std::string target = tmp_path(std::string("long_out_") + codec_name(c));
  const double ref =
      duckdb_ms("write '" + long_file(c) + "' '" + target + ".duckdb' " + codec_name(c) + " 5");
  const Table& t = cached_long();
  const double ours = timed_ms(state, [&] { write_file(t, target, {.compression = c}); });
  report(state, ours, ref);
  state.SetLabel(codec_name(c));
}

void BM_WideRead(benchmark::State& state) {
  const double ref = duckdb_ms("read '" + wide_file() + "' 5");
  const double ours = timed_ms(state, [&] { benchmark::DoNotOptimize(read_file(wide_file())); });
  report(state, ours, ref);
}

void BM_WideReadSubset(benchmark::State& state) {
  std::vector<std::string> columns{"instrument_id"};
  std::string list = "instrument_id";
  for (int f = 0; f < 2000 && columns.size() <= 50; f += 40) {
    columns.push_back("factor_" + std::to_string(f));
    list += ",factor_" + std::to_string(f);
  }
  const double ref = duckdb_ms("read '" + wide_file() + "' 5 " + list);
  const ReadOptions options{.columns = columns};
  const double ours =
      timed_ms(state, [&] { benchmark::DoNotOptimize(read_file(wide_file(), options)); });
  report(state, ours, ref);
}

std::int64_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
  }
  return -1;
}

std::int64_t decoded_bytes(const Table& t) {
  std::int64_t n = 0;
  for (const Column& c : t.columns()) {
    for (const auto* b : {&c.values_buffer(), &c.offsets_buffer(), &c.validity_buffer()}) {
      if (*b) n += static_cast<std::int64_t>((*b)->size());
    }
  }
  return n;
}

// Peak resident growth of one read, measured in a child so earlier allocations do not count.
void BM_PeakMemory(benchmark::State& state) {
  const std::string& file = long_file(Compression::kSnappy);
  double ratio = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) state.SkipWithError("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
      malloc_trim(0);
      std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM) to now
      const std::int64_t before = status_kb("VmRSS:");
      const Table t = read_file(file);
      const double r = static_cast<double>(status_kb("VmHWM:") - before) * 1024.0 /
                       static_cast<double>(decoded_bytes(t));
      (void)!write(fds[1], &r, sizeof r);
      _exit(0);
    }
    (void)!read(fds[0], &ratio, sizeof ratio);
    close(fds[0]);
    close(fds[1]);
    waitpid(pid, nullptr, 0);
  }
  state.counters["peak_over_decoded"] = ratio;
}

BENCHMARK(BM_LongRead)
    ->Arg(static_cast<int>(Compression::kNone))
    ->Arg(static_cast<int>(Compression::kSnappy))
    ->Arg(static_cast<int>(Compression::kZstd))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongWrite)
    ->Arg(static_cast<int>(Compression::kNone))
    ->Arg(static_cast<int>(Compression::kSnappy))
    ->Arg(static_cast<int>(Compression::kZstd))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideRead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideReadSubset)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesmer::parquet

BENCHMARK_MAIN();
