// The warehouse store against its references, one million k-line rows (instrument, trade time,
// six float64; VESMER_BENCH_ROWS changes the count), in one run; run a Release build by hand with
// the test services' env.sh sourced, the sftp command and node with @duckdb/node-api at hand.
// One iteration per repetition, real time. DuckDB runs in one node process for the whole run
// (sr_duckdb.mjs) and times its own queries.
//
//   export_fetch     the export path's fetch: 4 Parquet files downloaded over SFTP from the local
//                    sshd and read into one table (session kept, as the connector keeps it;
//                    decoded on all cores) against two references:
//                    reference: the sftp command logging in anew and downloading the same files,
//                      plus DuckDB on one thread reading them from local disk. Goal: <= 0.7.
//                    reference_session_kept_all_cores: one sftp command kept running (one login
//                      for the whole run) downloading them, plus DuckDB on every core.
//   plain_path       the same rows through the plain path (MySQL text protocol into a table) vs
//                    the bare client's fetch loop into typed vectors, the DATETIME text converted
//                    to microseconds as the store converts it. Goal: <= 1.3. The export fetch is
//                    also compared with the plain path.
//   backward_adjust  1,000,000 bars of 5,000 instruments with 20 factor rows each vs DuckDB (one
//                    thread, as the store computes on one) computing the same with window
//                    functions on in-memory tables. Goal: <= 1.0.
//
// The references' row counts (and the adjustment's sum of close prices) are checked against ours
// so that both sides do the same work. Files live in private folders removed at exit.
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dbo/sr/internal.hpp"
#include "sql/reference_text.hpp"
#include "support/comparison.hpp"
#include "support/env.hpp"
#include "support/line_peer.hpp"
#include "support/temp_dir.hpp"
#include "support/tools_dir.hpp"
#include "vesmer/dbo/sr.hpp"
#include "vesmer/sql/url.hpp"
#include "vesmer/table/parquet.hpp"
#include "vesmer/utils/sftp.hpp"

namespace {

using namespace vesmer;
using bench::need_env;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kInstruments = 5000;
constexpr int kFiles = 4;

const bench::TempDir& local_dir() { return bench::private_temp_dir("starrocks_bench"); }

// "I<k>", the instrument id of instrument k.
std::string instrument(std::int64_t k) {
  std::string id = "I";
  id += std::to_string(k);
  return id;
}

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
      ids[k] = instrument(i % kInstruments);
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

// The export directory with the 4 files, in a folder of this run under the SFTP home (the server
// is this machine), readable by the SFTP account.
const bench::TempDir& export_dir() {
  static const bench::TempDir dir("sr_bench_", need_env("VESMER_SFTP_HOME"));
  static const bool written = [] {
    fs::permissions(dir.path(), fs::perms(0755));
    const Table& t = kline_table();
    const std::int64_t per = (t.num_rows() + kFiles - 1) / kFiles;
    for (int i = 0; i < kFiles; ++i) {
      const std::string file = dir.file("part_" + std::to_string(i) + ".parquet");
      parquet::write_file(t.slice(i * per, per), file);
      fs::permissions(file, fs::perms(0644));
    }
    return true;
  }();
  (void)written;
  return dir;
}

// sr_duckdb.mjs, started at first use and kept for the run.
bench::LinePeer& duckdb() {
  static bench::LinePeer peer = [] {
    return bench::LinePeer(
        {"env", "VESMER_TOOLS_DIR=" + testing::tools_dir(),
         "node", VESMER_SOURCE_DIR "/bench/dbo/sr_duckdb.mjs"});
  }();
  return peer;
}

struct DuckAnswer {
  double ms;
  std::int64_t rows;
  double check;
};

DuckAnswer ask_duckdb(const nlohmann::json& request) {
  const auto answer = nlohmann::json::parse(duckdb().ask(request.dump()));
  if (answer.contains("error")) {
    throw std::runtime_error("DuckDB: " + answer["error"].get<std::string>());
  }
  return {answer["ms"].get<double>(), answer["rows"].get<std::int64_t>(),
          answer["check"].get<double>()};
}

int all_cores() { return static_cast<int>(std::max(1U, std::thread::hardware_concurrency())); }

// ---- export fetch

void BM_ExportFetch(benchmark::State& state) {
  const std::string dir = export_dir().path().string();
  utils::sftp::SFTPClientOptions o;
  o.known_hosts = need_env("VESMER_SFTP_KNOWN_HOSTS");
  o.global_known_hosts = "/dev/null";
  utils::sftp::SFTPClient client(sftp_setting(), utils::sftp::kDefaultDirMode, o);
  client.connect();
  for (auto _ : state) {
    const Table t = client.read_df(dir, "*.parquet");
    if (t.num_rows() != kline_table().num_rows()) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(t);
  }
}

// The sftp command's login: the password through SSH_ASKPASS (a script that prints the variable,
// so the password is in no file), the commands on standard input, since -b forces key logins.
std::vector<std::string> sftp_command() {
  static const std::string askpass = [] {
    const std::string path = local_dir().file("askpass.sh");
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$VESMER_SFTP_PASSWORD\"\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }();
  return {"env",
          "SSH_ASKPASS=" + askpass,
          "SSH_ASKPASS_REQUIRE=force",
          "DISPLAY=none",
          "setsid",
          "-w",
          "sftp",
          "-q",
          "-P",
          need_env("VESMER_SFTP_PORT"),
          "-o",
          "UserKnownHostsFile=" + need_env("VESMER_SFTP_KNOWN_HOSTS"),
          "-o",
          "NumberOfPasswordPrompts=1",
          need_env("VESMER_SFTP_USER") + "@" + need_env("VESMER_SFTP_HOST")};
}

// A fresh local folder for the downloaded copies, made before the timing.
std::string fresh_download_dir() {
  const std::string d = local_dir().file("download");
  fs::remove_all(d);
  fs::create_directory(d);
  return d;
}

void check_downloaded(const std::string& d) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(d)) n += e.path().extension() == ".parquet";
  if (n != kFiles) throw std::runtime_error("the sftp command did not download every file");
}

