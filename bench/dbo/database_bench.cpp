// The gateway's own cost on PostgreSQL, against references in the same run:
//   insert_many of 100,000 rows  vs  bare libpq multi-row INSERTs of the same 1000-row chunks
//   query(..., "dataframe") of 1,000,000 rows  vs  the driver layer's query_table on one
//   connection (the driver layer's own benchmark compares that with the raw fetch loop)
// Prints the ratios at the end. Needs the test services' VESMER_PG_* variables.
//
//   VESMER_BENCH_ROWS=100000 ./database_bench    a smaller read table
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <charconv>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/env.hpp"
#include "support/services.hpp"
#include "vesmer/dbo/database.hpp"
#include "vesmer/sql/connection.hpp"
#include "vesmer/sql/table_sink.hpp"

namespace {

using vesmer::bench::read_rows;

using namespace vesmer;
using vesmer::testing::env;

const std::string kWriteTable = "dbbench_write_" + std::to_string(::getpid());
const std::string kReadTable = "dbbench_read_" + std::to_string(::getpid());
constexpr int kInsertRows = 100'000;
constexpr int kChunk = 1000;

std::string pg_url() {
  return "postgresql://" + *env("VESMER_PG_USER") + ":" + *env("VESMER_PG_PASSWORD") + "@" +
         *env("VESMER_PG_HOST") + ":" + *env("VESMER_PG_PORT") + "/" + *env("VESMER_PG_DB");
}
std::string pg_conninfo() {
  return "host=" + *env("VESMER_PG_HOST") + " port=" + *env("VESMER_PG_PORT") +
         " user=" + *env("VESMER_PG_USER") + " password=" + *env("VESMER_PG_PASSWORD") +
         " dbname=" + *env("VESMER_PG_DB");
}

const Rows& insert_rows() {
  static const Rows rows = [] {
    Rows out;
    out.reserve(kInsertRows);
    for (int i = 0; i < kInsertRows; ++i) {
      out.push_back({{"id", i},
                     {"qty", std::int64_t{i} * 7},
                     {"price", i * 0.25},
                     {"code", "SYM" + std::to_string(i % 5000)},
                     {"ts", make_local(2024, 1, 2, 9, 30, 0, i)}});
    }
    return out;
  }();
  return rows;
}

void must(PGresult* r, PGconn* c) {
  const auto status = PQresultStatus(r);
  PQclear(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(PQerrorMessage(c));
  }
}

void setup() {
  Database db(pg_url());
  db.execute("DROP TABLE IF EXISTS " + kWriteTable + ", " + kReadTable);
  db.execute("CREATE TABLE " + kWriteTable +
             " (id bigint PRIMARY KEY, qty bigint, price double precision, code text, "
             "ts timestamp(6))");
  db.execute("CREATE TABLE " + kReadTable +
             " AS SELECT g AS id, g * 7 AS qty, "
             "g * 0.25::double precision AS price, 'SYM' || (g % 5000) AS code, "
             "TIMESTAMP '2024-01-02 09:30:00' + g * INTERVAL '1 microsecond' AS ts "
             "FROM generate_series(1, " +
             std::to_string(read_rows()) + ") AS g");
}

void teardown() {
  Database db(pg_url());
  db.execute("DROP TABLE IF EXISTS " + kWriteTable + ", " + kReadTable);
}

void BM_GatewayInsertMany(benchmark::State& state) {
  Database db(pg_url());
  const Rows& rows = insert_rows();
  for (auto _ : state) {
    state.PauseTiming();
    db.execute("TRUNCATE " + kWriteTable);
    state.ResumeTiming();
    benchmark::DoNotOptimize(db.insert_many(kWriteTable, rows, kChunk));
  }
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

// The bare client: one multi-row INSERT with text parameters per 1000-row chunk.
void BM_RawLibpqInsert(benchmark::State& state) {
  PGconn* c = PQconnectdb(pg_conninfo().c_str());
  std::string sql = "INSERT INTO " + kWriteTable + " (id, qty, price, code, ts) VALUES ";
  for (int r = 0; r < kChunk; ++r) {
    sql += r ? ",(" : "(";
    for (int k = 0; k < 5; ++k) sql += (k ? ",$" : "$") + std::to_string(r * 5 + k + 1);
    sql += ")";
  }
  std::vector<std::string> text(kChunk * 5);
  std::vector<const char*> values(kChunk * 5);
  for (auto _ : state) {
    state.PauseTiming();
    must(PQexec(c, ("TRUNCATE " + kWriteTable).c_str()), c);
    state.ResumeTiming();
    for (int base = 0; base < kInsertRows; base += kChunk) {
      for (int r = 0; r < kChunk; ++r) {
        const int i = base + r;
        text[r * 5] = std::to_string(i);
        text[r * 5 + 1] = std::to_string(std::int64_t{i} * 7);
        char buf[32];
        text[r * 5 + 2].assign(buf, std::to_chars(buf, buf + 32, i * 0.25).ptr);
        text[r * 5 + 3] = "SYM" + std::to_string(i % 5000);
        text[r * 5 + 4] = format_local(make_local(2024, 1, 2, 9, 30, 0, i));
      }
      for (int k = 0; k < kChunk * 5; ++k) values[k] = text[k].c_str();
      must(PQexecParams(c, sql.c_str(), kChunk * 5, nullptr, values.data(), nullptr, nullptr, 0),
           c);
    }
  }
  PQfinish(c);
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

void BM_GatewayQueryDataframe(benchmark::State& state) {
  Database db(pg_url());
  const std::string sql = "SELECT id, qty, price, code, ts FROM " + kReadTable;
  for (auto _ : state) {
    Table t = db.query(sql, "dataframe").dataframe();
    benchmark::DoNotOptimize(t.num_rows());
  }
  state.SetItemsProcessed(state.iterations() * read_rows());
}

void BM_DriverQueryTable(benchmark::State& state) {
  auto conn = sql::connect(sql::parse_url(pg_url()));
  const sql::Statement stmt{"SELECT id, qty, price, code, ts FROM " + kReadTable, {}};
  for (auto _ : state) {
    Table t = sql::query_table(*conn, stmt);
    benchmark::DoNotOptimize(t.num_rows());
  }
  state.SetItemsProcessed(state.iterations() * read_rows());
}

BENCHMARK(BM_GatewayInsertMany)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawLibpqInsert)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GatewayQueryDataframe)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DriverQueryTable)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's real time per iteration, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (!env("VESMER_PG_HOST")) {
    std::cerr << "database_bench needs the test services (source the services' env.sh)\n";
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  setup();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  teardown();
  const auto ratio = [&](const char* a, const char* b) {
    if (!reporter.times.contains(a) || !reporter.times.contains(b)) return;
    std::cout << a << " / " << b << " = " << reporter.times[a] / reporter.times[b] << "\n";
  };
  ratio("BM_GatewayInsertMany/min_time:2.000", "BM_RawLibpqInsert/min_time:2.000");
  ratio("BM_GatewayQueryDataframe/min_time:2.000", "BM_DriverQueryTable/min_time:2.000");
  return 0;
}
