// The data cache against its references, in one run; build in Release and run by hand. Each
// benchmark reports `ours_ms`, the reference's `ref_ms` and `ratio` (ours / reference).
//
//   WarmRead: a cache of VESMER_BENCH_TIMES (default 250) bar files of 5,000 instruments x 100
//     float32 factors; one iteration reads 20 factors for 500 instruments at every bar time with
//     read_factor_from_cache (cache-only, so nothing is fetched). Reference: DuckDB, one thread,
//     reading the same columns of the same files with the same instruments kept. Goal <= 0.5.
//   GapFill: one 5,000 x 100 file gets 10 missing factors: fetched from an in-memory source,
//     joined and written back with its meta record, both durably (fsync of file and directory).
//     References, run in turn with ours in each iteration: our writer writing the joined
//     5,000 x 110 table once (`ref_ms`, `ratio`, goal <= 1.5), and the same write made durable
//     with the cache's fsyncs plus the record (`ref_durable_ms`, `ratio_durable`).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tools_dir.hpp"
#include "vesmer/datacache.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

constexpr int kInstruments = 5000;
constexpr int kFactors = 100;

const std::string kDir = "/tmp/vesmer_datacache_bench";

int bar_times() {
  const char* v = std::getenv("VESMER_BENCH_TIMES");
  return v ? std::atoi(v) : 250;
}

Names instrument_ids() {
  Names ids;
  for (int i = 0; i < kInstruments; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06d.%s", 600000 + i, i % 2 ? "XSHG" : "XSHE");
    ids.emplace_back(buf);
  }
  return ids;
}

Names factor_names(int from, int count) {
  Names out;
  for (int f = from; f < from + count; ++f) out.push_back("factor_" + std::to_string(1000 + f));
  return out;
}

DateTime bar_time(int i) {
  return DateTime(make_local(2025, 1, 2, 9, 30) + std::chrono::minutes(5 * i));
}

// A warehouse in memory: cell values from a cheap hash of row, column and time.
class BenchSource final : public MatrixSource {
 public:
  BarDataMatrix get_factor_matrix(const DateTime& t, const Names& factors,
                                  const Names& ids) override {
    Float64Matrix m(ids.size(), factors.size(), std::vector<double>(ids.size() * factors.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (std::size_t j = 0; j < factors.size(); ++j) {
        const auto h = (i * 2654435761u) ^ (std::hash<std::string>{}(factors[j]) + t.micros);
        m.at(i, j) = static_cast<double>(h % 100000) / 1000.0 - 50.0;
      }
    }
    return BarDataMatrix(0, t, t, ids, factors, std::move(m));
  }
  BarDataMatrix get_risk_factor_matrix(const std::string&, const DateTime& t, const Names& f,
                                       const Names& ids) override {
    return get_factor_matrix(t, f, ids);
  }
  BarDataMatrix get_return_matrix(const DateTime& t, const Names& f, const Names& ids,
                                  const std::optional<std::string>&) override {
    return get_factor_matrix(t, f, ids);
  }
};

// The warm cache, written once per machine (kept between runs).
const Names& warm_files() {
  static const Names files = [] {
    BenchSource source;
    FactorDataCache writer(source, kDir + "/warm", "factors", /*update_cache=*/true);
    const Names ids = instrument_ids();
    const Names factors = factor_names(0, kFactors);
    Names out;
    for (int i = 0; i < bar_times(); ++i) {
      const std::string path = writer.get_cache_filepath(bar_time(i));
      if (!fs::exists(path) || writer.meta_db().get(path).is_null()) {
        writer.update_datacache(path, writer.get_data_matrix(bar_time(i), factors, ids, {}),
                                {UpdateLevel::META, UpdateLevel::DF});
      }
      out.push_back(path);
    }
    return out;
  }();
  return files;
}

// Mean milliseconds DuckDB takes for one pass over `files`; NaN without node and DuckDB.
double duckdb_ms(const Names& files, const Names& columns, const Names& ids) {
  const std::string list = kDir + "/duckdb_list.json";
  std::ofstream(list) << nlohmann::json{
      {"files", files},
      {"columns", columns},
      {"instruments", ids}}.dump();
  const std::string tools = testing::tools_dir();
  const std::string cmd =
      "VESMER_TOOLS_DIR='" + tools +
      "' node '" VESMER_SOURCE_DIR "/bench/datacache/duckdb_cache_bench.mjs' '" + list + "' 3";
  double ms = std::nan("");
  if (FILE* pipe = popen(cmd.c_str(), "r")) {
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    if (pclose(pipe) == 0 && !out.empty()) ms = nlohmann::json::parse(out)["ms"].get<double>();
  }
  return ms;
}

void report(benchmark::State& state, double ours_total_ms, double reference_ms) {
  const double ours = ours_total_ms / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours;
  state.counters["ref_ms"] = reference_ms;
  state.counters["ratio"] = ours / reference_ms;
}

void BM_WarmRead(benchmark::State& state) {
  const Names& files = warm_files();
  const Names all_ids = instrument_ids();
  Names ids;
  for (int i = 0; i < kInstruments; i += kInstruments / 500) ids.push_back(all_ids[i]);
  Names factors;
  for (int f = 0; f < kFactors; f += kFactors / 20) factors.push_back(factor_names(f, 1)[0]);
  Names columns{"instrument_id", "trade_time"};
  columns.insert(columns.end(), factors.begin(), factors.end());
  const double ref = duckdb_ms(files, columns, ids);

  BenchSource source;
  FactorDataCache cache(source, kDir + "/warm", "factors", false, /*cache_only=*/true);
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
      Table t = cache.read_factor_from_cache(bar_time(i), factors, ids);
      if (t.num_rows() != static_cast<std::int64_t>(ids.size())) state.SkipWithError("rows");
      benchmark::DoNotOptimize(t);
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(s);
    total += s * 1e3;
  }
  report(state, total, ref);
}

