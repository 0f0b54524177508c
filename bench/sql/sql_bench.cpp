// Result sets into a Table, and batched inserts, against the bare C clients doing the same work
// in the same run: MariaDB (binary prepared-statement protocol and text protocol) and PostgreSQL
// (binary and text results). Reads the VESMER_* service variables. Each benchmark runs 3
// repetitions, randomly interleaved with the others'; the ratios printed at the end compare the
// medians (--benchmark_filter narrows).
// The references format values the way a hand-written client would (snprintf, to_chars).
//
//   ./sql_bench                  all of it
//   VESMER_BENCH_ROWS=100000     a smaller read table (default 1,000,000 rows x 10 columns)
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sql/backends.hpp"
#include "sql/median_reporter.hpp"
#include "sql/reference_text.hpp"
#include "support/env.hpp"
#include "vesmer/sql/table_sink.hpp"

namespace {

using vesmer::bench::read_rows;

using namespace vesmer;
using namespace vesmer::sql;
using vesmer::sql::testing::server_url;

const std::string kReadTable = "sqlbench_read_" + std::to_string(::getpid());
const std::string kWriteTable = "sqlbench_write_" + std::to_string(::getpid());
constexpr int kInsertRows = 100'000;
constexpr int kChunk = 1000;

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string pg_url(const char* format) {
  return server_url("postgresql", "VESMER_PG") + "?result_format=" + format;
}
std::string my_url(const char* protocol) {
  return server_url("mysql", "VESMER_MYSQL") + "?protocol=" + protocol;
}

std::string select_sql() {
  return "SELECT id, i32, i64, f1, f2, amount, txt, d, ts, flag FROM " + kReadTable;
}

// ---- set-up and tear-down of the benchmark tables

void setup_postgres() {
  auto c = connect(parse_url(pg_url("text")));
  c->execute({"DROP TABLE IF EXISTS " + kReadTable + ", " + kWriteTable, {}});
  const std::string cols =
      " (id bigint, i32 integer, i64 bigint, f1 double precision, f2 double precision, "
      "amount numeric(18,4), txt varchar(20), d date, ts timestamp(6), flag boolean)";
  c->execute({"CREATE TABLE " + kReadTable + cols, {}});
  c->execute({"CREATE TABLE " + kWriteTable + cols, {}});
  c->execute({"INSERT INTO " + kReadTable +
                  " SELECT g, g % 1000, g * 7, g * 0.5, g / 7.0, (g % 10000) / 3.0, 'row' || g, "
                  "date '2020-01-01' + (g % 1000), timestamp '2020-01-01' + g * interval "
                  "'1.000123 second', g % 2 = 0 FROM generate_series(1, " +
                  std::to_string(read_rows()) + ") g",
              {}});
}

void setup_mysql() {
  auto c = connect(parse_url(my_url("text")));
  c->execute({"DROP TABLE IF EXISTS " + kReadTable + ", " + kWriteTable, {}});
  const std::string cols =
      " (id bigint, i32 int, i64 bigint, f1 double, f2 double, amount decimal(18,4), txt "
      "varchar(20), d date, ts datetime(6), flag tinyint)";
  c->execute({"CREATE TABLE " + kReadTable + cols, {}});
  c->execute({"CREATE TABLE " + kWriteTable + cols, {}});
  c->execute({"INSERT INTO " + kReadTable +
                  " SELECT seq, seq % 1000, seq * 7, seq * 0.5, seq / 7.0, (seq % 10000) / 3, "
                  "concat('row', seq), '2020-01-01' + interval (seq % 1000) day, "
                  "timestamp('2020-01-01') + interval seq * 1000123 microsecond, seq % 2 "
                  "FROM seq_1_to_" +
                  std::to_string(read_rows()),
              {}});
}

void teardown(const std::string& url) {
  auto c = connect(parse_url(url));
  c->execute({"DROP TABLE IF EXISTS " + kReadTable, {}});
  c->execute({"DROP TABLE IF EXISTS " + kWriteTable, {}});
}

// What a bare client keeps of a result: one typed vector per column.
struct BareColumns {
  std::vector<std::int64_t> ints[4];  // id, i32, i64, flag
  std::vector<double> doubles[2];
  std::vector<std::string> texts[4];  // dec, txt, d, ts as the client delivers them
  void reserve(std::size_t n) {
    for (auto& v : ints) v.reserve(n);
    for (auto& v : doubles) v.reserve(n);
    for (auto& v : texts) v.reserve(n);
  }
};

// ---- reads through the library

void BM_Library(benchmark::State& state, std::string url) {
  Engine engine(url);
  for (auto _ : state) {
    auto c = engine.acquire();
    Table t = query_table(*c, {url.starts_with("postgresql") ? select_sql() : select_sql(), {}});
    if (t.num_rows() != read_rows()) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * read_rows());
}

// ---- reads through bare libpq

template <class T>
T be(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) == 2)
    return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
  if constexpr (sizeof(T) == 4)
    return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
  if constexpr (sizeof(T) == 8)
    return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
}

