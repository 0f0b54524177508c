// Values round-trip through the gateway unchanged: microsecond date-times, dates, decimals,
// NULL, NaN where the server stores it, and non-ASCII text.
#include <cmath>
#include <limits>

#include "dbo/database_backend_test.hpp"

namespace vesmer::testing {
namespace {

template <class B>
using TypesTest = GatewayTest<B>;
TYPED_TEST_SUITE(TypesTest, Backends, BackendNames);

// Row 1 fills every column, row 2 leaves all but the key null, and row 3 comes in through an
// upsert that names only some columns.
TYPED_TEST(TypesTest, ValuesRoundTrip) {
  Database& db = *this->db_;
  const Types t = TypeParam::types();
  const std::string table = this->table_ + "_v";
  db.execute("DROP TABLE IF EXISTS " + table);
  // The column types come from the back end's Types, so the same DDL runs on each dialect.
  db.execute("CREATE TABLE " + table + " (id " + t.bigint + " PRIMARY KEY, ts " + t.datetime +
             ", d " + t.date + ", amount " + t.decimal + ", f " + t.real + ", txt " + t.text + ")");
  // The 123456 microseconds test sub-second precision, and 2024-02-29 is a leap day. The text
  // mixes CJK, accented letters, an emoji, quotes and a backslash.
  const Row full{{"id", 1},
                 {"ts", make_local(2024, 1, 31, 9, 30, 5, 123456)},
                 {"d", make_date(2024, 2, 29)},
                 {"amount", Decimal::parse("-12345.6789")},
                 {"f", 0.1},
                 {"txt", "中文 Ünïcode 🚀 'q' \"d\" \\"}};
  const Row nulls{{"id", 2},           {"ts", nullptr}, {"d", nullptr},
                  {"amount", nullptr}, {"f", nullptr},  {"txt", nullptr}};
  db.insert_many(table, {full, nulls});
  // Id 3 is not stored yet, so this upsert inserts it. The 999999 microseconds on the year's last
  // second must not round over into 2000.
  db.upsert(table, {{"id", 3}, {"ts", make_local(1999, 12, 31, 23, 59, 59, 999999)}, {"txt", "x"}},
            {"id"});
  // Ordering by id makes rows[0], rows[1] and rows[2] the rows with ids 1, 2 and 3.
  const Rows rows = db.select(table, {}, {"id"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("ts"), full.at("ts"));
  EXPECT_EQ(rows[0].at("d"), full.at("d"));
  EXPECT_EQ(rows[0].at("f"), full.at("f"));
  EXPECT_EQ(rows[0].at("txt"), full.at("txt"));
  if (this->dialect() == "sqlite") {  // NUMERIC affinity keeps the value, maybe not the scale
    EXPECT_DOUBLE_EQ(rows[0].at("amount").to_double(), -12345.6789);
  } else {
    EXPECT_EQ(rows[0].at("amount"), full.at("amount"));
  }
  // Each non-key column of the all-null row must come back null, and the column name is printed
  // when one does not.
  for (const auto& [name, value] : rows[1]) {
    if (name != "id") {
      EXPECT_TRUE(value.is_null()) << name;
    }
  }
  EXPECT_EQ(rows[2].at("ts"), Value(make_local(1999, 12, 31, 23, 59, 59, 999999)));
  // Filters bind the same types.
  EXPECT_EQ(db.select(table, {{"ts", full.at("ts")}}).size(), 1u);
  // Only row 1 has a date, 2024-02-29, which is before 2024-03-01. Rows 2 and 3 hold null and
  // match no comparison.
  EXPECT_EQ(db.select(table, {{"d", OpMap{{"<", make_date(2024, 3, 1)}}}}).size(), 1u);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (this->dialect() == "postgresql") {
    db.insert(table, {{"id", 4}, {"f", nan}});
    EXPECT_TRUE(std::isnan(db.select(table, {{"id", 4}})[0].at("f").template as<double>()));
  } else {  // the server cannot store NaN: refused before anything is sent
    EXPECT_THROW(db.insert(table, {{"id", 4}, {"f", nan}}), std::invalid_argument);
    EXPECT_TRUE(db.select(table, {{"id", 4}}).empty());
  }
  db.execute("DROP TABLE " + table);
}

// A value of the other kind is coerced through insert, upsert and update alike.
TYPED_TEST(TypesTest, DateColumnsStoreTheirOwnKind) {
  Database& db = *this->db_;
  const Types t = TypeParam::types();
  const std::string table = this->table_ + "_d";
  db.execute("DROP TABLE IF EXISTS " + table);
  db.execute("CREATE TABLE " + table + " (id " + t.bigint + " PRIMARY KEY, d " + t.date + ", ts " +
             t.datetime + ")");
  // A date-time in a DATE column is its day; a date in a date-time column its midnight.
  db.insert(table,
            {{"id", 1}, {"d", make_local(2024, 1, 2, 9, 30)}, {"ts", make_date(2024, 1, 3)}});
  // The upsert stores ts as null, so the update that follows is what gives it its value.
  db.upsert(table, {{"id", 2}, {"d", make_local(2024, 1, 4, 23, 59)}, {"ts", nullptr}}, {"id"});
  db.update(table, {{"id", 2}, {"ts", make_date(2024, 1, 5)}}, {"id"});
  const Rows rows = db.select(table, {}, {"id"});
  EXPECT_EQ(rows[0].at("d"), Value(make_date(2024, 1, 2)));
  EXPECT_EQ(rows[0].at("ts"), Value(make_local(2024, 1, 3)));
  EXPECT_EQ(rows[1].at("d"), Value(make_date(2024, 1, 4)));
  EXPECT_EQ(rows[1].at("ts"), Value(make_local(2024, 1, 5)));
  // A plain date literal matches row 1, so the DATE column holds the bare day with no time part.
  EXPECT_EQ(db.query("SELECT id FROM " + table + " WHERE d = '2024-01-02'").records().size(), 1u);
  db.execute("DROP TABLE " + table);
}

}  // namespace
}  // namespace vesmer::testing
