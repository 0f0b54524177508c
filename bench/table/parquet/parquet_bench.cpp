// Parquet read and write against DuckDB on the same files; run a Release build by hand.
// DuckDB runs in one node process for the whole run (duckdb_bench.mjs), and every repetition
// times both sides: ours with the default threads (one per core) and with one thread, DuckDB
// with one thread and with all cores. Each benchmark runs 3 repetitions of one iteration; read
// the medians.
//
// Counters (milliseconds; ratios are ours / DuckDB's):
//   ours_ms, ours_1t_ms              our read or write, default threads / one thread
//   duckdb_table_ms, duckdb_table_1t_ms   DuckDB reading the file into a table (CREATE TABLE AS)
//   duckdb_scan_ms, duckdb_scan_1t_ms     DuckDB aggregating every column of the file, no table
//   duckdb_copy_ms, duckdb_copy_1t_ms     DuckDB writing the same table (COPY)
//   ratio_table, ratio_scan, ratio_copy   ours_ms over the all-core DuckDB figure
//   ratio_1t_table, ratio_1t_copy         ours_1t_ms over the one-thread DuckDB figure
// Goals: ratio_table <= 0.8 (our files and DuckDB's), ratio_scan <= 1.0, ratio_copy <= 1.0;
// peak memory of a read <= 1.5x the decoded table.
//
// Cases:
//   Read: the long table (VESMER_BENCH_ROWS rows, default 1,000,000: int64 id, text instrument
//         id of ~5,000 values, date-time, eight float64 columns with some nulls) written by us
//         uncompressed, SNAPPY and ZSTD in row groups of 1,000,000 rows, by us in row groups of
//         122,880 rows (DuckDB's size), and by DuckDB (SNAPPY).
//   Write: the long table, uncompressed, SNAPPY and ZSTD.
//   Wide: 5,000 rows x (instrument id, 2,000 float64 factors, trade time), SNAPPY; all columns
//         and a subset of 50 factors.
//   PeakMemory: peak resident growth of reading a file / the decoded table's bytes.
// Files live in a private temporary directory, removed when the run ends.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/env.hpp"
#include "support/tools_dir.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

using Clock = std::chrono::steady_clock;

// The run's own directory under $TMPDIR, removed with everything in it at exit.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vesmer_parquet_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

const TempDir& temp_dir() {
  static const TempDir dir;
  return dir;
}

std::string tmp_path(const std::string& name) { return temp_dir().file(name + ".parquet"); }

