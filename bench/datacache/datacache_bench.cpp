// The data cache against its references, in one run; build in Release and run by hand with node
// and @duckdb/node-api at hand (VESMER_TOOLS_DIR), and VESMER_LOG_LEVEL=ERROR to keep each gap
// fill's "missing factor" warning off the console. Real time on every side; the files live in a
// private folder removed at exit.
//
//   warm_read  a cache of VESMER_BENCH_TIMES (default 250) bar files of 5,000 instruments x 100
//              float32 factors; one pass reads 20 factors for 500 instruments at every bar time
//              with read_factor_from_cache (cache-only, so nothing is fetched), on one cache
//              object kept for the run. Reference: DuckDB in one node process kept for the run
//              (duckdb_cache_bench.mjs), one thread, reading the same columns of the same files
//              into its own tables with the same instruments kept; its row count is checked
//              against ours. The headline is `duckdb_semi_join`, which keeps the instruments in
//              a DuckDB table made untimed, so DuckDB does not parse 500 literals per file: the
//              same work as ours. `duckdb` names the 500 instruments in each file's query, as the
//              cache's earlier reference did, and so also parses them (the goal <= 0.15 was set
//              against it). Each side makes one untimed pass before the first repetition; one pass
//              per repetition.
//              Both sides run on one thread: a file's 22 columns decode to about 0.5 MB, under
//              what makes our Parquet reader start a worker, so it decodes on the caller's thread.
//   gap_fill   one 5,000 x 100 file gets 10 missing factors: fetched from an in-memory source,
//              joined and written back with its meta record, both durably (fsync of file and
//              directory); the file and record are put back untimed before each iteration.
//              References: our writer writing the joined 5,000 x 110 table once (`reference`,
//              goal <= 1.5), and the same write made durable with the cache's fsyncs plus the
//              record's file (`reference_durable`).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/comparison.hpp"
#include "support/line_peer.hpp"
#include "support/temp_dir.hpp"
#include "support/tools_dir.hpp"
#include "vesmer/datacache.hpp"
#include "vesmer/table/parquet.hpp"

