// Server types beyond the common round trip, per driver: PostgreSQL whatever its session's output
// settings, MariaDB in the binary and the text protocol, SQLite's typed text.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "sql/backends.hpp"
#include "support/error_of.hpp"
#include "vesmer/sql/engine.hpp"
#include "vesmer/sql/table_sink.hpp"

namespace vesmer::sql {
namespace {

using testing::backend_url;
using testing::unique_name;
using ::vesmer::testing::error_of;

class ServerTypesTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    VESMER_REQUIRE_BACKEND(GetParam());
    conn_ = connect(parse_url(backend_url(GetParam())));
  }
  Row one(const std::string& sql, std::vector<Value> params = {}) {
    QueryResult r = conn_->query({sql, std::move(params)});
    EXPECT_EQ(r.rows.size(), 1u) << sql;
    return r.rows.empty() ? Row{} : r.rows[0];
  }
  std::unique_ptr<Connection> conn_;
};

class PostgresTypesTest : public ServerTypesTest {};

TEST_P(PostgresTypesTest, ZonedTimesFloatsNumericsAndOtherTypes) {
  // 2024-01-31 09:30:00.000123 at +08:00 is 01:30:00.000123 UTC.
  const DateTime shanghai(make_local(2024, 1, 31, 1, 30, 0, 123).time_since_epoch().count(), "UTC");
  Row r =
      one("SELECT $1::timestamptz AS tz, '2024-01-31 09:30:00.000123+08'::timestamptz AS lit, "
          "1.1::float4 AS f4, 'NaN'::numeric AS nan, "
          "123456789012345678901234567890.12345678::numeric AS big, 'infinity'::date AS inf, "
          "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS id, '{\"k\": 1}'::jsonb AS j, "
          "interval '1 day 2 hours' AS iv, ARRAY[1, 2] AS arr",
          {shanghai});
  EXPECT_EQ(r.at("tz"), Value(shanghai));
  EXPECT_EQ(r.at("lit"), Value(shanghai));
  EXPECT_EQ(r.at("f4"), Value(1.1));
  EXPECT_TRUE(std::isnan(r.at("nan").as<double>()));
  EXPECT_EQ(r.at("big"), Value(Decimal::parse("123456789012345678901234567890.12345678")));
  EXPECT_EQ(r.at("inf"), Value("infinity"));
  EXPECT_EQ(r.at("id"), Value("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"));
  EXPECT_EQ(r.at("j"), Value("{\"k\": 1}"));
  // Types the library's values do not hold come as the server's text.
  EXPECT_EQ(r.at("iv"), Value("1 day 02:00:00"));
  EXPECT_EQ(r.at("arr"), Value("{1,2}"));
  EXPECT_THROW(one("SELECT 1e40::numeric AS n"), std::overflow_error);
}

TEST_P(PostgresTypesTest, CommitOfAnAbortedTransactionIsReportedAsFailure) {
  conn_->begin();
  EXPECT_THROW(conn_->execute({"SELECT * FROM sqltest_no_such_table_at_all", {}}),
               std::runtime_error);
  EXPECT_THROW(conn_->commit(), std::runtime_error);  // the server rolled back instead
  EXPECT_FALSE(conn_->in_transaction());
}

TEST_P(PostgresTypesTest, AReadRunsOnceWhateverTypesItReturns) {
  // inet, point, arrays and intervals come as the server's text; nextval moves once per read.
  const std::string seq = testing::unique_name("seq");
  conn_->execute({"CREATE TEMPORARY SEQUENCE " + seq, {}});
  for (const int expected : {1, 2}) {
    Row r = one("SELECT nextval($1) AS n, $2::inet AS ip, point(1, 2) AS p, ARRAY[1, 2] AS arr",
                {seq, "10.0.0.1"});
    EXPECT_EQ(r.at("n"), Value(expected));
    EXPECT_EQ(r.at("ip"), Value("10.0.0.1"));
    EXPECT_EQ(r.at("arr"), Value("{1,2}"));
  }
  // A read the server refuses while parsing it leaves the connection usable.
  EXPECT_THROW(one("SELECT no_such_column FROM " + seq), std::runtime_error);
  EXPECT_EQ(one("SELECT nextval($1) AS n", {seq}).at("n"), Value(3));
}