// duckdb_bench.mjs, started once and fed one request per line. Answers NaN when node or DuckDB
// is missing or a request fails (the message goes to stderr).
class DuckDb {
 public:
  DuckDb() {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    const std::string tools = testing::tools_dir();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      setenv("VESMER_TOOLS_DIR", tools.c_str(), 1);
      execlp("node", "node", VESMER_SOURCE_DIR "/bench/table/parquet/duckdb_bench.mjs",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }
  ~DuckDb() {
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  DuckDb(const DuckDb&) = delete;
  DuckDb& operator=(const DuckDb&) = delete;

  double run(const nlohmann::json& request) {
    if (in_ == nullptr || out_ == nullptr) return std::nan("");
    const std::string line = request.dump() + "\n";
    if (std::fputs(line.c_str(), in_) < 0 || std::fflush(in_) != 0) return std::nan("");
    char* answer = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = getline(&answer, &capacity, out_);
    const std::unique_ptr<char, decltype(&std::free)> owner(answer, &std::free);
    if (n <= 0) return std::nan("");
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    if (json.is_discarded() || !json.contains("ms")) {
      std::fprintf(stderr, "duckdb_bench.mjs: %s", answer);
      return std::nan("");
    }
    return json["ms"].get<double>();
  }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

DuckDb& duckdb() {
  static DuckDb d;
  return d;
}

int all_cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

const char* codec_name(Compression c) {
  return c == Compression::kNone ? "uncompressed" : c == Compression::kSnappy ? "snappy" : "zstd";
}

Table long_table() {
  const auto rows = static_cast<std::size_t>(bench::read_rows());
  std::mt19937_64 rng(42);
  std::vector<std::int64_t> ids(rows), times(rows);
  std::vector<std::string> instruments(rows);
  std::vector<std::string> pool;
  for (int i = 0; i < 5000; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06d.%s", 600000 + i, i % 2 ? "SH" : "SZ");
    pool.emplace_back(buf);
  }
  for (std::size_t i = 0; i < rows; ++i) {
    ids[i] = static_cast<std::int64_t>(i);
    instruments[i] = pool[i % pool.size()];
    times[i] = 1'700'000'000'000'000 + static_cast<std::int64_t>(i / 5000) * 60'000'000;
  }
  Table t({{"id", make_column(std::move(ids))},
           {"instrument_id", make_column(DataType::text(), instruments)},
           {"trade_time", make_column(DataType::datetime(), std::move(times))}});
  std::normal_distribution<double> normal;
  for (int c = 0; c < 8; ++c) {
    std::vector<double> v(rows);
    std::vector<std::uint8_t> valid(rows);
    for (std::size_t i = 0; i < rows; ++i) {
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

// Who wrote a file of the long table, and in row groups of how many rows.
enum class Layout { kOurs1M, kOurs122880, kDuckDb };

const char* layout_name(Layout l) {
  return l == Layout::kOurs1M       ? "ours, groups of 1,000,000 rows"
         : l == Layout::kOurs122880 ? "ours, groups of 122,880 rows"
                                    : "DuckDB's";
}

// The long table written with `c` in `layout`, once per run.
const std::string& long_file(Compression c, Layout layout = Layout::kOurs1M) {
  static std::map<std::pair<Compression, Layout>, std::string> files;
  auto [it, added] = files.try_emplace({c, layout});
  if (added) {
    const std::string name =
        std::string("long_") + codec_name(c) + "_" + std::to_string(static_cast<int>(layout));
    it->second = tmp_path(name);
    if (layout == Layout::kDuckDb) {
      const std::string& ours = long_file(Compression::kSnappy);
      duckdb().run({{"op", "convert"}, {"file", ours}, {"target", it->second}});
    } else {
      write_file(
          cached_long(), it->second,
          {.compression = c, .row_group_size = layout == Layout::kOurs1M ? 1'000'000 : 122'880});
    }
  }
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

template <class F>
double ms_of(F&& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Per repetition: our time drives the benchmark's (manual) time; the counters hold both sides.
struct Figures {
  double ours = 0;
  double ours_1t = 0;
  std::map<std::string, double> duckdb;  // counter name without "duckdb_" / "_ms"
};

void report(benchmark::State& state, const Figures& f, const char* reference) {
  state.SetIterationTime(f.ours / 1e3);
  state.counters["ours_ms"] = f.ours;
  state.counters["ours_1t_ms"] = f.ours_1t;
  for (const auto& [name, ms] : f.duckdb) state.counters["duckdb_" + name + "_ms"] = ms;
  for (const char* kind : {"table", "scan", "copy"}) {
    const auto all = f.duckdb.find(kind);
    if (all != f.duckdb.end()) state.counters[std::string("ratio_") + kind] = f.ours / all->second;
  }
  const auto one = f.duckdb.find(std::string(reference) + "_1t");
  if (one != f.duckdb.end()) {
    state.counters[std::string("ratio_1t_") + reference] = f.ours_1t / one->second;
  }
}

// Our read with default threads and with one, DuckDB's into a table and its scan on one thread
// and on all cores.
void read_both(benchmark::State& state, const std::string& file, const ReadOptions& options,
               bool with_scan) {
  nlohmann::json columns;
  if (options.columns) columns = *options.columns;
  for (auto _ : state) {
    Figures f;
    f.ours = ms_of([&] { benchmark::DoNotOptimize(read_file(file, options)); });
    ReadOptions one = options;
    one.threads = 1;
    f.ours_1t = ms_of([&] { benchmark::DoNotOptimize(read_file(file, one)); });
    for (const int threads : {1, all_cores()}) {
      const std::string suffix = threads == 1 ? "_1t" : "";
      nlohmann::json table = {{"op", "table"}, {"file", file}, {"threads", threads}};
      if (!columns.is_null()) table["columns"] = columns;
      f.duckdb["table" + suffix] = duckdb().run(table);
      if (with_scan) {
        f.duckdb["scan" + suffix] =
            duckdb().run({{"op", "scan"}, {"file", file}, {"threads", threads}});
      }
    }
    report(state, f, "table");
  }
}

void BM_Read(benchmark::State& state) {
  const auto c = static_cast<Compression>(state.range(0));
  const auto layout = static_cast<Layout>(state.range(1));
  read_both(state, long_file(c, layout), {}, true);
  state.SetLabel(std::string(codec_name(c)) + ", " + layout_name(layout));
}

void BM_Write(benchmark::State& state) {
  const auto c = static_cast<Compression>(state.range(0));
  const std::string target = tmp_path(std::string("long_out_") + codec_name(c));
  const std::string duck_target = tmp_path(std::string("long_out_duckdb_") + codec_name(c));
  duckdb().run({{"op", "load"}, {"file", long_file(c)}});
  const Table& t = cached_long();
  for (auto _ : state) {
    Figures f;
    f.ours = ms_of([&] { write_file(t, target, {.compression = c}); });
    f.ours_1t = ms_of([&] { write_file(t, target, {.compression = c, .threads = 1}); });
    for (const int threads : {1, all_cores()}) {
      f.duckdb[threads == 1 ? "copy_1t" : "copy"] = duckdb().run({{"op", "copy"},
                                                                  {"target", duck_target},
                                                                  {"codec", codec_name(c)},
                                                                  {"threads", threads}});
    }
    report(state, f, "copy");
  }
  state.SetLabel(codec_name(c));
}

void BM_WideRead(benchmark::State& state) { read_both(state, wide_file(), {}, false); }

void BM_WideReadSubset(benchmark::State& state) {
  std::vector<std::string> columns{"instrument_id"};
  for (int f = 0; f < 2000 && columns.size() <= 50; f += 40) {
    columns.push_back("factor_" + std::to_string(f));
  }
  read_both(state, wide_file(), {.columns = columns}, false);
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

// Peak resident growth of one read with the default threads, measured in a child so earlier
// allocations do not count.
void BM_PeakMemory(benchmark::State& state) {
  const auto layout = static_cast<Layout>(state.range(0));
  const std::string& file = long_file(Compression::kSnappy, layout);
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
  state.SetLabel(layout_name(layout));
}

constexpr int kNone = static_cast<int>(Compression::kNone);
constexpr int kSnappy = static_cast<int>(Compression::kSnappy);
constexpr int kZstd = static_cast<int>(Compression::kZstd);

BENCHMARK(BM_Read)
    ->Args({kNone, static_cast<int>(Layout::kOurs1M)})
    ->Args({kSnappy, static_cast<int>(Layout::kOurs1M)})
    ->Args({kZstd, static_cast<int>(Layout::kOurs1M)})
    ->Args({kSnappy, static_cast<int>(Layout::kOurs122880)})
    ->Args({kSnappy, static_cast<int>(Layout::kDuckDb)})
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)
    ->Arg(kNone)
    ->Arg(kSnappy)
    ->Arg(kZstd)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideRead)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideReadSubset)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)
    ->Arg(static_cast<int>(Layout::kOurs1M))
    ->Arg(static_cast<int>(Layout::kOurs122880))
    ->Arg(static_cast<int>(Layout::kDuckDb))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesmer::parquet

BENCHMARK_MAIN();