void BM_BarePostgres(benchmark::State& state, int format) {
  const Url u = parse_url(pg_url("text"));
  const std::string conninfo = "host=" + u.host + " port=" + std::to_string(u.port) +
                               " user=" + u.user + " password=" + u.password +
                               " dbname=" + u.database;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  const std::string sql = select_sql();
  for (auto _ : state) {
    PGresult* r = PQexecParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, format);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) state.SkipWithError(PQerrorMessage(conn));
    const int n = PQntuples(r);
    BareColumns cols;
    cols.reserve(static_cast<std::size_t>(n));
    for (int row = 0; row < n; ++row) {
      auto v = [&](int c) { return PQgetvalue(r, row, c); };
      auto s = [&](int c) {
        return std::string(v(c), static_cast<std::size_t>(PQgetlength(r, row, c)));
      };
      if (format == 1) {
        cols.ints[0].push_back(be<std::int64_t>(v(0)));
        cols.ints[1].push_back(be<std::int32_t>(v(1)));
        cols.ints[2].push_back(be<std::int64_t>(v(2)));
        const auto f1 = be<std::uint64_t>(v(3)), f2 = be<std::uint64_t>(v(4));
        double d1, d2;
        std::memcpy(&d1, &f1, 8);
        std::memcpy(&d2, &f2, 8);
        cols.doubles[0].push_back(d1);
        cols.doubles[1].push_back(d2);
        cols.texts[0].push_back(s(5));
        cols.texts[1].push_back(s(6));
        cols.ints[3].push_back(be<std::int32_t>(v(7)));  // date: days
        cols.texts[3].push_back(s(8));
        cols.ints[3].push_back(v(9)[0]);
      } else {
        std::int64_t x;
        double d;
        std::from_chars(v(0), v(0) + PQgetlength(r, row, 0), x);
        cols.ints[0].push_back(x);
        std::from_chars(v(1), v(1) + PQgetlength(r, row, 1), x);
        cols.ints[1].push_back(x);
        std::from_chars(v(2), v(2) + PQgetlength(r, row, 2), x);
        cols.ints[2].push_back(x);
        std::from_chars(v(3), v(3) + PQgetlength(r, row, 3), d);
        cols.doubles[0].push_back(d);
        std::from_chars(v(4), v(4) + PQgetlength(r, row, 4), d);
        cols.doubles[1].push_back(d);
        cols.texts[0].push_back(s(5));
        cols.texts[1].push_back(s(6));
        cols.texts[2].push_back(s(7));
        cols.texts[3].push_back(s(8));
        cols.ints[3].push_back(v(9)[0] == 't');
      }
    }
    benchmark::DoNotOptimize(cols);
    PQclear(r);
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * read_rows());
}

// ---- reads through bare MariaDB Connector/C

