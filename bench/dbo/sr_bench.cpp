// The warehouse store against its references, one million k-line rows (instrument, trade time,
// six float64), in one run; run a Release build by hand with the test services' env.sh sourced.
//
//   BM_ExportFetch   the export path's fetch: 4 Parquet files downloaded over SFTP from the local
//                    sshd and read into one table (session kept, as the connector keeps it)
//                    vs the sftp command downloading the same files plus DuckDB (one thread)
//                    reading them from local disk. Goal: ratio <= 0.7.
//   BM_PlainPath     the same rows through the plain path (MySQL text protocol into a table) vs
//                    the bare client's fetch loop into typed vectors. Goal: ratio <= 1.3; also
//                    prints export_over_plain (BM_ExportFetch's mean over this one's).
//   BM_BackwardAdjust 1,000,000 bars of 5,000 instruments with 20 factor rows each vs DuckDB (one
//                    thread) computing the same with window functions on in-memory tables.
//                    Goal: ratio <= 1.0.
//
// Each reports ours_ms, reference_ms and ratio; the references' row counts and sums are checked
// against ours so both sides do the same work.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "dbo/sr/internal.hpp"
#include "support/env.hpp"
#include "support/tools_dir.hpp"
#include "vesmer/dbo/sr.hpp"
#include "vesmer/sql/url.hpp"
#include "vesmer/table/parquet.hpp"
#include "vesmer/utils/sftp.hpp"

