// Server types beyond the common round trip, per driver: PostgreSQL in binary and text results,
// MariaDB in the binary and the text protocol.
#include <gtest/gtest.h>

#include <cmath>

#include "sql/backends.hpp"
#include "vesmer/sql/engine.hpp"

namespace vesmer::sql {
namespace {

using testing::backend_url;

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
  // Types outside the binary decoder's list come as the server's text.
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

INSTANTIATE_TEST_SUITE_P(Results, PostgresTypesTest,
                         ::testing::Values("postgresql", "postgresql_text"), testing::backend_name);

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

INSTANTIATE_TEST_SUITE_P(Protocols, MysqlTypesTest, ::testing::Values("mysql", "starrocks"),
                         testing::backend_name);

}  // namespace
}  // namespace vesmer::sql
