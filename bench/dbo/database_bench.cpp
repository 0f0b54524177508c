// The gateway's own cost on PostgreSQL and MariaDB, against references in the same run:
//   insert_many of 100,000 rows  vs  the bare client sending the same 1000-row multi-row INSERTs
//     (libpq with text parameters; MariaDB Connector/C, one prepared statement, binary
//     parameters), from the same values made before the timing, formatting them as a
//     hand-written client would
//   query(..., "dataframe") of 1,000,000 rows  vs  the driver layer's query_table on one
//     connection (the driver layer's own benchmark compares that with the raw fetch loop)
// One iteration per repetition, real time. Runs the servers whose VESMER_PG_* / VESMER_MYSQL_*
// variables are set.
//
//   VESMER_BENCH_ROWS=100000 ./database_bench    a smaller read table
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "sql/reference_text.hpp"
#include "support/comparison.hpp"
#include "support/env.hpp"
#include "support/services.hpp"
#include "vesmer/dbo/database.hpp"
#include "vesmer/sql/connection.hpp"
#include "vesmer/sql/table_sink.hpp"

namespace {

using vesmer::bench::read_rows;

using namespace vesmer;
using vesmer::testing::env;

// The process id in both table names keeps two runs on the same server from sharing tables;
// teardown drops them after the run.
const std::string kWriteTable = "dbbench_write_" + std::to_string(::getpid());
const std::string kReadTable = "dbbench_read_" + std::to_string(::getpid());
constexpr int kInsertRows = 100'000;
// Rows per INSERT statement: 100,000 rows make 100 statements, each with 1000 x 5 = 5000
// placeholders.
constexpr int kChunk = 1000;

// Each VESMER_PG_* value is dereferenced directly, so all five must be set before this is called;
// main checks only the host.
std::string pg_url() {
  return "postgresql://" + *env("VESMER_PG_USER") + ":" + *env("VESMER_PG_PASSWORD") + "@" +
         *env("VESMER_PG_HOST") + ":" + *env("VESMER_PG_PORT") + "/" + *env("VESMER_PG_DB");
}
std::string my_url() {
  return "mysql://" + *env("VESMER_MYSQL_USER") + ":" + *env("VESMER_MYSQL_PASSWORD") + "@" +
         *env("VESMER_MYSQL_HOST") + ":" + *env("VESMER_MYSQL_PORT") + "/" +
         *env("VESMER_MYSQL_DB");
}
// A libpq key=value string built from the same variables, so the bare client connects without the
// gateway's URL parsing.
std::string pg_conninfo() {
  return "host=" + *env("VESMER_PG_HOST") + " port=" + *env("VESMER_PG_PORT") +
         " user=" + *env("VESMER_PG_USER") + " password=" + *env("VESMER_PG_PASSWORD") +
         " dbname=" + *env("VESMER_PG_DB");
}

// The values of row i, as the rows and both references make them.
LocalTime row_time(int i) { return make_local(2024, 1, 2, 9, 30, 0, i); }

// The rows to insert in the types a bare client would hold them in, made before the timing as
// the gateway's Rows are.
struct InsertInput {
  // Parallel columns: index i in every vector is row i.
  std::vector<std::int64_t> id, qty;
  std::vector<double> price;
  std::vector<std::string> code;
  std::vector<LocalTime> ts;
};

// Built once on first use and kept for the run, so the gateway's Rows and both bare clients send
// the same values and the building is never timed.
const InsertInput& insert_input() {
  static const InsertInput in = [] {
    InsertInput r;
    for (int i = 0; i < kInsertRows; ++i) {
      r.id.push_back(i);
      r.qty.push_back(std::int64_t{i} * 7);
      r.price.push_back(i * 0.25);
      // The code repeats every 5000 rows: row 5001 gets "SYM1", like the read table's 'SYM' || (g
      // % 5000).
      r.code.push_back("SYM" + std::to_string(i % 5000));
      r.ts.push_back(row_time(i));
    }
    return r;
  }();
  return in;
}

// Copies each input row into the gateway's Rows; the first call comes before the timed loop of
// BM_GatewayInsertMany.
const Rows& insert_rows() {
  static const Rows rows = [] {
    const InsertInput& in = insert_input();
    Rows out;
    out.reserve(kInsertRows);
    for (std::size_t i = 0; i < kInsertRows; ++i) {
      out.push_back({{"id", in.id[i]},
                     {"qty", in.qty[i]},
                     {"price", in.price[i]},
                     {"code", in.code[i]},
                     {"ts", in.ts[i]}});
    }
    return out;
  }();
  return rows;
}

void setup_postgres() {
  Database db(pg_url());
  // Dropping first replaces tables left by an earlier run that had the same process id.
  db.execute("DROP TABLE IF EXISTS " + kWriteTable + ", " + kReadTable);
  db.execute("CREATE TABLE " + kWriteTable +
             " (id bigint PRIMARY KEY, qty bigint, price double precision, code text, "
             "ts timestamp(6))");
  // The read table is generated on the server with read_rows() rows, ids starting at 1, so no
  // client insert time is spent on it.
  db.execute("CREATE TABLE " + kReadTable +
             " AS SELECT g AS id, g * 7 AS qty, "
             "g * 0.25::double precision AS price, 'SYM' || (g % 5000) AS code, "
             "TIMESTAMP '2024-01-02 09:30:00' + g * INTERVAL '1 microsecond' AS ts "
             "FROM generate_series(1, " +
             std::to_string(read_rows()) + ") AS g");
}

void setup_mysql() {
  Database db(my_url());
  db.execute("DROP TABLE IF EXISTS " + kWriteTable + ", " + kReadTable);
  db.execute("CREATE TABLE " + kWriteTable +
             " (id bigint PRIMARY KEY, qty bigint, price double, code varchar(32), "
             "ts datetime(6))");
  // seq_1_to_N is a MariaDB sequence-engine table, so the row count is spelled into the table
  // name.
  db.execute("CREATE TABLE " + kReadTable +
             " AS SELECT seq AS id, seq * 7 AS qty, seq * 0.25e0 AS price, "
             "concat('SYM', seq % 5000) AS code, "
             "timestamp('2024-01-02 09:30:00') + interval seq microsecond AS ts "
             "FROM seq_1_to_" +
             std::to_string(read_rows()));
}

void teardown(const std::string& url) {
  Database db(url);
  db.execute("DROP TABLE IF EXISTS " + kWriteTable);
  db.execute("DROP TABLE IF EXISTS " + kReadTable);
}

// ---- insert_many

void BM_GatewayInsertMany(benchmark::State& state, const std::string& url) {
  Database db(url);
  const Rows& rows = insert_rows();
  for (auto _ : state) {
    // Emptying the table outside the timing lets every iteration insert the same primary keys
    // without conflicts.
    state.PauseTiming();
    db.execute("TRUNCATE TABLE " + kWriteTable);
    state.ResumeTiming();
    if (db.insert_many(kWriteTable, rows, kChunk) != kInsertRows) {
      state.SkipWithError("wrong insert count");
    }
  }
  // Items are rows, so the report shows rows per second.
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

// The status is read before PQclear frees the result; the error text comes from the connection,
// which outlives the result.
void must(PGresult* r, PGconn* c) {
  const auto status = PQresultStatus(r);
  PQclear(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(PQerrorMessage(c));
  }
}

// Builds one chunk's statement text once; placeholders are numbered row by row, so row 2, column 0
// is $11 (2 x 5 + 0 + 1). MySQL takes unnumbered '?'.
std::string multi_row_insert(bool dollar) {
  std::string sql = "INSERT INTO " + kWriteTable + " (id, qty, price, code, ts) VALUES ";
  for (int r = 0; r < kChunk; ++r) {
    sql += r ? ",(" : "(";
    for (int k = 0; k < 5; ++k) {
      if (k) sql += ",";
      if (dollar) {
        sql += '$';
        sql += std::to_string(r * 5 + k + 1);
      } else {
        sql += '?';
      }
    }
    sql += ")";
  }
  return sql;
}

// libpq: one multi-row INSERT with text parameters per 1000-row chunk, the numbers and the time
// formatted into buffers, the code passed from the input's own strings.
void BM_BarePostgresInsert(benchmark::State& state) {
  PGconn* c = PQconnectdb(pg_conninfo().c_str());
  const std::string sql = multi_row_insert(true);
  const InsertInput& in = insert_input();
  // One 32-byte buffer per parameter, reused by every chunk; values holds the pointers libpq
  // reads.
  std::vector<std::array<char, 32>> buffers(kChunk * 5);
  std::vector<const char*> values(kChunk * 5);
  for (auto _ : state) {
    state.PauseTiming();
    must(PQexec(c, ("TRUNCATE TABLE " + kWriteTable).c_str()), c);
    state.ResumeTiming();
    for (int base = 0; base < kInsertRows; base += kChunk) {
      for (int r = 0; r < kChunk; ++r) {
        const auto i = static_cast<std::size_t>(base + r);
        const auto k = static_cast<std::size_t>(r) * 5;
        const auto num = [&](std::size_t column, auto v) {
          values[k + column] = bench::format_number(buffers[k + column].data(), v);
        };
        num(0, in.id[i]);
        num(1, in.qty[i]);
        num(2, in.price[i]);
        // The code column points into the static input's own string, so it is not copied.
        values[k + 3] = in.code[i].c_str();
        bench::format_timestamp(buffers[k + 4].data(), in.ts[i]);
        values[k + 4] = buffers[k + 4].data();
      }
      // Null types, lengths and formats send every parameter as text and let the server infer the
      // types; the last 0 asks for a text result.
      must(PQexecParams(c, sql.c_str(), kChunk * 5, nullptr, values.data(), nullptr, nullptr, 0),
           c);
    }
  }
  PQfinish(c);
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

MYSQL* bare_mysql() {
  MYSQL* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, env("VESMER_MYSQL_HOST")->c_str(), env("VESMER_MYSQL_USER")->c_str(),
                          env("VESMER_MYSQL_PASSWORD")->c_str(), env("VESMER_MYSQL_DB")->c_str(),
                          static_cast<unsigned>(std::stoi(*env("VESMER_MYSQL_PORT"))), nullptr,
                          0)) {
    throw std::runtime_error(mysql_error(m));
  }
  return m;
}

// MariaDB Connector/C: one prepared multi-row INSERT, binary parameters bound per chunk where
// the input holds them, the time as MYSQL_TIME.
void BM_BareMysqlInsert(benchmark::State& state) {
  MYSQL* m = bare_mysql();
  const std::string sql = multi_row_insert(false);
  // Prepared once outside the timing; each chunk only rebinds and executes.
  MYSQL_STMT* st = mysql_stmt_init(m);
  if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) {
    throw std::runtime_error(mysql_stmt_error(st));
  }
  const InsertInput& in = insert_input();
  std::vector<MYSQL_BIND> binds(kChunk * 5);
  // One MYSQL_TIME per row of the chunk, since each bind points at its own time until the execute.
  std::vector<MYSQL_TIME> times(kChunk);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string del = "TRUNCATE TABLE " + kWriteTable;
    mysql_real_query(m, del.data(), del.size());
    state.ResumeTiming();
    for (int base = 0; base < kInsertRows; base += kChunk) {
      // Zeroing every bind before each chunk leaves is_null, length and the other fields unset, so
      // only type, buffer and length matter.
      std::memset(binds.data(), 0, binds.size() * sizeof(MYSQL_BIND));
      for (int r = 0; r < kChunk; ++r) {
        const auto i = static_cast<std::size_t>(base + r);
        const auto k = static_cast<std::size_t>(r);
        MYSQL_BIND* b = &binds[k * 5];
        const LocalTime t = in.ts[i];
        // us is the time's microseconds since midnight: 09:30:00.000005 gives 34,200,000,005, so
        // hour 9, minute 30 (570 % 60), second 0 and second_part 5.
        const auto day = date::floor<date::days>(t);
        const date::year_month_day ymd(date::sys_days(day.time_since_epoch()));
        const std::int64_t us = (t - day).count();
        MYSQL_TIME& tm = times[k];
        std::memset(&tm, 0, sizeof tm);
        tm.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
        tm.month = static_cast<unsigned>(ymd.month());
        tm.day = static_cast<unsigned>(ymd.day());
        tm.hour = static_cast<unsigned>(us / 3'600'000'000);
        tm.minute = static_cast<unsigned>(us / 60'000'000 % 60);
        tm.second = static_cast<unsigned>(us / 1'000'000 % 60);
        tm.second_part = static_cast<unsigned long>(us % 1'000'000);
        tm.time_type = MYSQL_TIMESTAMP_DATETIME;
        auto set = [&](int c, enum_field_types type, const void* p, unsigned long n) {
          // Buffers point at the static input, so nothing is copied before execute.
          b[c].buffer_type = type, b[c].buffer = const_cast<void*>(p), b[c].buffer_length = n;
        };
        set(0, MYSQL_TYPE_LONGLONG, &in.id[i], 8);
        set(1, MYSQL_TYPE_LONGLONG, &in.qty[i], 8);
        set(2, MYSQL_TYPE_DOUBLE, &in.price[i], 8);
        set(3, MYSQL_TYPE_STRING, in.code[i].data(), in.code[i].size());
        set(4, MYSQL_TYPE_DATETIME, &tm, sizeof tm);
      }
      // Rebound for each chunk because the buffer pointers move to the next 1000 rows.
      mysql_stmt_bind_param(st, binds.data());
      if (mysql_stmt_execute(st) != 0) state.SkipWithError(mysql_stmt_error(st));
    }
  }
  mysql_stmt_close(st);
  mysql_close(m);
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

// ---- query into a table

std::string read_sql() { return "SELECT id, qty, price, code, ts FROM " + kReadTable; }

void BM_GatewayQueryDataframe(benchmark::State& state, const std::string& url) {
  Database db(url);
  // One query before the loop makes sure the connection is open, so the timing holds only the
  // read.
  db.query("SELECT 1");  // connected before the timing, as the driver side is
  for (auto _ : state) {
    // Asks the gateway for a dataframe result and takes the table out of it, which is the path
    // being measured against the driver's query_table.
    Table t = db.query(read_sql(), "dataframe").dataframe();
    if (t.num_rows() != read_rows()) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * read_rows());
}

void BM_DriverQueryTable(benchmark::State& state, const std::string& url) {
  // The driver side parses the same URL and connects outside the timing, then runs query_table on
  // that one connection.
  auto conn = sql::connect(sql::parse_url(url));
  const sql::Statement stmt{read_sql(), {}};
  for (auto _ : state) {
    Table t = sql::query_table(*conn, stmt);
    if (t.num_rows() != read_rows()) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * read_rows());
}

}  // namespace