TEST_P(PostgresTypesTest, NumericsReadUpTo38DigitsWithTheirScale) {
  for (const char* text : {
           "99999999999999999999999999999999999999",
           "-99999999999999999999999999999999999999",
           "10000000000000000000000000000000000000",   // trailing zero base-10000 digits
           "1234567890123456789012345678901234567.8",  // digits below the scale in the last one
           "12345678901234567890123456789012345.600",
           "-0.12345678901234567890123456789012345678",
           "0.00000000000000000000000000000000000001",
           "123456789012345678901234567890123456",  // 36 and 37 digits
           "1234567890123456789012345678901234567",
           "0.000",
       }) {
    SCOPED_TRACE(text);
    Row r = one(std::string("SELECT ") + text + "::numeric AS n");
    EXPECT_EQ(r.at("n").as<Decimal>().to_string(), text);
  }
  for (const char* text : {"999999999999999999999999999999999999999",
                           "-100000000000000000000000000000000000000", "1e40"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(one(std::string("SELECT ") + text + "::numeric AS n"), std::overflow_error);
  }
  // A scale past 38 places is past 38 digits as well.
  EXPECT_THROW(one("SELECT 1e-39::numeric AS n"), std::overflow_error);
}

TEST_P(PostgresTypesTest, ZonedDateTimeIsItsWallClockInTimestampAndItsInstantInTimestamptz) {
  // The session's zone is none of the values' zones, so only the offset sent with each value
  // can place it.
  conn_->execute({"SET TimeZone = 'America/Sao_Paulo'", {}});
  const std::string table = testing::unique_name("zoned");
  conn_->execute(
      {"CREATE TEMPORARY TABLE " + table + " (id int, ts timestamp, tz timestamptz, d date)", {}});
  struct Case {
    const char* zone;
    LocalTime wall;
  };
  const Case cases[] = {
      {"Asia/Shanghai", make_local(2024, 1, 1, 4)},  // the UTC date is the day before
      {"America/New_York", make_local(2024, 7, 1, 21, 30)},
      {"Asia/Kathmandu", make_local(2024, 1, 1, 0, 10)},      // +05:45
      {"Asia/Shanghai", make_local(1900, 1, 1, 0, 0, 0, 5)},  // local mean time, +08:05:43
  };
  for (int i = 0; i < std::ssize(cases); ++i) {
    const Value v = DateTime(to_sys(find_zone(cases[i].zone), cases[i].wall), cases[i].zone);
    conn_->execute({"INSERT INTO " + table + " VALUES ($1, $2, $3, $4)", {i, v, v, v}});
  }
  const Rows rows = conn_->query({"SELECT * FROM " + table + " ORDER BY id", {}}).rows;
  ASSERT_EQ(rows.size(), std::size(cases));
  for (int i = 0; i < std::ssize(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.zone) + " " + format_local(c.wall));
    EXPECT_EQ(rows[i].at("ts"), Value(DateTime(c.wall)));
    EXPECT_EQ(rows[i].at("tz"), Value(DateTime(to_sys(find_zone(c.zone), c.wall), "UTC")));
    EXPECT_EQ(rows[i].at("d"), Value(Date(date::floor<date::days>(c.wall).time_since_epoch())));
  }
}

