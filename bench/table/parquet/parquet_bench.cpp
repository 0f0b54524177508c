// Parquet read and write against DuckDB on the same files; run a Release build by hand. DuckDB
// runs in one node process for the whole run (duckdb_bench.mjs) and times its queries itself;
// every side runs once per repetition, in alternating order, through the shared reporter, and
// the summary gives medians and ratios of medians (real time: our reads use threads).
//
// Sides of each group ("ours" with the default threads, one per core; "_1t" with one thread):
//   ours, ours_1t                 our read into a Table, or our write
//   duckdb_scan, duckdb_scan_1t   DuckDB aggregating every column of the file (sums, text
//                                 lengths), building nothing: a lower bound of any read
//   duckdb_table, duckdb_table_1t DuckDB reading the file into a table (CREATE TABLE AS)
//   duckdb_copy, duckdb_copy_1t   DuckDB writing the same table (COPY)
//
// Groups (R = VESMER_BENCH_ROWS, default 1,000,000):
//   read_mixed/snappy_groups      10R rows x 6 mixed columns (int64 id, text instrument id of
//                                 ~5,000 values, date-time, float64 with 2% nulls, float64,
//                                 int32), SNAPPY, row groups of R rows. Every side reads twice
//                                 and times the second read, right after the first read's table
//                                 was freed (back to back; bench/README.md says why). Targets:
//                                 ours / scan <= 1.0 on all cores and on one thread
//   read_mixed/one_group_{1x,4x,8x}  R, 4R, 8R rows of the same columns, uncompressed, each in
//                                 one row group; targets: ours / scan <= 1.0 on all cores at R,
//                                 and our 4R and 8R reads no more than 4x and 8x our R read
//   read_long/<codec>_<layout>    the long table (R rows: int64 id, text instrument id, date-time,
//                                 eight float64 with nulls) uncompressed, SNAPPY and ZSTD in row
//                                 groups of 1,000,000 rows, SNAPPY in groups of 122,880 (DuckDB's
//                                 size), and SNAPPY as DuckDB writes it; target ours / table <= 0.8
//   write/<codec>                 the long table written; target ours / copy <= 1.0
//   wide, wide_subset             5,000 rows x (instrument id, 2,000 float64 factors, trade
//                                 time), SNAPPY: all columns, and 50 of them
// Before the timed groups the program prints the peak resident growth of one read over the
// decoded table's bytes (target <= 1.5), measured in a child process so nothing earlier counts.
// Files live in a private temporary folder, removed when the run ends.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/comparison.hpp"
#include "support/env.hpp"
#include "support/line_peer.hpp"
#include "support/temp_dir.hpp"
#include "support/tools_dir.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::parquet {
namespace {

std::string tmp_path(const std::string& name) {
  return bench::private_temp_dir("parquet_bench").file(name + ".parquet");
}

// duckdb_bench.mjs, started at first use and kept for the run.
bench::LinePeer& duckdb_peer() {
  static bench::LinePeer peer({"env", "VESMER_TOOLS_DIR=" + testing::tools_dir(), "node",
                               VESMER_SOURCE_DIR "/bench/table/parquet/duckdb_bench.mjs"});
  return peer;
}

// Milliseconds DuckDB measured for `request`; throws with DuckDB's message when it failed.
double duckdb(const nlohmann::json& request) {
  const std::string line = duckdb_peer().ask(request.dump());
  const auto answer = nlohmann::json::parse(line, nullptr, false);
  if (answer.is_discarded() || !answer.contains("ms")) {
    throw std::runtime_error("duckdb_bench.mjs: " + line);
  }
  return answer["ms"].get<double>();
}

int all_cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::int64_t rows_unit() { return std::max<std::int64_t>(1, bench::read_rows()); }

const char* codec_name(Compression c) {
  return c == Compression::kNone ? "uncompressed" : c == Compression::kSnappy ? "snappy" : "zstd";
}

std::vector<std::string> instrument_pool() {
  std::vector<std::string> pool;
  for (int i = 0; i < 5000; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06d.%s", 600000 + i, i % 2 ? "SH" : "SZ");
    pool.emplace_back(buf);
  }
  return pool;
}

Table long_table() {
  const auto rows = static_cast<std::size_t>(rows_unit());
  std::mt19937_64 rng(42);
  std::vector<std::int64_t> ids(rows), times(rows);
  std::vector<std::string> instruments(rows);
  const std::vector<std::string> pool = instrument_pool();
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

// The six mixed columns, `rows` rows.
Table mixed_table(std::int64_t rows) {
  const auto n = static_cast<std::size_t>(rows);
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal;
  const std::vector<std::string> pool = instrument_pool();
  std::vector<std::int64_t> ids(n), times(n);
  std::vector<std::string> instruments(n);
  std::vector<double> price(n), amount(n);
  std::vector<std::uint8_t> price_valid(n);
  std::vector<std::int32_t> volume(n);
  for (std::size_t i = 0; i < n; ++i) {
    ids[i] = static_cast<std::int64_t>(i);
    instruments[i] = pool[i % pool.size()];
    times[i] = 1'700'000'000'000'000 + static_cast<std::int64_t>(i / 5000) * 60'000'000;
    price[i] = 10 + normal(rng);
    price_valid[i] = rng() % 50 != 0;
    amount[i] = normal(rng) * 1e6;
    volume[i] = static_cast<std::int32_t>(rng() % 100'000);
  }
  return Table({{"id", make_column(std::move(ids))},
                {"instrument_id", make_column(DataType::text(), instruments)},
                {"trade_time", make_column(DataType::datetime(), std::move(times))},
                {"price", make_column(std::move(price), std::move(price_valid))},
                {"amount", make_column(std::move(amount))},
                {"volume", make_column(std::move(volume))}});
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

// Who wrote a file of the long table, and in row groups of how many rows.
enum class Layout { kOurs1M, kOurs122880, kDuckDb };

const char* layout_name(Layout l) {
  return l == Layout::kOurs1M ? "groups_1m" : l == Layout::kOurs122880 ? "groups_122880" : "duckdb";
}

// The long table written with `c` in `layout`, once per run.
const std::string& long_file(Compression c, Layout layout = Layout::kOurs1M) {
  static std::map<std::pair<Compression, Layout>, std::string> files;
  auto [it, added] = files.try_emplace({c, layout});
  if (added) {
    it->second = tmp_path(std::string("long_") + codec_name(c) + "_" + layout_name(layout));
    if (layout == Layout::kDuckDb) {
      const std::string& ours = long_file(Compression::kSnappy);
      duckdb({{"op", "convert"}, {"file", ours}, {"target", it->second}});
    } else {
      write_file(
          cached_long(), it->second,
          {.compression = c, .row_group_size = layout == Layout::kOurs1M ? 1'000'000 : 122'880});
    }
  }
  return it->second;
}

// 10R rows of the mixed columns, SNAPPY, row groups of R rows.
const std::string& mixed_groups_file() {
  static const std::string path = [] {
    std::string p = tmp_path("mixed_snappy_groups");
    write_file(mixed_table(10 * rows_unit()), p,
               {.compression = Compression::kSnappy, .row_group_size = rows_unit()});
    return p;
  }();
  return path;
}

// `times` x R rows of the mixed columns, uncompressed, in one row group.
const std::string& mixed_one_group_file(int times) {
  static std::map<int, std::string> files;
  auto [it, added] = files.try_emplace(times);
  if (added) {
    it->second = tmp_path("mixed_one_group_" + std::to_string(times) + "x");
    const std::int64_t rows = times * rows_unit();
    write_file(mixed_table(rows), it->second,
               {.compression = Compression::kNone, .row_group_size = rows});
  }
  return it->second;
}

const std::string& wide_file() {
  static const std::string path = [] {
    std::string p = tmp_path("wide_snappy");
    write_file(wide_table(), p, {.compression = Compression::kSnappy});
    return p;
  }();
  return path;
}

std::vector<std::string> wide_subset() {
  std::vector<std::string> columns{"instrument_id"};
  for (int f = 0; f < 2000 && columns.size() <= 50; f += 40) {
    columns.push_back("factor_" + std::to_string(f));
  }
  return columns;
}

using FileOf = std::function<const std::string&()>;

bench::Comparison::Body our_read(FileOf file, unsigned threads,
                                 std::optional<std::vector<std::string>> columns = {}) {
  return [file = std::move(file), threads, columns = std::move(columns)](benchmark::State& state) {
    const std::string& path = file();  // written before the timing
    Table t;                           // freed after the timing, as DuckDB's scan frees nothing
    for (auto _ : state) {
      t = read_file(path, {.columns = columns, .threads = threads});
      benchmark::DoNotOptimize(t);
    }
  };
}

std::function<double()> duckdb_read(FileOf file, const char* op, int threads,
                                    std::optional<std::vector<std::string>> columns = {}) {
  return [file = std::move(file), op, threads, columns = std::move(columns)] {
    nlohmann::json request = {{"op", op}, {"file", file()}, {"threads", threads}};
    if (columns) request["columns"] = *columns;
    return duckdb(request) / 1e3;
  };
}

// Our read twice, the second timed, right after the first read's table was freed.
bench::Comparison::Body our_second_read(FileOf file, unsigned threads) {
  return [file = std::move(file), threads](benchmark::State& state) {
    const std::string& path = file();
    const ReadOptions options{.columns = {}, .threads = threads};
    Table t = read_file(path, options);
    for (auto _ : state) {
      state.PauseTiming();
      t = Table();
      state.ResumeTiming();
      t = read_file(path, options);
      benchmark::DoNotOptimize(t);
    }
  };
}

// DuckDB's `op` twice, the second timed.
std::function<double()> duckdb_second_read(FileOf file, const char* op, int threads) {
  return [read = duckdb_read(std::move(file), op, threads)] {
    read();
    return read();
  };
}

// One read group: our read on all cores and on one, against DuckDB's `ops` on the same.
bench::Comparison::Group& read_group(bench::Comparison& bench, const std::string& name,
                                     const FileOf& file, const std::vector<const char*>& ops,
                                     std::optional<std::vector<std::string>> columns = {}) {
  auto& g = bench.group(name, [](auto* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); });
  g.side("ours", our_read(file, 0, columns)).side("ours_1t", our_read(file, 1, columns));
  for (const char* op : ops) {
    g.external_side(std::string("duckdb_") + op, duckdb_read(file, op, all_cores(), columns));
    g.external_side(std::string("duckdb_") + op + "_1t", duckdb_read(file, op, 1, columns));
  }
  return g;
}

void add_write_group(bench::Comparison& bench, Compression c) {
  const std::string target = tmp_path(std::string("long_out_") + codec_name(c));
  const std::string duck_target = tmp_path(std::string("long_out_duckdb_") + codec_name(c));
  const auto ours = [c, target](unsigned threads) {
    return [c, target, threads](benchmark::State& state) {
      const Table& t = cached_long();
      for (auto _ : state) write_file(t, target, {.compression = c, .threads = threads});
    };
  };
  const auto copy = [c, duck_target](int threads) {
    return [c, duck_target, threads] {
      // DuckDB's source table is the file of this codec, loaded once outside the timing.
      static Compression loaded = static_cast<Compression>(-1);
      if (loaded != c) {
        duckdb({{"op", "load"}, {"file", long_file(c)}});
        loaded = c;
      }
      return duckdb({{"op", "copy"},
                     {"target", duck_target},
                     {"codec", codec_name(c)},
                     {"threads", threads}}) /
             1e3;
    };
  };
  bench
      .group(std::string("write/") + codec_name(c),
             [](auto* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); })
      .side("ours", ours(0))
      .side("ours_1t", ours(1))
      .external_side("duckdb_copy", copy(all_cores()))
      .external_side("duckdb_copy_1t", copy(1))
      .compare("ours", "duckdb_copy", "<= 1.0")
      .compare("ours_1t", "duckdb_copy_1t");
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

// Peak resident growth of one read with the default threads over the decoded table's bytes,
// measured in a child so earlier allocations do not count.
double peak_over_decoded(const std::string& file) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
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
  double ratio = std::nan("");
  close(fds[1]);
  (void)!read(fds[0], &ratio, sizeof ratio);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return ratio;
}

}  // namespace
}  // namespace vesmer::parquet

int main(int argc, char** argv) {
  using namespace vesmer::parquet;
  namespace bench = vesmer::bench;
  bench::Comparison b(argc, argv, bench::Timing::real);

  const FileOf groups = []() -> const std::string& { return mixed_groups_file(); };
  b.group("read_mixed/snappy_groups",
          [](auto* g) { g->Iterations(1)->Unit(benchmark::kMillisecond); })
      .side("ours", our_second_read(groups, 0))
      .side("ours_1t", our_second_read(groups, 1))
      .external_side("duckdb_scan", duckdb_second_read(groups, "scan", all_cores()))
      .external_side("duckdb_scan_1t", duckdb_second_read(groups, "scan", 1))
      .compare("ours", "duckdb_scan", "<= 1.0")
      .compare("ours_1t", "duckdb_scan_1t", "<= 1.0");

  auto& one = b.group("read_mixed/one_group",
                      [](auto* g) { g->Iterations(1)->Unit(benchmark::kMillisecond); });
  for (const int times : {1, 4, 8}) {
    const std::string x = std::to_string(times) + "x";
    const FileOf file = [times]() -> const std::string& { return mixed_one_group_file(times); };
    one.side("ours_" + x, our_read(file, 0))
        .external_side("duckdb_scan_" + x, duckdb_read(file, "scan", all_cores()));
  }
  one.compare("ours_1x", "duckdb_scan_1x", "<= 1.0")
      .compare("ours_4x", "ours_1x", "<= 4, the data's growth")
      .compare("ours_8x", "ours_1x", "<= 8, the data's growth")
      .compare("ours_8x", "duckdb_scan_8x")
      .compare("duckdb_scan_8x", "duckdb_scan_1x");

  for (const auto& [c, layout] : {std::pair{Compression::kNone, Layout::kOurs1M},
                                  {Compression::kSnappy, Layout::kOurs1M},
                                  {Compression::kZstd, Layout::kOurs1M},
                                  {Compression::kSnappy, Layout::kOurs122880},
                                  {Compression::kSnappy, Layout::kDuckDb}}) {
    const FileOf file = [c, layout]() -> const std::string& { return long_file(c, layout); };
    read_group(b, std::string("read_long/") + codec_name(c) + "_" + layout_name(layout), file,
               {"table", "scan"})
        .compare("ours", "duckdb_table", "<= 0.8")
        .compare("ours_1t", "duckdb_table_1t")
        .compare("ours", "duckdb_scan");
  }
  for (const Compression c : {Compression::kNone, Compression::kSnappy, Compression::kZstd}) {
    add_write_group(b, c);
  }
  const FileOf wide = []() -> const std::string& { return wide_file(); };
  read_group(b, "wide", wide, {"table"})
      .compare("ours", "duckdb_table")
      .compare("ours_1t", "duckdb_table_1t");
  read_group(b, "wide_subset", wide, {"table"}, wide_subset())
      .compare("ours", "duckdb_table")
      .compare("ours_1t", "duckdb_table_1t");

  std::cout << bench::read_rows() << " rows per unit (VESMER_BENCH_ROWS)\n";
  std::cout << "Peak resident growth of one read / decoded table (target <= 1.5):\n";
  for (const auto& [label, file] :
       {std::pair<std::string, std::string>{"mixed, SNAPPY, 10 groups", mixed_groups_file()},
        {"mixed, uncompressed, one group", mixed_one_group_file(1)},
        {"long, SNAPPY, groups of 1,000,000", long_file(Compression::kSnappy)},
        {"long, SNAPPY, groups of 122,880", long_file(Compression::kSnappy, Layout::kOurs122880)},
        {"long, SNAPPY, DuckDB's", long_file(Compression::kSnappy, Layout::kDuckDb)}}) {
    std::printf("  %-36s %.3f\n", label.c_str(), peak_over_decoded(file));
  }
  std::fflush(stdout);
  return b.run();
}