namespace {

using namespace vesmer;
using bench::need_env;
using SteadyClock = std::chrono::steady_clock;

constexpr int kInstruments = 5000;
constexpr int kFiles = 4;

std::string tag() { return "sr_bench_" + std::to_string(::getpid()); }

// The k-line rows: instrument I<k>, a time per row, six float64.
const Table& kline_table() {
  static const Table t = [] {
    const long n = bench::read_rows();
    std::vector<std::string> ids(static_cast<std::size_t>(n));
    std::vector<DateTime> times(static_cast<std::size_t>(n));
    std::vector<double> f[6];
    for (auto& v : f) v.resize(static_cast<std::size_t>(n));
    const LocalTime t0 = make_local(2024, 1, 2, 9, 30);
    for (long i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      ids[k] = "I" + std::to_string(i % kInstruments);
      times[k] = DateTime(t0 + std::chrono::seconds(i / kInstruments * 60));
      for (int c = 0; c < 6; ++c) f[c][k] = 10.0 + static_cast<double>((i * (c + 3)) % 1000) / 7.0;
    }
    return Table({{"instrument_id", make_column(std::move(ids))},
                  {"trade_time", make_column(std::move(times))},
                  {"open_price", make_column(std::move(f[0]))},
                  {"high_price", make_column(std::move(f[1]))},
                  {"low_price", make_column(std::move(f[2]))},
                  {"close_price", make_column(std::move(f[3]))},
                  {"volume", make_column(std::move(f[4]))},
                  {"amount", make_column(std::move(f[5]))}});
  }();
  return t;
}

std::shared_ptr<SftpSetting> sftp_setting() {
  return std::make_shared<SftpSetting>(
      need_env("VESMER_SFTP_HOST"), std::stoi(need_env("VESMER_SFTP_PORT")),
      need_env("VESMER_SFTP_USER"), need_env("VESMER_SFTP_PASSWORD"), need_env("VESMER_SFTP_HOME"));
}

// The export directory with the 4 files, written once per run; removed at exit.
const std::string& export_dir() {
  static const std::string dir = [] {
    const std::string d = need_env("VESMER_SFTP_HOME") + "/" + tag();
    std::filesystem::create_directories(d);
    const Table& t = kline_table();
    const std::int64_t per = (t.num_rows() + kFiles - 1) / kFiles;
    for (int i = 0; i < kFiles; ++i) {
      parquet::write_file(t.slice(i * per, per), d + "/part_" + std::to_string(i) + ".parquet");
    }
    std::atexit([] { std::filesystem::remove_all(need_env("VESMER_SFTP_HOME") + "/" + tag()); });
    return d;
  }();
  return dir;
}

std::string run_output(const std::string& cmd) {
  std::string out;
  if (FILE* pipe = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

// DuckDB's answer for `args` of sr_duckdb.mjs: {"ms", "rows", "check"}; null when node is missing.
nlohmann::json duckdb(const std::string& args) {
  const std::string tools = testing::tools_dir();
  const std::string out =
      run_output("VESMER_TOOLS_DIR='" + tools +
                 "' node '" VESMER_SOURCE_DIR "/bench/dbo/sr_duckdb.mjs' " + args);
  return out.empty() ? nlohmann::json() : nlohmann::json::parse(out);
}

// Mean milliseconds of the sftp command downloading the export files into a local folder (the
// password through SSH_ASKPASS, the commands on standard input, since -b forces key logins); NaN
// when it fails.
double sftp_cli_ms(int reps) {
  const std::string local = std::filesystem::temp_directory_path() / (tag() + "_cli");
  const std::string askpass = local + "_askpass.sh";
  const std::string batch = local + "_batch";
  std::filesystem::create_directories(local);
  {
    std::ofstream a(askpass);
    a << "#!/bin/sh\nprintf '%s\\n' \"$VESMER_SFTP_PASSWORD\"\n";
  }
  std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
  std::ofstream(batch) << "get " << export_dir() << "/*.parquet " << local << "/\n";
  const std::string cmd = "SSH_ASKPASS='" + askpass +
                          "' SSH_ASKPASS_REQUIRE=force DISPLAY=none setsid -w sftp -q -P " +
                          need_env("VESMER_SFTP_PORT") + " -o UserKnownHostsFile='" +
                          need_env("VESMER_SFTP_KNOWN_HOSTS") + "' -o NumberOfPasswordPrompts=1 " +
                          need_env("VESMER_SFTP_USER") + "@" + need_env("VESMER_SFTP_HOST") +
                          " < '" + batch + "' > /dev/null 2>&1";
  double total = 0;
  bool ok = true;
  for (int i = 0; i < reps && ok; ++i) {
    const auto start = SteadyClock::now();
    ok = std::system(cmd.c_str()) == 0;
    total += std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
  }
  std::filesystem::remove_all(local);
  std::filesystem::remove(askpass);
  std::filesystem::remove(batch);
  return ok ? total / reps : std::nan("");
}

double export_mean_ms = std::nan("");

void report(benchmark::State& state, double ours_total_ms, double reference_ms) {
  const double ours = ours_total_ms / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours;
  state.counters["reference_ms"] = reference_ms;
  state.counters["ratio"] = ours / reference_ms;
}

template <class F>
double timed_ms(benchmark::State& state, F&& body) {
  double total = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    body();
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    state.SetIterationTime(ms / 1e3);
    total += ms;
  }
  return total;
}

void BM_ExportFetch(benchmark::State& state) {
  const std::string dir = export_dir();
  utils::sftp::SFTPClientOptions o;
  o.known_hosts = need_env("VESMER_SFTP_KNOWN_HOSTS");
  o.global_known_hosts = "/dev/null";
  utils::sftp::SFTPClient client(sftp_setting(), utils::sftp::kDefaultDirMode, o);
  client.connect();
  std::int64_t rows = 0;
  const double total = timed_ms(state, [&] {
    const Table t = client.read_df(dir, "*.parquet");
    rows = t.num_rows();
    benchmark::DoNotOptimize(t);
  });
  const double cli = sftp_cli_ms(3);
  const auto ref = duckdb("read '" + dir + "/*.parquet' 3");
  if (ref.is_null() || rows != ref["rows"].get<std::int64_t>()) {
    state.SkipWithError("DuckDB reference unavailable or read a different row count");
    return;
  }
  export_mean_ms = total / static_cast<double>(state.iterations());
  state.counters["sftp_cli_ms"] = cli;
  state.counters["duckdb_ms"] = ref["ms"].get<double>();
  report(state, total, cli + ref["ms"].get<double>());
}

// ---- the plain path, on a MariaDB table of the same rows

const std::string& bench_db() {
  static const std::string db = [] {
    const std::string name = tag();
    MYSQL* m = mysql_init(nullptr);
    if (!mysql_real_connect(
            m, need_env("VESMER_MYSQL_HOST").c_str(), need_env("VESMER_MYSQL_USER").c_str(),
            need_env("VESMER_MYSQL_PASSWORD").c_str(), nullptr,
            static_cast<unsigned>(std::stoi(need_env("VESMER_MYSQL_PORT"))), nullptr, 0)) {
      std::cerr << mysql_error(m) << "\n";
      std::exit(2);
    }
    const std::string n = std::to_string(bench::read_rows());
    for (const std::string& sql :
         {"CREATE DATABASE " + name, "USE " + name,
          "CREATE TABLE " + name +
              ".kbars (instrument_id VARCHAR(16), trade_time DATETIME(6), open_price DOUBLE, "
              "high_price DOUBLE, low_price DOUBLE, close_price DOUBLE, volume DOUBLE, amount "
              "DOUBLE)",
          "INSERT INTO " + name +
              ".kbars SELECT CONCAT('I', seq % 5000), TIMESTAMP('2024-01-02 09:30:00') + "
              "INTERVAL (seq DIV 5000) MINUTE, seq / 7, seq / 3, seq / 11, seq / 13, seq % 1000, "
              "seq * 1.5 FROM seq_0_to_" +
              std::to_string(bench::read_rows() - 1)}) {
      if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        std::cerr << mysql_error(m) << "\n";
        std::exit(2);
      }
    }
    mysql_close(m);
    std::atexit([] {
      MYSQL* c = mysql_init(nullptr);
      if (mysql_real_connect(
              c, need_env("VESMER_MYSQL_HOST").c_str(), need_env("VESMER_MYSQL_USER").c_str(),
              need_env("VESMER_MYSQL_PASSWORD").c_str(), nullptr,
              static_cast<unsigned>(std::stoi(need_env("VESMER_MYSQL_PORT"))), nullptr, 0)) {
        const std::string drop = "DROP DATABASE IF EXISTS " + tag();
        mysql_real_query(c, drop.data(), drop.size());
      }
      mysql_close(c);
    });
    return name;
  }();
  return db;
}

double bare_fetch_ms(int reps, std::int64_t* rows_out) {
  MYSQL* m = mysql_init(nullptr);
  mysql_real_connect(m, need_env("VESMER_MYSQL_HOST").c_str(),
                     need_env("VESMER_MYSQL_USER").c_str(),
                     need_env("VESMER_MYSQL_PASSWORD").c_str(), bench_db().c_str(),
                     static_cast<unsigned>(std::stoi(need_env("VESMER_MYSQL_PORT"))), nullptr, 0);
  const std::string sql = "SELECT * FROM kbars";
  double total = 0;
  for (int r = 0; r < reps; ++r) {
    const auto start = SteadyClock::now();
    mysql_real_query(m, sql.data(), sql.size());
    MYSQL_RES* res = mysql_use_result(m);
    std::vector<std::string> ids;
    std::vector<std::string> times;
    std::vector<double> f[6];
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* len = mysql_fetch_lengths(res);
      ids.emplace_back(row[0], len[0]);
      times.emplace_back(row[1], len[1]);
      for (int c = 0; c < 6; ++c) {
        double d = 0;
        std::from_chars(row[c + 2], row[c + 2] + len[c + 2], d);
        f[c].push_back(d);
      }
    }
    *rows_out = static_cast<std::int64_t>(ids.size());
    benchmark::DoNotOptimize(f);
    mysql_free_result(res);
    total += std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
  }
  mysql_close(m);
  return total / reps;
}