// A cell reads the same alone and beside a column the library reads as text (an interval): the
// library's value where its types hold one, otherwise the server's own text. Dates and times
// outside the years 1-9999 are text, a timestamptz written in the session's zone as the server
// writes it.
TEST_P(PostgresTypesTest,
       CellsReadTheSameWhateverTheirNeighboursAndAsTheServersTextOutsideOurTypes) {
  const auto utc = [](LocalTime t) { return Value(DateTime(t.time_since_epoch().count(), "UTC")); };
  struct Cell {
    const char* sql;
    Value value;  // null: the server's text of the cell
  };
  const Cell cells[] = {
      {"'24:00:00'::time", {}},
      {"'12:34:56.5'::time", {}},
      {"'00:00:00.000001'::time", {}},
      {"''::\"char\"", {}},
      {"'\\303'::text::\"char\"", {}},
      {"'a'::\"char\"", {}},
      {"'0001-01-01'::date", make_date(1, 1, 1)},
      {"'9999-12-31'::date", make_date(9999, 12, 31)},
      {"'0001-12-31 BC'::date", {}},
      {"'4714-11-24 BC'::date", {}},
      {"'10000-01-01'::date", {}},
      {"'5874897-12-31'::date", {}},
      {"'9999-12-31 23:59:59.999999'::timestamp", make_local(9999, 12, 31, 23, 59, 59, 999999)},
      {"'0001-01-01 00:00:00 BC'::timestamp", {}},
      {"'10000-01-01 00:00:00.5'::timestamp", {}},
      {"'294276-12-31 23:59:59.999999'::timestamp", {}},
      {"'0001-01-01 00:00:00+00'::timestamptz", utc(make_local(1, 1, 1))},
      {"'9999-12-31 23:59:59.999999+00'::timestamptz",
       utc(make_local(9999, 12, 31, 23, 59, 59, 999999))},
      {"'0001-01-01 00:59:59.5+01'::timestamptz", {}},
      {"'0001-01-01 00:00:00+00 BC'::timestamptz", {}},
      {"'4714-11-24 00:00:00+00 BC'::timestamptz", {}},
      {"'10000-01-01 00:00:00+00'::timestamptz", {}},
      {"'294276-12-31 23:59:59.999999+00'::timestamptz", {}},
  };
  // Shanghai's offset before 1901 is its local mean time, +08:05:43.
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    conn_->execute({std::string("SET TimeZone = '") + zone + "'", {}});
    for (const Cell& c : cells) {
      SCOPED_TRACE(std::string(zone) + ": " + c.sql);
      const Value want = c.value.is_null()
                             ? one(std::string("SELECT (") + c.sql + ")::text AS v").at("v")
                             : c.value;
      EXPECT_EQ(one(std::string("SELECT ") + c.sql + " AS v").at("v"), want);
      EXPECT_EQ(one(std::string("SELECT ") + c.sql + " AS v, interval '1 day' AS i").at("v"), want);
    }
  }
}

// A value the column's type cannot hold comes as the server's text, cell by cell; a table cannot
// hold both in one column, and its error names the column and the value.
TEST_P(PostgresTypesTest, ATableReadNamesTheColumnAndTheValueThatDoNotFit) {
  const std::string sql =
      "SELECT 'IF' AS instrument, d AS valid_to FROM (VALUES (DATE '2024-01-02'), "
      "('infinity'::date)) v(d)";
  const Rows rows = conn_->query({sql, {}}).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("valid_to"), Value("infinity"));
  const auto read_table = [&] { query_table(*conn_, {sql, {}}); };
  EXPECT_EQ(error_of<std::invalid_argument>(read_table),
            "column valid_to mixes text and date values: 'infinity' at row 1 is not a date");
}