int main(int argc, char** argv) {
  bench::Comparison bench(argc, argv, bench::Timing::real);
  // Only the host variable decides which server runs; the other variables of that server are then
  // read without checks.
  const bool pg = env("VESMER_PG_HOST").has_value();
  const bool my = env("VESMER_MYSQL_HOST").has_value();
  if (!pg && !my) {
    std::cerr << "database_bench needs the test services (source the services' env.sh)\n";
    return 1;
  }
  const auto once = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  // Registers two comparison groups for one server; the bare insert comes in as a body, so each
  // server passes its own client.
  const auto add = [&](const std::string& server, const std::string& url,
                       bench::Comparison::Body bare_insert) {
    bench.group(server + "/insert_many", once)
        .side("gateway", [url](benchmark::State& s) { BM_GatewayInsertMany(s, url); })
        .side("bare", std::move(bare_insert))
        .compare("gateway", "bare", "<= 1.1");
    bench.group(server + "/query_dataframe", once)
        .side("gateway", [url](benchmark::State& s) { BM_GatewayQueryDataframe(s, url); })
        .side("driver", [url](benchmark::State& s) { BM_DriverQueryTable(s, url); })
        .compare("gateway", "driver");
  };
  if (pg) {
    // The tables are made before the groups are run, and each group uses the tables of its own
    // server.
    setup_postgres();
    add("postgresql", pg_url(), BM_BarePostgresInsert);
  }
  if (my) {
    setup_mysql();
    add("mysql", my_url(), BM_BareMysqlInsert);
  }
  std::cout << kInsertRows << " rows inserted, " << read_rows() << " rows read per repetition\n";
  const int rc = bench.run();
  // Teardown runs only after every group has finished, and only for the servers that were set up.
  if (pg) teardown(pg_url());
  if (my) teardown(my_url());
  return rc;
}