void BM_PlainPath(benchmark::State& state) {
  const std::string db = bench_db();
  StarRocksSetting setting(need_env("VESMER_MYSQL_HOST"), std::stoi(need_env("VESMER_MYSQL_PORT")),
                           1, need_env("VESMER_MYSQL_USER"), need_env("VESMER_MYSQL_PASSWORD"));
  StarRocksOptions o;
  o.connect = [db](const sql::Url& url) {
    sql::Url u = url;
    u.database = db;
    return sql::connect(u);
  };
  StarRocks sr(setting, o);
  std::int64_t rows = 0;
  const double total = timed_ms(state, [&] {
    const Table t = sr.query("SELECT * FROM kbars").dataframe();
    rows = t.num_rows();
    benchmark::DoNotOptimize(t);
  });
  std::int64_t bare_rows = 0;
  const double bare = bare_fetch_ms(3, &bare_rows);
  if (rows != bare_rows) {
    state.SkipWithError("the bare client read a different row count");
    return;
  }
  report(state, total, bare);
  if (!std::isnan(export_mean_ms)) {
    state.counters["export_over_plain"] =
        export_mean_ms / (total / static_cast<double>(state.iterations()));
  }
}

// ---- backward adjustment

struct AdjustInput {
  Table bars;
  Table factors;
  std::string bars_file;
  std::string factors_file;
};