MYSQL* bare_mysql() {
  const Url u = parse_url(my_url("text"));
  MYSQL* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, u.host.c_str(), u.user.c_str(), u.password.c_str(), u.database.c_str(),
                          static_cast<unsigned>(u.port), nullptr, 0)) {
    std::cerr << mysql_error(m) << "\n";
    std::exit(1);
  }
  return m;
}

void BM_BareMysqlBinary(benchmark::State& state) {
  MYSQL* m = bare_mysql();
  const std::string sql = select_sql();
  for (auto _ : state) {
    MYSQL_STMT* st = mysql_stmt_init(m);
    mysql_stmt_prepare(st, sql.data(), sql.size());
    mysql_stmt_execute(st);
    MYSQL_BIND b[10]{};
    std::int64_t ints[4];
    double dbl[2];
    char dec[32], txt[32];
    unsigned long len[10];
    my_bool nul[10];
    MYSQL_TIME tm[2];
    auto set = [&](int i, enum_field_types t, void* buf, unsigned long size) {
      b[i].buffer_type = t;
      b[i].buffer = buf;
      b[i].buffer_length = size;
      b[i].length = &len[i];
      b[i].is_null = &nul[i];
    };
    set(0, MYSQL_TYPE_LONGLONG, &ints[0], 8);
    set(1, MYSQL_TYPE_LONGLONG, &ints[1], 8);
    set(2, MYSQL_TYPE_LONGLONG, &ints[2], 8);
    set(3, MYSQL_TYPE_DOUBLE, &dbl[0], 8);
    set(4, MYSQL_TYPE_DOUBLE, &dbl[1], 8);
    set(5, MYSQL_TYPE_STRING, dec, sizeof dec);
    set(6, MYSQL_TYPE_STRING, txt, sizeof txt);
    set(7, MYSQL_TYPE_DATE, &tm[0], sizeof tm[0]);
    set(8, MYSQL_TYPE_DATETIME, &tm[1], sizeof tm[1]);
    set(9, MYSQL_TYPE_LONGLONG, &ints[3], 8);
    mysql_stmt_bind_result(st, b);
    BareColumns cols;
    cols.reserve(static_cast<std::size_t>(read_rows()));
    while (mysql_stmt_fetch(st) == 0) {
      cols.ints[0].push_back(ints[0]);
      cols.ints[1].push_back(ints[1]);
      cols.ints[2].push_back(ints[2]);
      cols.doubles[0].push_back(dbl[0]);
      cols.doubles[1].push_back(dbl[1]);
      cols.texts[0].emplace_back(dec, len[5]);
      cols.texts[1].emplace_back(txt, len[6]);
      cols.ints[3].push_back(tm[0].day + tm[0].month * 31 + tm[0].year * 372);
      cols.ints[3].push_back(tm[1].second_part + tm[1].second);
      cols.ints[3].push_back(ints[3]);
    }
    benchmark::DoNotOptimize(cols);
    mysql_stmt_close(st);
  }
  mysql_close(m);
  state.SetItemsProcessed(state.iterations() * read_rows());
}

void BM_BareMysqlText(benchmark::State& state) {
  MYSQL* m = bare_mysql();
  const std::string sql = select_sql();
  for (auto _ : state) {
    mysql_real_query(m, sql.data(), sql.size());
    MYSQL_RES* res = mysql_use_result(m);
    BareColumns cols;
    cols.reserve(static_cast<std::size_t>(read_rows()));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* len = mysql_fetch_lengths(res);
      std::int64_t x;
      double d;
      for (int c : {0, 1, 2}) {
        std::from_chars(row[c], row[c] + len[c], x);
        cols.ints[c].push_back(x);
      }
      for (int c : {3, 4}) {
        std::from_chars(row[c], row[c] + len[c], d);
        cols.doubles[c - 3].push_back(d);
      }
      for (int c : {5, 6, 7, 8}) cols.texts[c - 5].emplace_back(row[c], len[c]);
      std::from_chars(row[9], row[9] + len[9], x);
      cols.ints[3].push_back(x);
    }
    benchmark::DoNotOptimize(cols);
    mysql_free_result(res);
  }
  mysql_close(m);
  state.SetItemsProcessed(state.iterations() * read_rows());
}