// A database's or role's defaults (or PGOPTIONS, here the `options` keyword) may choose other
// output forms than the server's own defaults: a cell still reads as the same value, alone and
// beside an interval.
TEST_P(PostgresTypesTest, CellsReadTheSameWhateverTheSessionsDefaultOutputSettings) {
  const std::string sql =
      "SELECT DATE '2024-03-04' AS d, TIMESTAMP '2024-03-04 10:00:00.5' AS ts, "
      "TIMESTAMPTZ '2024-03-04 10:00:00+00' AS tz, '\\x01ff'::bytea AS b, "
      "0.1::float8 + 0.2::float8 AS f, 1.1::float4 AS f4";
  const Row want{{"d", make_date(2024, 3, 4)},
                 {"ts", DateTime(make_local(2024, 3, 4, 10, 0, 0, 500000))},
                 {"tz", DateTime(make_local(2024, 3, 4, 10).time_since_epoch().count(), "UTC")},
                 {"b", Bytes{"\x01\xff"}},
                 {"f", 0.1 + 0.2},
                 {"f4", 1.1}};
  const auto skewed =
      connect(parse_url(backend_url(GetParam()) +
                        "?options=-c%20DateStyle%3DSQL%2CDMY%20-c%20IntervalStyle%3Dsql_standard%20"
                        "-c%20bytea_output%3Descape%20-c%20extra_float_digits%3D0"));
  for (Connection* c : {conn_.get(), skewed.get()}) {
    SCOPED_TRACE(c == conn_.get() ? "server defaults" : "skewed defaults");
    EXPECT_EQ(c->query({sql, {}}).rows.at(0), want);
    const Row beside = c->query({sql + ", interval '1 day 2 hours' AS i", {}}).rows.at(0);
    for (const auto& [name, value] : want) EXPECT_EQ(beside.at(name), value) << name;
    EXPECT_EQ(beside.at("i"), Value("1 day 02:00:00"));
  }
}

INSTANTIATE_TEST_SUITE_P(Results, PostgresTypesTest, ::testing::Values("postgresql"),
                         testing::backend_name);

class MysqlTypesTest : public ServerTypesTest {};