const AdjustInput& adjust_input() {
  static const AdjustInput in = [] {
    const Table& k = kline_table();
    AdjustInput a;
    a.bars = k.with_column("trade_date", sr_internal::dates_of(k.column("trade_time")));
    // 20 ex-dates per instrument, spread over the bars' days and the days before them.
    const std::int64_t m = std::int64_t{kInstruments} * 20;
    std::vector<std::string> ids(static_cast<std::size_t>(m));
    std::vector<Date> days(static_cast<std::size_t>(m));
    std::vector<double> factor(static_cast<std::size_t>(m));
    const Date first = make_date(2024, 1, 2);
    for (std::int64_t i = 0; i < m; ++i) {
      const auto k2 = static_cast<std::size_t>(i);
      ids[k2] = "I" + std::to_string(i / 20);
      days[k2] = first + date::days(i % 20 - 10);
      factor[k2] = 1.0 + static_cast<double>(i % 20) / 10.0;
    }
    a.factors = Table({{"instrument_id", make_column(std::move(ids))},
                       {"trade_date", make_column(std::move(days))},
                       {"ex_cum_factor", make_column(std::move(factor))}});
    const std::string base = std::filesystem::temp_directory_path() / tag();
    a.bars_file = base + "_bars.parquet";
    a.factors_file = base + "_factors.parquet";
    parquet::write_file(a.bars, a.bars_file);
    parquet::write_file(a.factors, a.factors_file);
    std::atexit([] {
      const std::string b = std::filesystem::temp_directory_path() / tag();
      std::filesystem::remove(b + "_bars.parquet");
      std::filesystem::remove(b + "_factors.parquet");
    });
    return a;
  }();
  return in;
}

void BM_BackwardAdjust(benchmark::State& state) {
  const AdjustInput& in = adjust_input();
  Table out;
  const double total = timed_ms(state, [&] {
    out = sr_internal::adjust_backward(in.bars, in.factors);
    benchmark::DoNotOptimize(out);
  });
  const auto ref = duckdb("adjust '" + in.bars_file + "' '" + in.factors_file + "' 3");
  double sum = 0;
  const auto close = out.column("close_price").values<double>();
  for (const double v : close) sum += v;
  if (ref.is_null() || out.num_rows() != ref["rows"].get<std::int64_t>() ||
      std::abs(sum - ref["check"].get<double>()) > 1e-6 * std::abs(sum)) {
    state.SkipWithError("DuckDB reference unavailable or computed a different result");
    return;
  }
  report(state, total, ref["ms"].get<double>());
}

BENCHMARK(BM_ExportFetch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlainPath)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BackwardAdjust)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