// ---- inserts: 100,000 rows in chunks of 1,000

const std::vector<std::string> kWriteColumns = {"id",     "i32", "i64", "f1", "f2",
                                                "amount", "txt", "d",   "ts", "flag"};

std::vector<std::vector<Value>> insert_rows() {
  std::vector<std::vector<Value>> rows;
  rows.reserve(kInsertRows);
  for (int i = 0; i < kInsertRows; ++i) {
    rows.push_back(
        {Value(i), Value(i % 1000), Value(std::int64_t{i} * 7), Value(i * 0.5), Value(i / 7.0),
         Value(Decimal{i % 10000, 2}), Value("row" + std::to_string(i)),
         Value(make_date(2020, 1, 1) + date::days(i % 1000)),
         Value(make_local(2020, 1, 1) + std::chrono::microseconds(std::int64_t{i} * 1000123)),
         Value(i % 2 == 0)});
  }
  return rows;
}

// The text of Decimal{unscaled, 2}, as a bare client would write it.
int decimal_text(char* out, int unscaled) {
  return std::snprintf(out, 32, "%d.%02d", unscaled / 100, unscaled % 100);
}

void truncate(Connection& c) { c.execute({"DELETE FROM " + kWriteTable, {}}); }

void BM_LibraryInsert(benchmark::State& state, std::string url) {
  Engine engine(url);
  const auto rows = insert_rows();
  for (auto _ : state) {
    state.PauseTiming();
    truncate(*engine.acquire());
    state.ResumeTiming();
    auto c = engine.acquire();
    const Dialect& d = c->dialect();
    std::int64_t n = 0;
    for (std::size_t at = 0; at < rows.size(); at += kChunk) {
      Insert ins{.table = kWriteTable, .columns = kWriteColumns};
      ins.rows.assign(
          rows.begin() + static_cast<std::ptrdiff_t>(at),
          rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + kChunk)));
      n += c->execute_all(d.insert(std::move(ins)));
    }
    if (n != kInsertRows) state.SkipWithError("wrong insert count");
  }
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

std::string insert_sql(bool dollar) {
  std::string sql = "INSERT INTO ";
  sql += kWriteTable;
  sql += " (id, i32, i64, f1, f2, amount, txt, d, ts, flag) VALUES ";
  int p = 0;
  for (int r = 0; r < kChunk; ++r) {
    sql += r ? ", (" : "(";
    for (int c = 0; c < 10; ++c) {
      if (c) sql += ", ";
      if (dollar) {
        sql += '$';
        sql += std::to_string(++p);
      } else {
        sql += '?';
      }
    }
    sql += ')';
  }
  return sql;
}