namespace {

using namespace vesmer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

constexpr int kInstruments = 5000;
constexpr int kFactors = 100;

const bench::TempDir& temp_dir() { return bench::private_temp_dir("datacache_bench"); }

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

BenchSource& source() {
  static BenchSource s;
  return s;
}

// The warm read's request and the reader kept for the run, with the cache written first.
struct WarmRead {
  Names ids;
  Names factors;
  std::unique_ptr<FactorDataCache> cache;
};

const WarmRead& warm_read_input() {
  static const WarmRead in = [] {
    const std::string dir = temp_dir().file("warm");
    WarmRead w;
    const Names all_ids = instrument_ids();
    const Names all_factors = factor_names(0, kFactors);
    {
      FactorDataCache writer(source(), dir, "factors", /*update_cache=*/true);
      for (int i = 0; i < bar_times(); ++i) {
        writer.update_datacache(writer.get_cache_filepath(bar_time(i)),
                                writer.get_data_matrix(bar_time(i), all_factors, all_ids, {}),
                                {UpdateLevel::META, UpdateLevel::DF});
      }
    }
    for (int i = 0; i < kInstruments; i += kInstruments / 500) w.ids.push_back(all_ids[i]);
    for (int f = 0; f < kFactors; f += kFactors / 20) w.factors.push_back(all_factors[f]);
    w.cache = std::make_unique<FactorDataCache>(source(), dir, "factors", false,
                                                /*cache_only=*/true);
    for (int i = 0; i < bar_times(); ++i) {
      w.cache->read_factor_from_cache(bar_time(i), w.factors, w.ids);
    }
    return w;
  }();
  return in;
}

// duckdb_cache_bench.mjs, started at first use with the warm cache's files, kept for the run.
bench::LinePeer& duckdb() {
  static bench::LinePeer peer({"env", "VESMER_TOOLS_DIR=" + testing::tools_dir(), "node",
                               VESMER_SOURCE_DIR "/bench/datacache/duckdb_cache_bench.mjs"});
  static const bool loaded = [] {
    const WarmRead& w = warm_read_input();
    Names files;
    for (int i = 0; i < bar_times(); ++i) files.push_back(w.cache->get_cache_filepath(bar_time(i)));
    Names columns{"instrument_id", "trade_time"};
    columns.insert(columns.end(), w.factors.begin(), w.factors.end());
    const nlohmann::json request{
        {"op", "load"}, {"files", files}, {"columns", columns}, {"instruments", w.ids}};
    const auto answer = nlohmann::json::parse(peer.ask(request.dump()));
    if (answer.contains("error")) throw std::runtime_error(answer["error"].get<std::string>());
    return true;
  }();
  (void)loaded;
  return peer;
}

void BM_WarmRead(benchmark::State& state) {
  const WarmRead& w = warm_read_input();
  for (auto _ : state) {
    for (int i = 0; i < bar_times(); ++i) {
      Table t = w.cache->read_factor_from_cache(bar_time(i), w.factors, w.ids);
      if (t.num_rows() != static_cast<std::int64_t>(w.ids.size())) state.SkipWithError("rows");
      benchmark::DoNotOptimize(t);
    }
  }
}

double warm_read_reference(const std::string& kind) {
  const WarmRead& w = warm_read_input();
  const auto answer =
      nlohmann::json::parse(duckdb().ask(nlohmann::json{{"op", "read"}, {"kind", kind}}.dump()));
  if (answer.contains("error")) throw std::runtime_error(answer["error"].get<std::string>());
  if (answer["rows"].get<std::int64_t>() != static_cast<std::int64_t>(w.ids.size()) * bar_times()) {
    throw std::runtime_error("DuckDB kept a different number of rows");
  }
  return answer["ms"].get<double>() / 1e3;
}

// The gap fill's file, the table it starts from and the joined table the references write.
struct GapFill {
  std::unique_ptr<FactorDataCache> cache;
  DateTime time;
  std::string path;
  Names ids;
  Table base;
  Names added;
  Table joined;
  std::string record;  // the meta record's text after a gap fill
};

GapFill& gap_fill_input() {
  static GapFill in = [] {
    GapFill g;
    g.cache = std::make_unique<FactorDataCache>(source(), temp_dir().file("gap"), "factors",
                                                /*update_cache=*/true);
    g.time = bar_time(0);
    g.path = g.cache->get_cache_filepath(g.time);
    g.ids = instrument_ids();
    g.base = g.cache->get_data_matrix(g.time, factor_names(0, kFactors), g.ids, {});
    g.added = factor_names(kFactors, 10);
    g.joined =
        g.base.join(g.cache->get_data_matrix(g.time, g.added, g.ids, {}).drop({"trade_time"}),
                    {"instrument_id"}, JoinHow::kFull);
    g.cache->update_datacache(g.path, g.base, {UpdateLevel::META, UpdateLevel::DF});
    g.cache->read_factor_from_cache(g.time, g.added, g.ids);
    g.record = g.cache->meta_db().get(g.path).dump(2);
    return g;
  }();
  return in;
}

void BM_GapFill(benchmark::State& state) {
  GapFill& g = gap_fill_input();
  for (auto _ : state) {
    g.cache->update_datacache(g.path, g.base, {UpdateLevel::META, UpdateLevel::DF});
    const auto start = Clock::now();
    Table out = g.cache->read_factor_from_cache(g.time, g.added, g.ids);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (out.num_columns() != g.joined.num_columns()) state.SkipWithError("columns");
  }
}

// Makes a written `tmp` durable and moves it to `path` the way the cache does: fsync the file,
// rename, fsync the directory.
void durable_replace(const std::string& tmp, const std::string& path) {
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("fsync " + tmp);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("rename " + tmp);
  const int dfd = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) throw std::runtime_error("fsync " + path);
  ::close(dfd);
}

void BM_GapFillReference(benchmark::State& state) {
  const GapFill& g = gap_fill_input();
  const std::string file = temp_dir().file("reference.parquet");
  for (auto _ : state) {
    const auto start = Clock::now();
    parquet::write_file(g.joined, file);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void BM_GapFillReferenceDurable(benchmark::State& state) {
  const GapFill& g = gap_fill_input();
  const std::string file = temp_dir().file("reference_durable.parquet");
  const std::string record = temp_dir().file("reference_durable.json");
  for (auto _ : state) {
    const auto start = Clock::now();
    parquet::write_file(g.joined, file + ".tmp");
    durable_replace(file + ".tmp", file);
    { std::ofstream(record + ".tmp", std::ios::binary) << g.record; }
    durable_replace(record + ".tmp", record);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::Comparison bench(argc, argv, bench::Timing::real);
  bench.group("warm_read", [](auto* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); })
      .side("cache", BM_WarmRead)
      .external_side("duckdb_semi_join", [] { return warm_read_reference("semi_join"); })
      .external_side("duckdb", [] { return warm_read_reference("in_list"); })
      .compare("cache", "duckdb_semi_join")
      .compare("cache", "duckdb", "<= 0.15, set against this heavier reference");
  bench
      .group("gap_fill",
             [](auto* b) { b->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond); })
      .side("cache", BM_GapFill)
      .side("reference", BM_GapFillReference)
      .side("reference_durable", BM_GapFillReferenceDurable)
      .compare("cache", "reference", "<= 1.5")
      .compare("cache", "reference_durable");
  std::cout << bar_times() << " bar files of " << kInstruments << " x " << kFactors << "\n";
  return bench.run();
}
