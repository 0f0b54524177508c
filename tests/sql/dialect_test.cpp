#include "vesmer/sql/dialect.hpp"

#include <gtest/gtest.h>

namespace vesmer::sql {
namespace {

const Dialect& pg = Dialect::postgresql();
const Dialect& my = Dialect::mysql();
const Dialect& lite = Dialect::sqlite();
const Dialect& sr = Dialect::starrocks();

std::string where_sql(const Dialect& d, const Expr& e, std::vector<Value>* params = nullptr) {
  std::string sql;
  std::vector<Value> p;
  d.render(e, sql, p);
  if (params) *params = p;
  return sql;
}

TEST(DialectTest, QuotesAndValidatesIdentifiers) {
  EXPECT_EQ(pg.quote_table("strategy.trade_calendar"), R"("strategy"."trade_calendar")");
  EXPECT_EQ(my.quote_table("research.factor_info"), "`research`.`factor_info`");
  EXPECT_EQ(sr.quote_name("trade date"), "`trade date`");
  EXPECT_EQ(lite.quote_name("价格"), "\"价格\"");
  using std::string_view_literals::operator""sv;
  const std::string_view kBad[] = {"", "a\"b", "a`b", "x'); DROP TABLE t; --", "a\nb", "a\0b"sv};
  for (const Dialect* d : {&pg, &my, &lite, &sr}) {
    for (const std::string_view name : kBad) {
      SCOPED_TRACE(std::string(d->name()) + ": " + std::string(name));
      EXPECT_THROW(d->quote_name(name), std::invalid_argument);
    }
  }
  EXPECT_THROW(pg.quote_table("a.b.c"), std::invalid_argument);
  EXPECT_THROW(pg.quote_name(std::string(64, 'x')), std::invalid_argument);  // PG would truncate
  EXPECT_EQ(Dialect::get("starrocks").name(), "starrocks");
  EXPECT_THROW(Dialect::get("oracle"), std::invalid_argument);
}

TEST(DialectTest, RendersEveryConditionWithBoundValues) {
  struct Case {
    Expr expr;
    const char* postgres;
    const char* mysql;
    std::size_t params;
  };
  const Case kCases[] = {
      {eq("a", 1), R"("a" = $1)", "`a` = ?", 1},
      {ne("a", 1), R"("a" != $1)", "`a` != ?", 1},
      {eq("a", Value{}), R"("a" IS NULL)", "`a` IS NULL", 0},
      {ne("a", nullptr), R"("a" IS NOT NULL)", "`a` IS NOT NULL", 0},
      {lt("a", 1) && le("b", 2), R"("a" < $1 AND "b" <= $2)", "`a` < ? AND `b` <= ?", 2},
      {gt("a", 1) || ge("b", 2), R"("a" > $1 OR "b" >= $2)", "`a` > ? OR `b` >= ?", 2},
      {in("a", {1, 2, 3}), R"("a" IN ($1, $2, $3))", "`a` IN (?, ?, ?)", 3},
      {in("a", {}), "1 = 0", "1 = 0", 0},
      {not_in("a", {1}), R"("a" NOT IN ($1))", "`a` NOT IN (?)", 1},
      {not_in("a", {}), "1 = 1", "1 = 1", 0},
      {between("d", 1, 9), R"("d" BETWEEN $1 AND $2)", "`d` BETWEEN ? AND ?", 2},
      {like("c", "ab%"), R"("c" LIKE $1)", "`c` LIKE ?", 1},
      {not_like("c", "x!%%", '!'), R"("c" NOT LIKE $1 ESCAPE '!')", "`c` NOT LIKE ? ESCAPE '!'", 1},
      {like("c", "x\\%%", '\\'), R"("c" LIKE $1 ESCAPE '\')", R"(`c` LIKE ? ESCAPE '\\')", 1},
      {ilike("c", "ab%"), R"("c" ILIKE $1)", "lower(`c`) LIKE lower(?)", 1},
      {tuple_in({"a", "b"}, {{1, 2}, {3, 4}}), R"(("a", "b") IN (($1, $2), ($3, $4)))",
       "(`a`, `b`) IN ((?, ?), (?, ?))", 4},
      {tuple_in({"a", "b"}, {}), "1 = 0", "1 = 0", 0},
      {!(eq("a", 1) || eq("b", 2)) && eq("c", 3), R"(NOT ("a" = $1 OR "b" = $2) AND "c" = $3)",
       "NOT (`a` = ? OR `b` = ?) AND `c` = ?", 3},
      {and_({eq("a", 1), or_({eq("b", 2), eq("c", 3)})}), R"("a" = $1 AND ("b" = $2 OR "c" = $3))",
       "`a` = ? AND (`b` = ? OR `c` = ?)", 3},
      {and_({}), "1 = 1", "1 = 1", 0},
      {or_({}), "1 = 0", "1 = 0", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.postgres);
    std::vector<Value> params;
    EXPECT_EQ(where_sql(pg, c.expr, &params), c.postgres);
    EXPECT_EQ(params.size(), c.params);
    EXPECT_EQ(where_sql(my, c.expr), c.mysql);
  }
  EXPECT_EQ(where_sql(lite, tuple_in({"a", "b"}, {{1, 2}})), R"(("a", "b") IN (VALUES (?, ?)))");
  EXPECT_THROW(tuple_in({"a", "b"}, {{1}}), std::invalid_argument);
  EXPECT_THROW(where_sql(pg, like("c", "x", '\'')), std::invalid_argument);
  EXPECT_THROW(where_sql(pg, eq("bad\"col", 1)), std::invalid_argument);
}

TEST(DialectTest, EscapeLikeMakesWildcardsLiteral) {
  EXPECT_EQ(escape_like("50%_off\\"), "50\\%\\_off\\\\");
  EXPECT_EQ(escape_like("a!b%", '!'), "a!!b!%");
  EXPECT_EQ(escape_like("plain"), "plain");
}

TEST(DialectTest, SelectDeleteUpdate) {
  Statement s = pg.select({.table = "s.t",
                           .columns = {"a", "b"},
                           .where = eq("a", 1),
                           .order_by = {{"a", false}, {"b", true}},
                           .limit = 10});
  EXPECT_EQ(s.sql,
            R"(SELECT "a", "b" FROM "s"."t" WHERE "a" = $1 ORDER BY "a" ASC, "b" DESC LIMIT 10)");
  EXPECT_EQ(my.select({.table = "t"}).sql, "SELECT * FROM `t`");
  EXPECT_EQ(lite.delete_from("t", std::nullopt).sql, R"(DELETE FROM "t")");
  s = pg.update("t", {{"x", 1}, {"y", "v"}}, eq("id", 7) && is_null("k"));
  EXPECT_EQ(s.sql, R"(UPDATE "t" SET "x" = $1, "y" = $2 WHERE "id" = $3 AND "k" IS NULL)");
  ASSERT_EQ(s.params.size(), 3u);
  EXPECT_EQ(s.params[2], Value(7));
  EXPECT_THROW(pg.update("t", {}, std::nullopt), std::invalid_argument);
}

TEST(DialectTest, InsertConflictForms) {
  Insert ins{.table = "t", .columns = {"k", "v"}, .rows = {{1, "a"}, {2, "b"}}};
  struct Case {
    const Dialect* d;
    OnConflict oc;
    const char* sql;
  };
  using A = OnConflict::Action;
  const Case kCases[] = {
      {&pg, {}, R"(INSERT INTO "t" ("k", "v") VALUES ($1, $2), ($3, $4))"},
      {&pg,
       {.action = A::kIgnore, .keys = {"k"}},
       R"(INSERT INTO "t" ("k", "v") VALUES ($1, $2), ($3, $4) ON CONFLICT ("k") DO NOTHING)"},
      {&pg,
       {.action = A::kUpdate, .keys = {"k"}, .update_columns = {"v"}},
       R"(INSERT INTO "t" ("k", "v") VALUES ($1, $2), ($3, $4) ON CONFLICT ("k") DO UPDATE SET "v" = excluded."v")"},
      {&pg,
       {.action = A::kUpdate, .keys = {"k"}, .update_values = {{"v", "z"}}},
       R"(INSERT INTO "t" ("k", "v") VALUES ($1, $2), ($3, $4) ON CONFLICT ("k") DO UPDATE SET "v" = $5)"},
      {&my, {.action = A::kIgnore}, "INSERT IGNORE INTO `t` (`k`, `v`) VALUES (?, ?), (?, ?)"},
      {&my,
       {.action = A::kUpdate, .update_columns = {"v"}},
       "INSERT INTO `t` (`k`, `v`) VALUES (?, ?), (?, ?) ON DUPLICATE KEY UPDATE `v` = "
       "VALUES(`v`)"},
      {&my, {.action = A::kReplace}, "REPLACE INTO `t` (`k`, `v`) VALUES (?, ?), (?, ?)"},
      {&lite,
       {.action = A::kIgnore},
       R"(INSERT OR IGNORE INTO "t" ("k", "v") VALUES (?, ?), (?, ?))"},
      {&lite,
       {.action = A::kReplace},
       R"(INSERT OR REPLACE INTO "t" ("k", "v") VALUES (?, ?), (?, ?))"},
      {&sr, {}, "INSERT INTO `t` (`k`, `v`) VALUES (?, ?), (?, ?)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    ins.on_conflict = c.oc;
    const auto stmts = c.d->insert(ins);
    ASSERT_EQ(stmts.size(), 1u);
    EXPECT_EQ(stmts[0].sql, c.sql);
  }
  const std::pair<const Dialect*, OnConflict> kRefused[] = {
      {&sr, {.action = A::kIgnore}},                           // the warehouse: generic path
      {&pg, {.action = A::kReplace}},                          // no such form
      {&pg, {.action = A::kUpdate, .update_columns = {"v"}}},  // no conflict target
      {&my, {.action = A::kUpdate}},                           // nothing to set
  };
  for (const auto& [d, oc] : kRefused) {
    ins.on_conflict = oc;
    EXPECT_THROW(d->insert(ins), std::invalid_argument) << d->name();
  }
  ins.on_conflict = {};
  ins.rows.push_back({3});
  EXPECT_THROW(pg.insert(ins), std::invalid_argument);  // a row of the wrong width
}

TEST(DialectTest, InsertSplitsAtTheServersParameterLimit) {
  // 1000 rows x 70 columns = 70,000 values: over PostgreSQL's 65,535, twice SQLite's 32,766.
  Insert ins{.table = "wide"};
  for (int c = 0; c < 70; ++c) ins.columns.push_back("c" + std::to_string(c));
  ins.rows.assign(1000, std::vector<Value>(70, Value(1)));
  for (const Dialect* d : {&pg, &my, &lite}) {
    SCOPED_TRACE(d->name());
    const auto stmts = d->insert(ins);
    std::size_t rows = 0;
    for (const auto& s : stmts) {
      EXPECT_LE(s.params.size(), d->max_params());
      EXPECT_EQ(s.params.size() % 70, 0u);
      rows += s.params.size() / 70;
    }
    EXPECT_EQ(rows, 1000u);
    EXPECT_EQ(stmts.size(), d == &lite ? 3u : 2u);
  }
}

TEST(DialectTest, BindNamedSkipsLiteralsCommentsAndCasts) {
  const Row params{{"a", 1}, {"b", "x"}};
  Statement s = bind_named(pg, "SELECT ':a', \":a\", x::text, :a, :b, :a -- :b\n/* :b */", params);
  EXPECT_EQ(s.sql, "SELECT ':a', \":a\", x::text, $1, $2, $3 -- :b\n/* :b */");
  ASSERT_EQ(s.params.size(), 3u);
  EXPECT_EQ(s.params[1], Value("x"));
  s = bind_named(my, R"(SELECT 'it\'s :a', `:b`, :b # :a)", params);
  EXPECT_EQ(s.sql, R"(SELECT 'it\'s :a', `:b`, ? # :a)");
  EXPECT_EQ(bind_named(pg, "SELECT $$ :a $$, :b", params).sql, "SELECT $$ :a $$, $1");
  EXPECT_THROW(bind_named(pg, "SELECT :missing", params), std::invalid_argument);
}

}  // namespace
}  // namespace vesmer::sql