// Makes a written `tmp` durable and moves it to `path` the way the cache does: fsync the file,
// rename, fsync the directory.
void durable_replace(const std::string& tmp, const std::string& path) {
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) std::abort();
  const int dfd = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) std::abort();
  ::close(dfd);
}

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_GapFill(benchmark::State& state) {
  BenchSource source;
  const std::string dir = kDir + "/gap";
  fs::remove_all(dir);
  FactorDataCache cache(source, dir, "factors", /*update_cache=*/true);
  const DateTime t = bar_time(0);
  const std::string path = cache.get_cache_filepath(t);
  const Names ids = instrument_ids();
  const Table base = cache.get_data_matrix(t, factor_names(0, kFactors), ids, {});
  const Names added = factor_names(kFactors, 10);

  // The references: the joined table written once by our writer, plainly and durably (the same
  // fsyncs as the cache: its file and directory, then its meta record's file and directory).
  const Table joined = base.join(cache.get_data_matrix(t, added, ids, {}).drop({"trade_time"}),
                                 {"instrument_id"}, JoinHow::kFull);
  const std::string reference = dir + "/reference.parquet";
  std::string record;  // the meta record's text, as the first gap fill wrote it
  double ref_total = 0;
  double durable_total = 0;
  double total = 0;
  for (auto _ : state) {
    cache.update_datacache(path, base, {UpdateLevel::META, UpdateLevel::DF});
    auto start = Clock::now();
    Table out = cache.read_factor_from_cache(t, added, ids);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (out.num_columns() != joined.num_columns()) state.SkipWithError("columns");
    state.SetIterationTime(s);
    total += s * 1e3;

    if (record.empty()) record = cache.meta_db().get(path).dump(2);
    start = Clock::now();
    parquet::write_file(joined, reference);
    ref_total += elapsed_ms(start);

    start = Clock::now();
    parquet::write_file(joined, reference + ".tmp");
    durable_replace(reference + ".tmp", reference);
    { std::ofstream(dir + "/reference.json.tmp", std::ios::binary) << record; }
    durable_replace(dir + "/reference.json.tmp", dir + "/reference.json");
    durable_total += elapsed_ms(start);
  }
  report(state, total, ref_total / static_cast<double>(state.iterations()));
  const double durable = durable_total / static_cast<double>(state.iterations());
  state.counters["ref_durable_ms"] = durable;
  state.counters["ratio_durable"] = total / static_cast<double>(state.iterations()) / durable;
}

BENCHMARK(BM_WarmRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GapFill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace vesmer

BENCHMARK_MAIN();