TEST_P(MysqlTypesTest, IntegersFloatsTimesAndLongValues) {
  Row r =
      one("SELECT CAST(18446744073709551615 AS UNSIGNED) AS umax, CAST(1 AS SIGNED) AS one, "
          "b'101' AS bits, CAST('12:34:56.5' AS TIME(1)) AS t");
  EXPECT_EQ(r.at("umax"), Value(Decimal::parse("18446744073709551615")));
  EXPECT_EQ(r.at("one"), Value(1));
  EXPECT_EQ(r.at("t"), Value("12:34:56.5"));

  // Cells longer than the first fetch buffer are fetched again whole.
  const std::string table = testing::unique_name("long");
  conn_->execute({"CREATE TABLE " + table +
                      " (id int PRIMARY KEY, f float, flag tinyint(1), "
                      "txt longtext, blob_ longblob)",
                  {}});
  std::string text(100'000, 'x');
  text += "ünï";
  std::string blob(70'000, '\0');
  blob[1] = '\xff';
  conn_->execute(
      {"INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?)", {1, 1.1, true, text, Bytes{blob}}});
  r = one("SELECT * FROM " + table);
  EXPECT_EQ(r.at("f"), Value(1.1));
  EXPECT_EQ(r.at("flag"), Value(1));  // TINYINT(1) is an integer
  EXPECT_EQ(r.at("txt"), Value(text));
  EXPECT_EQ(r.at("blob_"), Value(Bytes{blob}));

  // A cached statement over a table that changed shape reads the new shape.
  conn_->execute({"ALTER TABLE " + table + " ADD COLUMN extra int DEFAULT 5", {}});
  r = one("SELECT * FROM " + table);
  EXPECT_EQ(r.at("extra"), Value(5));
  conn_->execute({"DROP TABLE " + table, {}});
}

TEST_P(MysqlTypesTest, BitValuesReadAsTheirUnsignedNumbers) {
  const std::string table = unique_name("bits");
  conn_->execute(
      {"CREATE TABLE " + table + " (id int PRIMARY KEY, b1 BIT(1), b8 BIT(8), b64 BIT(64))", {}});
  conn_->execute(
      {"INSERT INTO " + table + " VALUES (1, 1, 255, 18446744073709551615), (2, 0, 53, 1)", {}});
  const Value umax(Decimal::parse("18446744073709551615"));
  // `{T}` stands for the table. The expressions come from the server as decimal text labelled
  // BIT; the stored columns and the union (labelled like an expression) as the bits.
  const struct {
    std::string sql;
    Value want;
  } cases[] = {
      {"SELECT b1 AS v FROM {T} WHERE id = 1", 1},
      {"SELECT b8 AS v FROM {T} WHERE id = 2", 53},  // bits that spell the digit '5'
      {"SELECT b64 AS v FROM {T} WHERE id = 1", umax},
      {"SELECT MAX(b1) AS v FROM {T}", 1},
      {"SELECT MAX(b8) AS v FROM {T}", 255},
      {"SELECT MIN(b8) AS v FROM {T}", 53},
      {"SELECT MAX(b64) AS v FROM {T}", umax},
      {"SELECT COALESCE(b8) AS v FROM {T} WHERE id = 1", 255},
      {"SELECT (SELECT b8 FROM {T} WHERE id = 1) AS v", 255},
      {"SELECT MAX(b8) AS v FROM {T} UNION ALL SELECT b8 FROM {T} WHERE id = 0", 255},
  };
  for (const auto& c : cases) {
    std::string sql = c.sql;
    for (auto at = sql.find("{T}"); at != std::string::npos; at = sql.find("{T}", at)) {
      sql.replace(at, 3, table);
    }
    const Value got = one(sql).at("v");
    EXPECT_EQ(got, c.want) << sql << " read " << repr(got);
  }
  conn_->execute({"DROP TABLE " + table, {}});
}

// A date no calendar holds comes as the server's text, time and fraction digits included; a
// real one as a date.
TEST_P(MysqlTypesTest, DatesTheCalendarLacksComeAsTheServersText) {
  Row r = one(
      "SELECT CAST('2024-02-00' AS DATE) AS no_day, CAST('2024-00-15' AS DATE) AS no_month, "
      "CAST('0000-00-00' AS DATE) AS zero, CAST('0000-00-00 10:11:12' AS DATETIME) AS zero_time, "
      "CAST('2024-02-00 10:11:12.5' AS DATETIME(3)) AS no_day_ms, "
      "CAST('2024-02-29 10:11:12' AS DATETIME) AS leap");
  EXPECT_EQ(r.at("no_day"), Value("2024-02-00"));
  EXPECT_EQ(r.at("no_month"), Value("2024-00-15"));
  EXPECT_EQ(r.at("zero"), Value("0000-00-00"));
  EXPECT_EQ(r.at("zero_time"), Value("0000-00-00 10:11:12"));
  EXPECT_EQ(r.at("no_day_ms"), Value("2024-02-00 10:11:12.500"));
  EXPECT_EQ(r.at("leap"), Value(make_local(2024, 2, 29, 10, 11, 12)));

  conn_->execute({"SET SESSION sql_mode = 'ALLOW_INVALID_DATES'", {}});
  r =
      one("SELECT CAST('2024-02-30' AS DATE) AS feb30, "
          "CAST('2024-04-31 23:59:59' AS DATETIME) AS apr31");
  EXPECT_EQ(r.at("feb30"), Value("2024-02-30"));
  EXPECT_EQ(r.at("apr31"), Value("2024-04-31 23:59:59"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, MysqlTypesTest, ::testing::Values("mysql", "starrocks"),
                         testing::backend_name);

// SQLite keeps whatever text a DATE or DATETIME column is given: text that names no real day or
// time stays text instead of rolling into the next day.
TEST(SqliteTypesTest, DateTextNamingNoRealDayOrTimeStaysText) {
  const std::string url = backend_url("sqlite");
  auto conn = connect(parse_url(url));
  conn->execute({"CREATE TABLE t (id integer PRIMARY KEY, d date, ts datetime)", {}});
  const struct {
    const char* d;
    const char* ts;
    Value want_d;
    Value want_ts;
  } cases[] = {
      {"2024-02-29", "2024-01-01 23:59:59", make_date(2024, 2, 29),
       make_local(2024, 1, 1, 23, 59, 59)},
      {"2024-02-30", "2024-01-01 23:59:60", "2024-02-30", "2024-01-01 23:59:60"},
      {"2023-02-29", "2024-01-01 24:00:00", "2023-02-29", "2024-01-01 24:00:00"},
      {"2024-04-31", "2024-04-31 10:00:00", "2024-04-31", "2024-04-31 10:00:00"},
      {"2024-13-01", "2024-01-00", "2024-13-01", "2024-01-00"},
  };
  for (const auto& c : cases) {
    conn->execute({"DELETE FROM t", {}});
    conn->execute({"INSERT INTO t VALUES (1, ?, ?)", {c.d, c.ts}});
    const Row r = conn->query({"SELECT d, ts FROM t", {}}).rows.at(0);
    EXPECT_EQ(r.at("d"), c.want_d) << c.d << " read " << repr(r.at("d"));
    EXPECT_EQ(r.at("ts"), c.want_ts) << c.ts << " read " << repr(r.at("ts"));
  }
  conn.reset();
  std::filesystem::remove(parse_url(url).database);
}

// A REAL in a DECIMAL column reads as the shortest decimal that gives the same double back, not as
// the double's exact binary expansion; where the shortest decimal passes 38 digits, as the exact
// value when that fits, and as a double when neither does.
TEST(SqliteTypesTest, RealInADecimalColumnReadsAsItsShortestDecimal) {
  const std::string url = backend_url("sqlite");
  auto conn = connect(parse_url(url));
  conn->execute({"CREATE TABLE t (id integer PRIMARY KEY, d decimal(38, 10))", {}});
  const struct {
    double stored;
    Value want;
  } cases[] = {
      {-7e23, Decimal::parse("-700000000000000000000000")},
      {1e23, Decimal::parse("100000000000000000000000")},
      {1.2345678901234567e19, Decimal::parse("12345678901234567000")},
      {9.87654321e37, Decimal::parse("98765432100000000000000000000000000000")},
      {0.1, Decimal::parse("0.1")},
      {-1e-06, Decimal::parse("-0.000001")},
      {1234.5678, Decimal::parse("1234.5678")},
      // 38 places after the point; the double nearest 1e38, whose shortest form has 39 digits and
      // its exact value 38; then 39 digits both ways, far more, and 40 places.
      {1.5e-37, Decimal::parse("0.00000000000000000000000000000000000015")},
      {1e38, Decimal::parse("99999999999999997748809823456034029568")},
      {-1e38, Decimal::parse("-99999999999999997748809823456034029568")},
      {1.0000000000000002e38, 1.0000000000000002e38},
      {-2.5e300, -2.5e300},
      {1.5e-39, 1.5e-39},
  };
  for (const auto& c : cases) {
    conn->execute({"DELETE FROM t", {}});
    conn->execute({"INSERT INTO t VALUES (1, ?)", {c.stored}});
    const Row r = conn->query({"SELECT d, typeof(d) AS type FROM t", {}}).rows.at(0);
    EXPECT_EQ(r.at("type"), Value("real")) << c.stored;
    EXPECT_EQ(r.at("d"), c.want) << c.stored << " read " << repr(r.at("d"));
  }
  conn.reset();
  std::filesystem::remove(parse_url(url).database);
}

// The kind and text of the error a table read of `sql` throws.
std::string table_read_error(Connection& c, const std::string& sql) {
  try {
    query_table(c, {sql, {}});
  } catch (const std::overflow_error& e) {
    return std::string("overflow_error: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  }
  return "(no error)";
}

// A numeric column read into a table keeps every decimal exact or is refused with the column and
// the values named: a float64 beside decimals would round them, and decimals that share no scale
// within 38 digits fit no decimal column. query() of the same text still gives each cell.
TEST_P(PostgresTypesTest, ATableReadOfNumericsKeepsThemExactOrNamesWhatDoesNotFit) {
  const auto values = [](const char* rows) {
    return std::string("SELECT * FROM (VALUES ") + rows + ") v(k, px)";
  };
  const struct {
    const char* rows;
    const char* error;
  } cases[] = {
      {"(1, 12345678901234567.89::numeric), (2, 'NaN')",
       "invalid_argument: column px mixes float64 and decimal values: nan at row 1 is not a "
       "decimal"},
      {"(1, 1e37::numeric), (2, 0.1), (3, 'NaN')",
       "invalid_argument: column px mixes float64 and decimal values: nan at row 2 is not a "
       "decimal"},
      {"(1, '-Infinity'::numeric), (2, NULL), (3, 0.5)",
       "invalid_argument: column px mixes float64 and decimal values: -inf at row 0 is not a "
       "decimal"},
      {"(1, 1e37::numeric), (2, 0.1)",
       "overflow_error: column px holds decimals of no shared scale: "
       "10000000000000000000000000000000000000 at row 0 does not fit in 38 digits at the scale "
       "of 0.1 at row 1"},
      {"(1, 0.5::numeric), (2, NULL), (3, 0.25), (4, -1e35), (5, -1e37)",
       "overflow_error: column px holds decimals of no shared scale: "
       "-10000000000000000000000000000000000000 at row 4 does not fit in 38 digits at the scale "
       "of 0.25 at row 2"},
  };
  for (const auto& c : cases) {
    const std::string sql = values(c.rows);
    SCOPED_TRACE(sql);
    EXPECT_NO_THROW(conn_->query({sql, {}}));
    EXPECT_EQ(table_read_error(*conn_, sql), c.error);
  }
  EXPECT_EQ(conn_->query({values(cases[0].rows), {}}).rows.at(0).at("px"),
            Value(Decimal::parse("12345678901234567.89")));
  // A decimal past 38 digits fits no decimal column (nor a Decimal cell).
  EXPECT_EQ(table_read_error(*conn_, values("(1, 0.5::numeric), (2, NULL), (3, 1e40::numeric)")),
            "overflow_error: column px holds a decimal of more than 38 digits: "
            "10000000000000000000000000000000000000000 at row 2");
  // Only NaN and infinities hold no decimal to round: a float64 column, as query() gives them.
  const Table t = query_table(
      *conn_, {"SELECT * FROM (VALUES ('NaN'::numeric), (NULL), ('Infinity')) v(px)", {}});
  EXPECT_EQ(t.column("px").type(), DataType::float64());
  EXPECT_EQ(t.column("px").value(2), Value(std::numeric_limits<double>::infinity()));
}

// SQLite: a REAL that no decimal holds reads as a float64 cell, and the double nearest 1e38 as a
// 38-digit whole decimal that no other scale leaves room for.
TEST(SqliteTypesTest, ATableReadOfADecimalColumnKeepsItExactOrNamesWhatDoesNotFit) {
  const std::string url = backend_url("sqlite");
  auto conn = connect(parse_url(url));
  conn->execute({"CREATE TABLE t (k integer PRIMARY KEY, px decimal(38, 10))", {}});
  const struct {
    std::vector<Value> stored;
    const char* error;
  } cases[] = {
      {{0.5, -2.5e300},
       "invalid_argument: column px mixes float64 and decimal values: -2.5e+300 at row 1 is not a "
       "decimal"},
      {{1e38, 0.5},
       "overflow_error: column px holds decimals of no shared scale: "
       "99999999999999997748809823456034029568 at row 0 does not fit in 38 digits at the scale "
       "of 0.5 at row 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    conn->execute({"DELETE FROM t", {}});
    for (std::size_t k = 0; k < c.stored.size(); ++k) {
      conn->execute({"INSERT INTO t VALUES (?, ?)", {static_cast<std::int64_t>(k), c.stored[k]}});
    }
    const std::string sql = "SELECT px FROM t ORDER BY k";
    EXPECT_EQ(conn->query({sql, {}}).rows.size(), c.stored.size());
    EXPECT_EQ(table_read_error(*conn, sql), c.error);
  }
  conn.reset();
  std::filesystem::remove(parse_url(url).database);
}

}  // namespace
}  // namespace vesmer::sql