void BM_BarePostgresInsert(benchmark::State& state) {
  const Url u = parse_url(pg_url("text"));
  PGconn* conn =
      PQconnectdb(("host=" + u.host + " port=" + std::to_string(u.port) + " user=" + u.user +
                   " password=" + u.password + " dbname=" + u.database)
                      .c_str());
  const std::string sql = insert_sql(true);
  std::vector<std::string> texts(kChunk * 10);
  std::vector<const char*> values(kChunk * 10);
  for (auto _ : state) {
    state.PauseTiming();
    PQclear(PQexec(conn, ("DELETE FROM " + kWriteTable).c_str()));
    state.ResumeTiming();
    for (int at = 0; at < kInsertRows; at += kChunk) {
      for (int r = 0; r < kChunk; ++r) {
        const int i = at + r;
        std::string* t = &texts[static_cast<std::size_t>(r) * 10];
        char buf[64];
        auto num = [&](auto v) { return std::string(buf, std::to_chars(buf, buf + 64, v).ptr); };
        t[0] = num(i);
        t[1] = num(i % 1000);
        t[2] = num(std::int64_t{i} * 7);
        t[3] = num(i * 0.5);
        t[4] = num(i / 7.0);
        t[5].assign(buf, static_cast<std::size_t>(decimal_text(buf, i % 10000)));
        t[6] = "row" + std::to_string(i);
        t[7].assign(buf, static_cast<std::size_t>(
                             bench::format_day(buf, make_date(2020, 1, 1) + date::days(i % 1000))));
        t[8].assign(buf, static_cast<std::size_t>(bench::format_timestamp(
                             buf, make_local(2020, 1, 1) +
                                      std::chrono::microseconds(std::int64_t{i} * 1000123))));
        t[9] = i % 2 == 0 ? "true" : "false";
      }
      for (std::size_t k = 0; k < texts.size(); ++k) values[k] = texts[k].c_str();
      PGresult* r =
          PQexecParams(conn, sql.c_str(), kChunk * 10, nullptr, values.data(), nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQerrorMessage(conn));
      PQclear(r);
    }
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

void BM_BareMysqlInsert(benchmark::State& state) {
  MYSQL* m = bare_mysql();
  const std::string sql = insert_sql(false);
  MYSQL_STMT* st = mysql_stmt_init(m);
  mysql_stmt_prepare(st, sql.data(), sql.size());
  std::vector<MYSQL_BIND> binds(kChunk * 10);
  std::vector<std::int64_t> ints(kChunk * 4);
  std::vector<double> dbls(kChunk * 2);
  std::vector<std::string> texts(kChunk * 2);
  std::vector<MYSQL_TIME> times(kChunk * 2);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string del = "DELETE FROM " + kWriteTable;
    mysql_real_query(m, del.data(), del.size());
    state.ResumeTiming();
    for (int at = 0; at < kInsertRows; at += kChunk) {
      std::memset(binds.data(), 0, binds.size() * sizeof(MYSQL_BIND));
      for (int r = 0; r < kChunk; ++r) {
        const int i = at + r;
        MYSQL_BIND* b = &binds[static_cast<std::size_t>(r) * 10];
        std::int64_t* in = &ints[static_cast<std::size_t>(r) * 4];
        double* db = &dbls[static_cast<std::size_t>(r) * 2];
        std::string* tx = &texts[static_cast<std::size_t>(r) * 2];
        MYSQL_TIME* tm = &times[static_cast<std::size_t>(r) * 2];
        in[0] = i, in[1] = i % 1000, in[2] = std::int64_t{i} * 7, in[3] = i % 2 == 0;
        db[0] = i * 0.5, db[1] = i / 7.0;
        char dec[32];
        tx[0].assign(dec, static_cast<std::size_t>(decimal_text(dec, i % 10000)));
        tx[1] = "row" + std::to_string(i);
        const auto day = date::year_month_day(make_date(2020, 1, 1) + date::days(i % 1000));
        std::memset(tm, 0, 2 * sizeof(MYSQL_TIME));
        tm[0].year = static_cast<unsigned>(static_cast<int>(day.year()));
        tm[0].month = static_cast<unsigned>(day.month());
        tm[0].day = static_cast<unsigned>(day.day());
        tm[0].time_type = MYSQL_TIMESTAMP_DATE;
        const std::int64_t us = std::int64_t{i} * 1000123;
        tm[1].year = 2020, tm[1].month = 1,
        tm[1].day = 1 + static_cast<unsigned>(us / 86'400'000'000);
        tm[1].hour = static_cast<unsigned>(us / 3'600'000'000 % 24);
        tm[1].minute = static_cast<unsigned>(us / 60'000'000 % 60);
        tm[1].second = static_cast<unsigned>(us / 1'000'000 % 60);
        tm[1].second_part = static_cast<unsigned long>(us % 1'000'000);
        tm[1].time_type = MYSQL_TIMESTAMP_DATETIME;
        auto set = [&](int c, enum_field_types t, void* p, unsigned long n) {
          b[c].buffer_type = t, b[c].buffer = p, b[c].buffer_length = n;
        };
        set(0, MYSQL_TYPE_LONGLONG, &in[0], 8);
        set(1, MYSQL_TYPE_LONGLONG, &in[1], 8);
        set(2, MYSQL_TYPE_LONGLONG, &in[2], 8);
        set(3, MYSQL_TYPE_DOUBLE, &db[0], 8);
        set(4, MYSQL_TYPE_DOUBLE, &db[1], 8);
        set(5, MYSQL_TYPE_NEWDECIMAL, tx[0].data(), tx[0].size());
        set(6, MYSQL_TYPE_STRING, tx[1].data(), tx[1].size());
        set(7, MYSQL_TYPE_DATE, &tm[0], sizeof(MYSQL_TIME));
        set(8, MYSQL_TYPE_DATETIME, &tm[1], sizeof(MYSQL_TIME));
        set(9, MYSQL_TYPE_LONGLONG, &in[3], 8);
      }
      mysql_stmt_bind_param(st, binds.data());
      if (mysql_stmt_execute(st) != 0) state.SkipWithError(mysql_stmt_error(st));
    }
  }
  mysql_stmt_close(st);
  mysql_close(m);
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = bench::MedianReporter::with_interleaving(argc, argv);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  const bool pg = !env_or_empty("VESMER_PG_HOST").empty();
  const bool my = !env_or_empty("VESMER_MYSQL_HOST").empty();
  if (!pg && !my) {
    std::cerr << "no VESMER_PG_HOST / VESMER_MYSQL_HOST: source the services' env.sh first\n";
    return 1;
  }
  struct Pair {
    std::string ours, reference;
  };
  std::vector<Pair> pairs;
  auto add = [](const std::string& name, auto&& fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Iterations(1)
        ->Repetitions(3)
        ->Unit(benchmark::kMillisecond);
  };
  if (my) {
    setup_mysql();
    add("mysql/select/binary/library",
        [](benchmark::State& s) { BM_Library(s, my_url("binary")); });
    add("mysql/select/binary/bare", BM_BareMysqlBinary);
    add("mysql/select/text/library", [](benchmark::State& s) { BM_Library(s, my_url("text")); });
    add("mysql/select/text/bare", BM_BareMysqlText);
    add("mysql/insert/binary/library",
        [](benchmark::State& s) { BM_LibraryInsert(s, my_url("binary")); });
    add("mysql/insert/binary/bare", BM_BareMysqlInsert);
    for (const char* w : {"select/binary", "select/text", "insert/binary"}) {
      pairs.push_back(
          {std::string("mysql/") + w + "/library", std::string("mysql/") + w + "/bare"});
    }
  }
  if (pg) {
    setup_postgres();
    add("postgresql/select/binary/library",
        [](benchmark::State& s) { BM_Library(s, pg_url("binary")); });
    add("postgresql/select/binary/bare", [](benchmark::State& s) { BM_BarePostgres(s, 1); });
    add("postgresql/select/text/library",
        [](benchmark::State& s) { BM_Library(s, pg_url("text")); });
    add("postgresql/select/text/bare", [](benchmark::State& s) { BM_BarePostgres(s, 0); });
    add("postgresql/insert/library",
        [](benchmark::State& s) { BM_LibraryInsert(s, pg_url("binary")); });
    add("postgresql/insert/bare", BM_BarePostgresInsert);
    for (const char* w : {"select/binary", "select/text", "insert"}) {
      pairs.push_back(
          {std::string("postgresql/") + w + "/library", std::string("postgresql/") + w + "/bare"});
    }
  }
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::cout << "\nratio library / bare client in ms (goal <= 1.3), " << read_rows()
            << " rows read, " << kInsertRows << " rows inserted:\n";
  for (const auto& p : pairs) reporter.print_ratio(std::cout, p.ours, p.reference);
  if (my) teardown(my_url("text"));
  if (pg) teardown(pg_url("text"));
  benchmark::Shutdown();
  return 0;
}