double duckdb_read_seconds(const std::string& d, int threads) {
  const DuckAnswer a =
      ask_duckdb({{"op", "read"}, {"glob", d + "/*.parquet"}, {"threads", threads}});
  if (a.rows != kline_table().num_rows()) {
    throw std::runtime_error("DuckDB read a different row count");
  }
  return a.ms / 1e3;
}

// Seconds of one download by a new sftp command (login included), plus DuckDB on one thread.
double export_reference() {
  const std::string d = fresh_download_dir();
  std::string cmd;
  for (const std::string& a : sftp_command()) cmd += "'" + a + "' ";
  cmd += "> /dev/null 2>&1 <<'EOF'\nget " + export_dir().path().string() + "/*.parquet " + d +
         "/\nEOF";
  const auto start = SteadyClock::now();
  const int rc = std::system(cmd.c_str());
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (rc != 0) throw std::runtime_error("the sftp command failed");
  check_downloaded(d);
  return seconds + duckdb_read_seconds(d, 1);
}

// One sftp command logged in for the whole run: a download is a get followed by lpwd, whose
// answer marks the end of the get's output.
class SftpSession {
 public:
  SftpSession() : peer_(sftp_command()) { wait(); }
  void get(const std::string& remote_glob, const std::string& local) {
    peer_.send("get " + remote_glob + " " + local + "/");
    wait();
  }

 private:
  void wait() {
    peer_.send("lpwd");
    while (!peer_.read_line().starts_with("Local working directory: ")) {
    }
  }
  bench::LinePeer peer_;
};

// Seconds of one download over the kept session, plus DuckDB on every core.
double export_reference_session_kept_all_cores() {
  static SftpSession session;  // logged in at the first call, before its timing
  const std::string d = fresh_download_dir();
  const auto start = SteadyClock::now();
  session.get(export_dir().path().string() + "/*.parquet", d);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  check_downloaded(d);
  return seconds + duckdb_read_seconds(d, all_cores());
}

// ---- the plain path, on a MariaDB table of the same rows

MYSQL* connect_mysql(const char* database) {
  MYSQL* m = mysql_init(nullptr);
  if (!mysql_real_connect(
          m, need_env("VESMER_MYSQL_HOST").c_str(), need_env("VESMER_MYSQL_USER").c_str(),
          need_env("VESMER_MYSQL_PASSWORD").c_str(), database,
          static_cast<unsigned>(std::stoi(need_env("VESMER_MYSQL_PORT"))), nullptr, 0)) {
    std::cerr << mysql_error(m) << "\n";
    std::exit(2);
  }
  return m;
}

std::string db_name() { return "sr_bench_" + std::to_string(::getpid()); }

