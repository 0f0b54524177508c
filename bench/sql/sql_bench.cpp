// Result sets into a Table, and batched inserts, against the bare C clients doing the same work
// in the same run: MariaDB (binary prepared-statement protocol and text protocol) and PostgreSQL
// (the library's text results against libpq's loops over text and binary results; and a two-cell
// read, 1,000 times, its text repeated or new each time, against libpq's PQexec). Reads the
// VESMER_* service variables; a server's groups run only when its host is named. One iteration
// per repetition, real time. The references start from inputs made before the timing, as the
// library's do, and convert what they read into the types the library's table holds (dates as
// days, times as microseconds, decimals as unscaled integers), reading and writing text the way a
// hand-written client would (from_chars, to_chars, snprintf, fixed-position digits).
// SQLite, which needs no server, against the sqlite3 calls the library makes:
//   sqlite/connect                           1,000 connects to a database file
//   sqlite/connect/with_{0,1000,5000}_open   the same while that many in-memory connections are
//                                            open, so that a connect's cost shows any growth
//                                            with the connections a process holds
//   sqlite/insert                            10,000 one-row inserts in autocommit
//   sqlite/select/small, small_8_threads     20,000 reads by key, on one thread and on 8
//   sqlite/select/small_in_transaction/attached_{0,1,5}, small_autocommit/attached_{0,5}
//                                            the reads on one connection with that many other
//                                            files attached, inside one transaction or each in
//                                            autocommit: an attachment must not cost a read
//                                            anything, so the ratio stays the same across them
//   fork/sqlite_connections_open             forks of a process holding SQLite connections,
//                                            against the bare system call
//   fork/sqlite_reads_8_threads              the reads on 8 threads while one more makes 200
//                                            forks, against bare reads and forks
//
//   ./sql_bench                  all of it (PostgreSQL and MariaDB only when VESMER_PG_HOST and
//                                VESMER_MYSQL_HOST are set: source the test services' env.sh)
//   VESMER_BENCH_ROWS=100000     a smaller read table (default 1,000,000 rows x 10 columns)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sql/backends.hpp"
#include "sql/reference_text.hpp"
#include "support/comparison.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"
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

std::string pg_url() { return server_url("postgresql", "VESMER_PG"); }
std::string my_url(const char* protocol) {
  return server_url("mysql", "VESMER_MYSQL") + "?protocol=" + protocol;
}

std::string select_sql() {
  return "SELECT id, i32, i64, f1, f2, amount, txt, d, ts, flag FROM " + kReadTable;
}

// ---- set-up and tear-down of the benchmark tables

void setup_postgres() {
  auto c = connect(parse_url(pg_url()));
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

// What a bare client keeps of a result: one typed vector per column, in the types the library's
// table holds (the date as days, the time as microseconds, the decimal as its unscaled value:
// numeric(18,4) fits an int64). The data holds no nulls, so the references check for none.
struct BareColumns {
  std::vector<std::int64_t> id, i64, amount, ts;
  std::vector<std::int32_t> i32, d;
  std::vector<double> f1, f2;
  std::vector<std::string> txt;
  std::vector<std::uint8_t> flag;
  void reserve(std::size_t n) {
    for (auto* v : {&id, &i64, &amount, &ts}) v->reserve(n);
    for (auto* v : {&i32, &d}) v->reserve(n);
    f1.reserve(n);
    f2.reserve(n);
    txt.reserve(n);
    flag.reserve(n);
  }
};

constexpr int kAmountScale = 4;

// ---- reads through the library

void BM_Library(benchmark::State& state, std::string url) {
  Engine engine(url);
  engine.acquire();  // connected before the timing, as the bare clients are
  for (auto _ : state) {
    auto c = engine.acquire();
    Table t = query_table(*c, {select_sql(), {}});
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

double be_double(const char* p) {
  const auto bits = be<std::uint64_t>(p);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// A numeric in PostgreSQL's binary form (digit count, weight, sign, display scale, then digits
// in base 10,000) as its unscaled value at kAmountScale = 4 digits, one base-10,000 digit.
std::int64_t pg_numeric_scale4(const char* p) {
  const int n = be<std::int16_t>(p);
  const int weight = be<std::int16_t>(p + 2);
  const bool negative = be<std::uint16_t>(p + 4) == 0x4000;
  std::int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    const int power = weight - i + 1;  // of 10,000 in the unscaled value
    std::int64_t digit = be<std::int16_t>(p + 8 + 2 * i);
    for (int k = 0; k < power; ++k) digit *= 10'000;
    if (power >= 0) v += digit;
  }
  return negative ? -v : v;
}

constexpr std::int32_t kPgEpochDays = 10'957;  // 2000-01-01 from 1970-01-01
constexpr std::int64_t kPgEpochMicros = std::int64_t{kPgEpochDays} * 86'400'000'000;

void BM_BarePostgres(benchmark::State& state, int format) {
  const Url u = parse_url(pg_url());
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
      auto len = [&](int c) { return static_cast<std::size_t>(PQgetlength(r, row, c)); };
      if (format == 1) {
        cols.id.push_back(be<std::int64_t>(v(0)));
        cols.i32.push_back(be<std::int32_t>(v(1)));
        cols.i64.push_back(be<std::int64_t>(v(2)));
        cols.f1.push_back(be_double(v(3)));
        cols.f2.push_back(be_double(v(4)));
        cols.amount.push_back(pg_numeric_scale4(v(5)));
        cols.txt.emplace_back(v(6), len(6));
        cols.d.push_back(be<std::int32_t>(v(7)) + kPgEpochDays);
        cols.ts.push_back(be<std::int64_t>(v(8)) + kPgEpochMicros);
        cols.flag.push_back(static_cast<std::uint8_t>(v(9)[0]));
      } else {
        std::int64_t x;
        double d;
        std::from_chars(v(0), v(0) + len(0), x);
        cols.id.push_back(x);
        std::from_chars(v(1), v(1) + len(1), x);
        cols.i32.push_back(static_cast<std::int32_t>(x));
        std::from_chars(v(2), v(2) + len(2), x);
        cols.i64.push_back(x);
        std::from_chars(v(3), v(3) + len(3), d);
        cols.f1.push_back(d);
        std::from_chars(v(4), v(4) + len(4), d);
        cols.f2.push_back(d);
        cols.amount.push_back(bench::parse_decimal(v(5), len(5), kAmountScale));
        cols.txt.emplace_back(v(6), len(6));
        cols.d.push_back(bench::parse_day(v(7)));
        cols.ts.push_back(bench::parse_timestamp(v(8), len(8)));
        cols.flag.push_back(v(9)[0] == 't');
      }
    }
    benchmark::DoNotOptimize(cols);
    PQclear(r);
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * read_rows());
}

// ---- a small read, many times: the round trips and the fixed cost of a statement

constexpr int kSmallReads = 1000;

// The small read's text: the same each time, or new each time as a text built with a literal
// value is (each side counts on from where its last read stopped, so no text comes twice).
class SmallSql {
 public:
  explicit SmallSql(bool fresh) : fresh_(fresh) {}
  const std::string& next() {
    if (sql_.empty() || fresh_) {
      sql_ = "SELECT " + std::to_string(fresh_ ? ++count_ : 1) + "::int8 AS n, 'x'::text AS t";
    }
    return sql_;
  }

 private:
  bool fresh_;
  std::int64_t count_ = 0;
  std::string sql_;
};

// The reads on one connection, as the reference makes them, the rows into a Table. (A pooled
// connection acquired per read would add the pool's liveness check, a round trip of its own,
// unless pre_ping is off.)
void BM_LibrarySmall(benchmark::State& state, bool fresh) {
  Engine engine(pg_url());
  auto c = engine.acquire();
  SmallSql sql(fresh);
  for (auto _ : state) {
    for (int i = 0; i < kSmallReads; ++i) {
      Table t = query_table(*c, {sql.next(), {}});
      if (t.num_rows() != 1) state.SkipWithError("wrong row count");
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallReads);
}

// libpq's PQexec of the same text (the simple protocol, one round trip), the two cells read into
// an integer and a string.
void BM_BarePostgresSmall(benchmark::State& state, bool fresh) {
  const Url u = parse_url(pg_url());
  PGconn* conn =
      PQconnectdb(("host=" + u.host + " port=" + std::to_string(u.port) + " user=" + u.user +
                   " password=" + u.password + " dbname=" + u.database)
                      .c_str());
  SmallSql sql(fresh);
  for (auto _ : state) {
    for (int i = 0; i < kSmallReads; ++i) {
      PGresult* r = PQexec(conn, sql.next().c_str());
      if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
        state.SkipWithError(PQerrorMessage(conn));
      }
      std::int64_t n = 0;
      const char* v = PQgetvalue(r, 0, 0);
      std::from_chars(v, v + PQgetlength(r, 0, 0), n);
      std::string t(PQgetvalue(r, 0, 1), static_cast<std::size_t>(PQgetlength(r, 0, 1)));
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(t);
      PQclear(r);
    }
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * kSmallReads);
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

std::int64_t micros_of(const MYSQL_TIME& t) {
  const std::int64_t seconds = t.hour * 3600 + t.minute * 60 + t.second;
  return std::int64_t{bench::days_of(static_cast<int>(t.year), t.month, t.day)} * 86'400'000'000 +
         seconds * 1'000'000 + static_cast<std::int64_t>(t.second_part);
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
      cols.id.push_back(ints[0]);
      cols.i32.push_back(static_cast<std::int32_t>(ints[1]));
      cols.i64.push_back(ints[2]);
      cols.f1.push_back(dbl[0]);
      cols.f2.push_back(dbl[1]);
      cols.amount.push_back(bench::parse_decimal(dec, len[5], kAmountScale));
      cols.txt.emplace_back(txt, len[6]);
      cols.d.push_back(bench::days_of(static_cast<int>(tm[0].year), tm[0].month, tm[0].day));
      cols.ts.push_back(micros_of(tm[1]));
      cols.flag.push_back(static_cast<std::uint8_t>(ints[3]));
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
      std::from_chars(row[0], row[0] + len[0], x);
      cols.id.push_back(x);
      std::from_chars(row[1], row[1] + len[1], x);
      cols.i32.push_back(static_cast<std::int32_t>(x));
      std::from_chars(row[2], row[2] + len[2], x);
      cols.i64.push_back(x);
      std::from_chars(row[3], row[3] + len[3], d);
      cols.f1.push_back(d);
      std::from_chars(row[4], row[4] + len[4], d);
      cols.f2.push_back(d);
      cols.amount.push_back(bench::parse_decimal(row[5], len[5], kAmountScale));
      cols.txt.emplace_back(row[6], len[6]);
      cols.d.push_back(bench::parse_day(row[7]));
      cols.ts.push_back(bench::parse_timestamp(row[8], len[8]));
      std::from_chars(row[9], row[9] + len[9], x);
      cols.flag.push_back(static_cast<std::uint8_t>(x));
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

// The rows to insert in the types a bare client would hold them in, made before the timing as
// the library's rows of Values are; the decimal's unscaled value has 2 digits after the point.
struct InsertInput {
  std::vector<std::int64_t> id, i32, i64, amount, flag;
  std::vector<double> f1, f2;
  std::vector<std::string> txt;
  std::vector<Date> d;
  std::vector<LocalTime> ts;
};

const InsertInput& insert_input() {
  static const InsertInput in = [] {
    InsertInput r;
    for (int i = 0; i < kInsertRows; ++i) {
      r.id.push_back(i);
      r.i32.push_back(i % 1000);
      r.i64.push_back(std::int64_t{i} * 7);
      r.f1.push_back(i * 0.5);
      r.f2.push_back(i / 7.0);
      r.amount.push_back(i % 10000);
      r.txt.push_back("row" + std::to_string(i));
      r.d.push_back(make_date(2020, 1, 1) + date::days(i % 1000));
      r.ts.push_back(make_local(2020, 1, 1) + std::chrono::microseconds(std::int64_t{i} * 1000123));
      r.flag.push_back(i % 2 == 0);
    }
    return r;
  }();
  return in;
}

std::vector<std::vector<Value>> insert_rows() {
  const InsertInput& in = insert_input();
  std::vector<std::vector<Value>> rows;
  rows.reserve(kInsertRows);
  for (std::size_t i = 0; i < kInsertRows; ++i) {
    rows.push_back({Value(in.id[i]), Value(static_cast<int>(in.i32[i])), Value(in.i64[i]),
                    Value(in.f1[i]), Value(in.f2[i]), Value(Decimal{in.amount[i], 2}),
                    Value(in.txt[i]), Value(in.d[i]), Value(in.ts[i]), Value(in.flag[i] != 0)});
  }
  return rows;
}

// The text of Decimal{unscaled, 2}, as a bare client would write it.
int decimal_text(char* out, std::int64_t unscaled) {
  return std::snprintf(out, 32, "%lld.%02lld", static_cast<long long>(unscaled / 100),
                       static_cast<long long>(unscaled % 100));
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

// libpq with text parameters: the numbers, the decimal, the date and the time formatted into
// buffers, the text passed from the input's own strings.
void BM_BarePostgresInsert(benchmark::State& state) {
  const Url u = parse_url(pg_url());
  PGconn* conn =
      PQconnectdb(("host=" + u.host + " port=" + std::to_string(u.port) + " user=" + u.user +
                   " password=" + u.password + " dbname=" + u.database)
                      .c_str());
  const std::string sql = insert_sql(true);
  const InsertInput& in = insert_input();
  std::vector<std::array<char, 32>> buffers(kChunk * 10);
  std::vector<const char*> values(kChunk * 10);
  for (auto _ : state) {
    state.PauseTiming();
    PQclear(PQexec(conn, ("DELETE FROM " + kWriteTable).c_str()));
    state.ResumeTiming();
    for (int at = 0; at < kInsertRows; at += kChunk) {
      for (int r = 0; r < kChunk; ++r) {
        const auto i = static_cast<std::size_t>(at + r);
        const auto k = static_cast<std::size_t>(r) * 10;
        const auto num = [&](std::size_t column, auto v) {
          values[k + column] = bench::format_number(buffers[k + column].data(), v);
        };
        num(0, in.id[i]);
        num(1, in.i32[i]);
        num(2, in.i64[i]);
        num(3, in.f1[i]);
        num(4, in.f2[i]);
        decimal_text(buffers[k + 5].data(), in.amount[i]);
        values[k + 5] = buffers[k + 5].data();
        values[k + 6] = in.txt[i].c_str();
        bench::format_day(buffers[k + 7].data(), in.d[i]);
        values[k + 7] = buffers[k + 7].data();
        bench::format_timestamp(buffers[k + 8].data(), in.ts[i]);
        values[k + 8] = buffers[k + 8].data();
        values[k + 9] = in.flag[i] ? "true" : "false";
      }
      PGresult* r =
          PQexecParams(conn, sql.c_str(), kChunk * 10, nullptr, values.data(), nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQerrorMessage(conn));
      PQclear(r);
    }
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

// MariaDB Connector/C, one prepared statement: the numbers and the text bound where the input
// holds them, the decimal as text, the date and the time as MYSQL_TIME.
void BM_BareMysqlInsert(benchmark::State& state) {
  MYSQL* m = bare_mysql();
  const std::string sql = insert_sql(false);
  MYSQL_STMT* st = mysql_stmt_init(m);
  mysql_stmt_prepare(st, sql.data(), sql.size());
  const InsertInput& in = insert_input();
  std::vector<MYSQL_BIND> binds(kChunk * 10);
  std::vector<std::array<char, 32>> decimals(kChunk);
  std::vector<MYSQL_TIME> times(kChunk * 2);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string del = "DELETE FROM " + kWriteTable;
    mysql_real_query(m, del.data(), del.size());
    state.ResumeTiming();
    for (int at = 0; at < kInsertRows; at += kChunk) {
      std::memset(binds.data(), 0, binds.size() * sizeof(MYSQL_BIND));
      for (int r = 0; r < kChunk; ++r) {
        const auto i = static_cast<std::size_t>(at + r);
        MYSQL_BIND* b = &binds[static_cast<std::size_t>(r) * 10];
        MYSQL_TIME* tm = &times[static_cast<std::size_t>(r) * 2];
        char* dec = decimals[static_cast<std::size_t>(r)].data();
        const int dec_len = decimal_text(dec, in.amount[i]);
        const auto day = date::year_month_day(in.d[i]);
        std::memset(tm, 0, 2 * sizeof(MYSQL_TIME));
        tm[0].year = static_cast<unsigned>(static_cast<int>(day.year()));
        tm[0].month = static_cast<unsigned>(day.month());
        tm[0].day = static_cast<unsigned>(day.day());
        tm[0].time_type = MYSQL_TIMESTAMP_DATE;
        const auto ts_day = date::floor<date::days>(in.ts[i]);
        const date::year_month_day ymd(date::sys_days(ts_day.time_since_epoch()));
        const std::int64_t us = (in.ts[i] - ts_day).count();
        tm[1].year = static_cast<unsigned>(static_cast<int>(ymd.year()));
        tm[1].month = static_cast<unsigned>(ymd.month());
        tm[1].day = static_cast<unsigned>(ymd.day());
        tm[1].hour = static_cast<unsigned>(us / 3'600'000'000);
        tm[1].minute = static_cast<unsigned>(us / 60'000'000 % 60);
        tm[1].second = static_cast<unsigned>(us / 1'000'000 % 60);
        tm[1].second_part = static_cast<unsigned long>(us % 1'000'000);
        tm[1].time_type = MYSQL_TIMESTAMP_DATETIME;
        auto set = [&](int c, enum_field_types t, const void* p, unsigned long n) {
          b[c].buffer_type = t, b[c].buffer = const_cast<void*>(p), b[c].buffer_length = n;
        };
        set(0, MYSQL_TYPE_LONGLONG, &in.id[i], 8);
        set(1, MYSQL_TYPE_LONGLONG, &in.i32[i], 8);
        set(2, MYSQL_TYPE_LONGLONG, &in.i64[i], 8);
        set(3, MYSQL_TYPE_DOUBLE, &in.f1[i], 8);
        set(4, MYSQL_TYPE_DOUBLE, &in.f2[i], 8);
        set(5, MYSQL_TYPE_NEWDECIMAL, dec, static_cast<unsigned long>(dec_len));
        set(6, MYSQL_TYPE_STRING, in.txt[i].data(), in.txt[i].size());
        set(7, MYSQL_TYPE_DATE, &tm[0], sizeof(MYSQL_TIME));
        set(8, MYSQL_TYPE_DATETIME, &tm[1], sizeof(MYSQL_TIME));
        set(9, MYSQL_TYPE_LONGLONG, &in.flag[i], 8);
      }
      mysql_stmt_bind_param(st, binds.data());
      if (mysql_stmt_execute(st) != 0) state.SkipWithError(mysql_stmt_error(st));
    }
  }
  mysql_stmt_close(st);
  mysql_close(m);
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

// SQLite, on a file in the program's temporary folder: connects, each with the settings the
// library's connect makes, and small autocommit inserts through one kept statement.
constexpr int kSqliteConnects = 1000;
constexpr int kSqliteInserts = 10'000;
constexpr int kSqliteReadRows = 100;
constexpr int kSqliteAttachments = 5;  // the most attached to one connection

std::string sqlite_file(const std::string& name = "sqlbench") {
  return bench::private_temp_dir("sql_bench").file(name + ".db");
}

// The k-th file that the reads attach beside the main one.
std::string attached_file(int k) { return sqlite_file("attached_" + std::to_string(k)); }

// Opens `path` as the library's connect does; throws sqlite3's message when it cannot.
sqlite3* bare_open(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    throw std::runtime_error("sqlite3_open_v2 " + std::string(path) + ": " + why);
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_extended_result_codes(db, 1);
  return db;
}

// The attached files are in WAL mode like the main one, so that the autocommit reads find every
// file of the connection in one journal mode; each holds a table, so that the schema SQLite reads
// on attaching is not empty.
void setup_sqlite() {
  auto c = connect(parse_url("sqlite:///" + sqlite_file()));
  c->execute({"PRAGMA journal_mode=WAL", {}});
  c->execute({"CREATE TABLE t (id integer, x real)", {}});
  c->execute({"CREATE TABLE r (id integer PRIMARY KEY, x real)", {}});
  for (int i = 0; i < kSqliteReadRows; ++i) {
    c->execute({"INSERT INTO r (id, x) VALUES (?, ?)", {i, 0.5 * i}});
  }
  for (int k = 0; k < kSqliteAttachments; ++k) {
    auto a = connect(parse_url("sqlite:///" + attached_file(k)));
    a->execute({"PRAGMA journal_mode=WAL", {}});
    a->execute({"CREATE TABLE IF NOT EXISTS s (id integer PRIMARY KEY, x real)", {}});
  }
}

void library_connects(const Url& url) {
  for (int i = 0; i < kSqliteConnects; ++i) benchmark::DoNotOptimize(connect(url));
}

void bare_connects(const char* path) {
  for (int i = 0; i < kSqliteConnects; ++i) sqlite3_close_v2(bare_open(path));
}

void BM_LibrarySqliteConnect(benchmark::State& state) {
  const Url url = parse_url("sqlite:///" + sqlite_file());
  for (auto _ : state) library_connects(url);
}

void BM_BareSqliteConnect(benchmark::State& state) {
  const std::string path = sqlite_file();
  for (auto _ : state) bare_connects(path.c_str());
}

// The connects while `held` in-memory connections, made before the timing, stay open: a connect
// to a file should cost the same however many connections the process holds. Each run is a fresh
// process of this program (the argument below), started and timed by itself: the state 5,000
// connections leave behind once closed, the library's and the heap's alike, would otherwise slow
// every later connect and fork of this process and no run would start where the others did.
constexpr std::string_view kHeldOpenRun = "--held-open-connects";

// The run in the fresh process: prints the seconds of the connects on standard output.
int held_open_connects(std::string_view side, int held, const std::string& path) {
  std::vector<std::unique_ptr<Connection>> library_held;
  std::vector<sqlite3*> bare_held;
  const Url url = parse_url("sqlite:///" + path);
  const bool library = side == "library";
  for (int i = 0; i < held; ++i) {
    if (library) {
      library_held.push_back(connect(parse_url("sqlite://")));
    } else {
      bare_held.push_back(bare_open(":memory:"));
    }
  }
  // A fresh process's first connects fault in its heap's pages, which the other groups' runs find
  // warm: the first round takes that cost, the second is timed.
  std::chrono::steady_clock::time_point start;
  for (int round = 0; round < 2; ++round) {
    start = std::chrono::steady_clock::now();
    if (library) {
      library_connects(url);
    } else {
      bare_connects(path.c_str());
    }
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("%.9g\n", seconds.count());
  for (sqlite3* db : bare_held) sqlite3_close_v2(db);
  return 0;
}

// Starts this program for one held-open run and returns the seconds it measured.
double held_open_run(const char* side, int held) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const std::string count = std::to_string(held);
  const std::string path = sqlite_file();
  std::string program = "/proc/self/exe", run(kHeldOpenRun);
  char* const args[] = {program.data(),
                        run.data(),
                        const_cast<char*>(side),
                        const_cast<char*>(count.c_str()),
                        const_cast<char*>(path.c_str()),
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0 || text.empty()) {
    throw std::runtime_error(std::string("the held-open run of the ") + side + " side failed");
  }
  return std::stod(text);
}

void BM_LibrarySqliteInsert(benchmark::State& state) {
  auto c = connect(parse_url("sqlite:///" + sqlite_file()));
  c->execute({"PRAGMA synchronous=OFF", {}});
  Statement insert{"INSERT INTO t (id, x) VALUES (?, ?)", {Value(std::int64_t{0}), Value(0.5)}};
  for (auto _ : state) {
    for (int i = 0; i < kSqliteInserts; ++i) {
      insert.params[0] = Value(std::int64_t{i});
      c->execute(insert);
    }
  }
}

void BM_BareSqliteInsert(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(sqlite_file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t (id, x) VALUES (?, ?)", -1, &st, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kSqliteInserts; ++i) {
      sqlite3_bind_int64(st, 1, i);
      sqlite3_bind_double(st, 2, 0.5);
      const sqlite3_int64 before = sqlite3_total_changes64(db);
      if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      benchmark::DoNotOptimize(sqlite3_total_changes64(db) - before);
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
}

// A two-cell read by key, 20,000 times through one kept statement: on one connection, and on 8
// threads at once, each with a connection of its own (the library's count of its SQLite calls is
// shared by all of them). The reference: sqlite3's prepare once, then bind, step, read the two
// cells into an integer and a double, and reset.
constexpr int kSqliteReads = 20'000;

void library_reads(benchmark::State& state, Connection& c) {
  Statement read{"SELECT id, x FROM r WHERE id = ?", {Value(std::int64_t{0})}};
  for (int i = 0; i < kSqliteReads; ++i) {
    read.params[0] = Value(std::int64_t{i % kSqliteReadRows});
    Table t = query_table(c, read);
    if (t.num_rows() != 1) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(t);
  }
}

void bare_reads(benchmark::State& state, sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, x FROM r WHERE id = ?", -1, &st, nullptr);
  for (int i = 0; i < kSqliteReads; ++i) {
    sqlite3_bind_int64(st, 1, i % kSqliteReadRows);
    if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(db));
    benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    benchmark::DoNotOptimize(sqlite3_column_double(st, 1));
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("wrong row count");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// Runs `reads` on the calling thread for one connection, else on a thread per connection.
template <typename Handle, typename Reads>
void on_threads(std::vector<Handle>& handles, const Reads& reads) {
  if (handles.size() == 1) return reads(handles.front());
  std::vector<std::thread> running;
  for (Handle& h : handles) running.emplace_back([&reads, &h] { reads(h); });
  for (std::thread& t : running) t.join();
}

void BM_LibrarySqliteSmall(benchmark::State& state, int threads) {
  const Url url = parse_url("sqlite:///" + sqlite_file());
  std::vector<std::unique_ptr<Connection>> conns;
  for (int t = 0; t < threads; ++t) conns.push_back(connect(url));
  const auto reads = [&state](const std::unique_ptr<Connection>& c) { library_reads(state, *c); };
  for (auto _ : state) on_threads(conns, reads);
  state.SetItemsProcessed(state.iterations() * kSqliteReads * threads);
}

// The bare side's connections, opened as the library opens its own.
std::vector<sqlite3*> bare_sqlite_connections(int count) {
  std::vector<sqlite3*> dbs(static_cast<std::size_t>(count));
  for (sqlite3*& db : dbs) db = bare_open(sqlite_file().c_str());
  return dbs;
}

void BM_BareSqliteSmall(benchmark::State& state, int threads) {
  std::vector<sqlite3*> dbs = bare_sqlite_connections(threads);
  const auto reads = [&state](sqlite3* db) { bare_reads(state, db); };
  for (auto _ : state) on_threads(dbs, reads);
  for (sqlite3* db : dbs) sqlite3_close_v2(db);
  state.SetItemsProcessed(state.iterations() * kSqliteReads * threads);
}

// The reads on one connection that has the first `attached` other files attached, all inside
// one transaction (deferred, as the library's begin() opens it) or each in autocommit. Inside a
// transaction a read takes no lock, so whatever a statement costs beyond SQLite's own work shows
// the most there.
void BM_LibrarySqliteAttached(benchmark::State& state, int attached, bool transaction) {
  auto c = connect(parse_url("sqlite:///" + sqlite_file()));
  for (int k = 0; k < attached; ++k) {
    c->execute({"ATTACH DATABASE ? AS a" + std::to_string(k), {Value(attached_file(k))}});
  }
  for (auto _ : state) {
    if (transaction) c->begin();
    library_reads(state, *c);
    if (transaction) c->commit();
  }
  state.SetItemsProcessed(state.iterations() * kSqliteReads);
}

void bare_exec(benchmark::State& state, sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
  }
}

void BM_BareSqliteAttached(benchmark::State& state, int attached, bool transaction) {
  sqlite3* db = bare_open(sqlite_file().c_str());
  for (int k = 0; k < attached; ++k) {
    const std::string sql = "ATTACH DATABASE ? AS a" + std::to_string(k);
    const std::string path = attached_file(k);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_finalize(st);
  }
  for (auto _ : state) {
    if (transaction) bare_exec(state, db, "BEGIN");
    bare_reads(state, db);
    if (transaction) bare_exec(state, db, "COMMIT");
  }
  sqlite3_close_v2(db);
  state.SetItemsProcessed(state.iterations() * kSqliteReads);
}

// One fork, the child leaving at once and waited for: by the C library's fork(), which runs the
// fork handlers (the library's, which hold SQLite's process-wide mutexes across a fork that finds a
// call under way, and the C library's own), or by the system call alone, which runs none.
void library_fork(benchmark::State& state) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (pid < 0 || ::waitpid(pid, nullptr, 0) != pid) state.SkipWithError("fork failed");
}

void bare_fork(benchmark::State& state) {
  const long pid = ::syscall(SYS_fork);
  if (pid == 0) ::syscall(SYS_exit_group, 0);
  if (pid < 0 || ::waitpid(static_cast<pid_t>(pid), nullptr, 0) != pid) {
    state.SkipWithError("fork failed");
  }
}

// 200 forks of this process while it holds 8 SQLite connections that have read; the reference
// makes the same forks by the system call while holding the same connections opened bare.
constexpr int kForks = 200;
constexpr int kForkConnections = 8;

void BM_LibraryFork(benchmark::State& state) {
  const Url url = parse_url("sqlite:///" + sqlite_file());
  std::vector<std::unique_ptr<Connection>> conns;
  for (int i = 0; i < kForkConnections; ++i) {
    conns.push_back(connect(url));
    benchmark::DoNotOptimize(conns.back()->query({"SELECT COUNT(*) AS n FROM r", {}}));
  }
  for (auto _ : state) {
    for (int i = 0; i < kForks; ++i) library_fork(state);
  }
}

void BM_BareFork(benchmark::State& state) {
  std::vector<sqlite3*> dbs = bare_sqlite_connections(kForkConnections);
  for (sqlite3* db : dbs) sqlite3_exec(db, "SELECT COUNT(*) FROM r", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kForks; ++i) bare_fork(state);
  }
  for (sqlite3* db : dbs) sqlite3_close_v2(db);
}

// The 20,000 reads by key on each of 8 threads, each with its own connection, while one more
// thread makes 200 forks: both sides do the same work, timed until all of it is done. The forks
// are spread over the reads (the forking thread starts with them), so nearly every fork finds
// reads under way: this is what forks cost a process's SQLite calls, and the reads what they cost
// the forks.
template <typename Handle, typename Reads, typename Fork>
void reads_beside_forks(benchmark::State& state, std::vector<Handle>& handles, const Reads& reads,
                        const Fork& fork) {
  for (auto _ : state) {
    std::thread forker([&] {
      for (int i = 0; i < kForks; ++i) fork(state);
    });
    on_threads(handles, reads);
    forker.join();
  }
  state.SetItemsProcessed(state.iterations() * kSqliteReads * kForkConnections);
}

void BM_LibraryReadsBesideForks(benchmark::State& state) {
  const Url url = parse_url("sqlite:///" + sqlite_file());
  std::vector<std::unique_ptr<Connection>> conns;
  for (int t = 0; t < kForkConnections; ++t) conns.push_back(connect(url));
  reads_beside_forks(
      state, conns, [&state](const std::unique_ptr<Connection>& c) { library_reads(state, *c); },
      library_fork);
}

void BM_BareReadsBesideForks(benchmark::State& state) {
  std::vector<sqlite3*> dbs = bare_sqlite_connections(kForkConnections);
  reads_beside_forks(
      state, dbs, [&state](sqlite3* db) { bare_reads(state, db); }, bare_fork);
  for (sqlite3* db : dbs) sqlite3_close_v2(db);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && argv[1] == kHeldOpenRun) {
    try {
      return held_open_connects(argv[2], std::atoi(argv[3]), argv[4]);
    } catch (const std::exception& e) {
      std::cerr << argv[0] << " " << kHeldOpenRun << ": " << e.what() << "\n";
      return 1;
    }
  }
  bench::Comparison bench(argc, argv, bench::Timing::real);
  const bool pg = !env_or_empty("VESMER_PG_HOST").empty();
  const bool my = !env_or_empty("VESMER_MYSQL_HOST").empty();
  const auto left_out = [&](const char* groups, const char* variable) {
    std::cerr << argv[0] << ": the " << groups << "/* groups are left out: " << variable
              << " is not set (source the test services' env.sh to run them)\n";
  };
  if (!pg) left_out("postgresql", "VESMER_PG_HOST");
  if (!my) left_out("mysql", "VESMER_MYSQL_HOST");
  const auto once = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  const auto pair = [&](const std::string& name, bench::Comparison::Body library,
                        bench::Comparison::Body bare) {
    bench.group(name, once)
        .side("library", std::move(library))
        .side("bare", std::move(bare))
        .compare("library", "bare", "<= 1.3");
  };
  if (my) {
    setup_mysql();
    pair(
        "mysql/select/binary", [](benchmark::State& s) { BM_Library(s, my_url("binary")); },
        BM_BareMysqlBinary);
    pair(
        "mysql/select/text", [](benchmark::State& s) { BM_Library(s, my_url("text")); },
        BM_BareMysqlText);
    pair(
        "mysql/insert/binary", [](benchmark::State& s) { BM_LibraryInsert(s, my_url("binary")); },
        BM_BareMysqlInsert);
  }
  if (pg) {
    setup_postgres();
    bench.group("postgresql/select", once)
        .side("library", [](benchmark::State& s) { BM_Library(s, pg_url()); })
        .side("bare_text", [](benchmark::State& s) { BM_BarePostgres(s, 0); })
        .side("bare_binary", [](benchmark::State& s) { BM_BarePostgres(s, 1); })
        .compare("library", "bare_text", "<= 1.3")
        .compare("library", "bare_binary", "<= 1.3");
    pair(
        "postgresql/insert", [](benchmark::State& s) { BM_LibraryInsert(s, pg_url()); },
        BM_BarePostgresInsert);
    for (const bool fresh : {false, true}) {
      pair(
          fresh ? "postgresql/select/small_new_text" : "postgresql/select/small",
          [fresh](benchmark::State& s) { BM_LibrarySmall(s, fresh); },
          [fresh](benchmark::State& s) { BM_BarePostgresSmall(s, fresh); });
    }
  }
  setup_sqlite();
  pair("sqlite/connect", BM_LibrarySqliteConnect, BM_BareSqliteConnect);
  for (const int held : {0, 1000, 5000}) {
    bench.group("sqlite/connect/with_" + std::to_string(held) + "_open", once)
        .external_side("library", [held] { return held_open_run("library", held); })
        .external_side("bare", [held] { return held_open_run("bare", held); })
        .compare("library", "bare", "<= 1.3");
  }
  pair("sqlite/insert", BM_LibrarySqliteInsert, BM_BareSqliteInsert);
  for (const int threads : {1, 8}) {
    pair(
        threads == 1 ? "sqlite/select/small" : "sqlite/select/small_8_threads",
        [threads](benchmark::State& s) { BM_LibrarySqliteSmall(s, threads); },
        [threads](benchmark::State& s) { BM_BareSqliteSmall(s, threads); });
  }
  // Inside a transaction with 0, 1 and the most attachments; in autocommit with none and the most.
  struct AttachedCase {
    bool transaction;
    int attached;
  };
  constexpr AttachedCase kAttachedCases[] = {
      {true, 0}, {true, 1}, {true, kSqliteAttachments}, {false, 0}, {false, kSqliteAttachments}};
  for (const AttachedCase& c : kAttachedCases) {
    pair(
        std::string("sqlite/select/") +
            (c.transaction ? "small_in_transaction" : "small_autocommit") + "/attached_" +
            std::to_string(c.attached),
        [c](benchmark::State& s) { BM_LibrarySqliteAttached(s, c.attached, c.transaction); },
        [c](benchmark::State& s) { BM_BareSqliteAttached(s, c.attached, c.transaction); });
  }
  pair("fork/sqlite_connections_open", BM_LibraryFork, BM_BareFork);
  pair("fork/sqlite_reads_8_threads", BM_LibraryReadsBesideForks, BM_BareReadsBesideForks);
  if (pg || my) {
    std::cout << read_rows() << " rows read, " << kInsertRows << " rows inserted, " << kSmallReads
              << " small reads per repetition\n";
  }
  std::cout << "SQLite: " << kSqliteConnects << " connects, " << kSqliteInserts << " inserts, "
            << kSqliteReads << " reads by key, " << kForks << " forks per repetition\n";
  const int rc = bench.run();
  if (my) teardown(my_url("text"));
  if (pg) teardown(pg_url());
  return rc;
}