const std::string& bench_db() {
  static const std::string db = [] {
    const std::string name = db_name();
    MYSQL* m = connect_mysql(nullptr);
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
      MYSQL* c = connect_mysql(nullptr);
      const std::string drop = "DROP DATABASE IF EXISTS " + db_name();
      mysql_real_query(c, drop.data(), drop.size());
      mysql_close(c);
    });
    return name;
  }();
  return db;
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
  sr.query("SELECT 1");  // connected before the timing, as the bare client is
  for (auto _ : state) {
    const Table t = sr.query("SELECT * FROM kbars").dataframe();
    if (t.num_rows() != bench::read_rows()) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(t);
  }
}

// The bare client's fetch loop into what the store's table holds: the instrument as text, the
// DATETIME as microseconds, the six floats as doubles.
void BM_PlainPathReference(benchmark::State& state) {
  MYSQL* m = connect_mysql(bench_db().c_str());
  const std::string sql = "SELECT * FROM kbars";
  for (auto _ : state) {
    mysql_real_query(m, sql.data(), sql.size());
    MYSQL_RES* res = mysql_use_result(m);
    std::vector<std::string> ids;
    std::vector<std::int64_t> times;
    std::vector<double> f[6];
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* len = mysql_fetch_lengths(res);
      ids.emplace_back(row[0], len[0]);
      times.push_back(bench::parse_timestamp(row[1], len[1]));
      for (int c = 0; c < 6; ++c) {
        double d = 0;
        std::from_chars(row[c + 2], row[c + 2] + len[c + 2], d);
        f[c].push_back(d);
      }
    }
    mysql_free_result(res);
    if (static_cast<long>(ids.size()) != bench::read_rows()) {
      state.SkipWithError("the bare client read a different row count");
    }
    benchmark::DoNotOptimize(times.data());
    benchmark::DoNotOptimize(f);
  }
  mysql_close(m);
}

// ---- backward adjustment

struct AdjustInput {
  Table bars;
  Table factors;
  std::int64_t rows = 0;  // of our adjusted table
  double close_sum = 0;   // of its close prices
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
      ids[k2] = instrument(i / 20);
      days[k2] = first + date::days(i % 20 - 10);
      factor[k2] = 1.0 + static_cast<double>(i % 20) / 10.0;
    }
    a.factors = Table({{"instrument_id", make_column(std::move(ids))},
                       {"trade_date", make_column(std::move(days))},
                       {"ex_cum_factor", make_column(std::move(factor))}});
    const Table out = sr_internal::adjust_backward(a.bars, a.factors);
    a.rows = out.num_rows();
    for (const double v : out.column("close_price").values<double>()) a.close_sum += v;
    const std::string bars_file = local_dir().file("bars.parquet");
    const std::string factors_file = local_dir().file("factors.parquet");
    parquet::write_file(a.bars, bars_file);
    parquet::write_file(a.factors, factors_file);
    ask_duckdb({{"op", "load"}, {"bars", bars_file}, {"factors", factors_file}});
    return a;
  }();
  return in;
}

void BM_BackwardAdjust(benchmark::State& state) {
  const AdjustInput& in = adjust_input();
  for (auto _ : state) {
    Table out = sr_internal::adjust_backward(in.bars, in.factors);
    benchmark::DoNotOptimize(out);
  }
}

double adjust_reference() {
  const AdjustInput& in = adjust_input();
  const DuckAnswer a = ask_duckdb({{"op", "adjust"}, {"threads", 1}});
  if (a.rows != in.rows || std::abs(a.check - in.close_sum) > 1e-6 * std::abs(in.close_sum)) {
    throw std::runtime_error("DuckDB computed a different result");
  }
  return a.ms / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Comparison bench(argc, argv, bench::Timing::real);
  // Real time on every side: Timing::real takes it, external sides give nothing else.
  const auto once = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  bench.group("export_fetch", once)
      .side("store", BM_ExportFetch)
      .external_side("reference", export_reference)
      .external_side("reference_session_kept_all_cores", export_reference_session_kept_all_cores)
      .compare("store", "reference", "<= 0.7")
      .compare("store", "reference_session_kept_all_cores");
  bench.group("plain_path", once)
      .side("store", BM_PlainPath)
      .side("reference", BM_PlainPathReference)
      .compare("store", "reference", "<= 1.3");
  bench.compare("export_fetch/store", "plain_path/store");
  bench.group("backward_adjust", once)
      .side("store", BM_BackwardAdjust)
      .external_side("reference", adjust_reference)
      .compare("store", "reference", "<= 1.0");
  std::cout << bench::read_rows() << " k-line rows\n";
  return bench.run();
}
