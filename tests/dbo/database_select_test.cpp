// select and delete by keyword filters, on every back end.
#include <stdexcept>

#include "dbo/database_backend_test.hpp"

namespace vesmer::testing {
namespace {

template <class B>
using SelectTest = GatewayTest<B>;
TYPED_TEST_SUITE(SelectTest, Backends, BackendNames);

struct FilterCase {
  const char* what;
  Filters filters;
  std::vector<std::int64_t> expected;
};

TYPED_TEST(SelectTest, EveryFilterKindChoosesTheRightRows) {
  this->seed();
  const std::vector<FilterCase> cases = {
      {"no filters", {}, {1, 2, 3, 4, 5}},
      {"scalar", {{"id", 3}}, {3}},
      {"null", {{"note", nullptr}}, {1, 4}},
      {"non-ASCII text", {{"name", "Épsilon"}}, {5}},
      {"collection", {{"id", ValueList{1, 3, 9}}}, {1, 3}},
      {"empty collection", {{"id", ValueList{}}}, {}},
      {"empty operator map", {{"id", OpMap{}}}, {}},
      {"keys in any case", {{"price", OpMap{{"GT", 2.5}, {"lte", 4.5}}}}, {3, 4}},
      {"> and <", {{"qty", OpMap{{">", 10}, {"<", 40}}}}, {2, 3}},
      {"gte and lt", {{"qty", OpMap{{"gte", 20}, {"lt", 40}}}}, {2, 3}},
      {">= and <=", {{"qty", OpMap{{">=", 40}, {"<=", 50}}}}, {4, 5}},
      {"!=", {{"id", OpMap{{"!=", 1}}}}, {2, 3, 4, 5}},
      {"<> and not", {{"id", OpMap{{"<>", 1}, {"not", 2}}}}, {3, 4, 5}},
      {"=", {{"id", OpMap{{"=", 2}}}}, {2}},
      {"in", {{"id", OpMap{{"in", ValueList{2, 4}}}}}, {2, 4}},
      {"in empty", {{"id", OpMap{{"in", ValueList{}}}}}, {}},
      {"in null", {{"id", OpMap{{"in", nullptr}}}}, {}},
      {"notin", {{"id", OpMap{{"NotIn", ValueList{2, 4}}}}}, {1, 3, 5}},
      {"notin empty", {{"id", OpMap{{"notin", ValueList{}}}}}, {1, 2, 3, 4, 5}},
      {"like", {{"name", OpMap{{"like", "g_mma"}}}}, {3}},
      {"ilike", {{"name", OpMap{{"ilike", "BETA"}}}}, {2}},
      {"notlike", {{"name", OpMap{{"notlike", "%a"}}}}, {5}},
      {"between uses two bounds", {{"id", OpMap{{"between", ValueList{2, 4, 99}}}}}, {2, 3, 4}},
      {"..", {{"id", OpMap{{"..", ValueList{4, 5}}}}}, {4, 5}},
      {"startswith", {{"code", OpMap{{"StartsWith", "A"}}}}, {1, 2}},
      {"startswith matches _ literally", {{"code", OpMap{{"startswith", "A_"}}}}, {1}},
      {"endswith matches % literally", {{"code", OpMap{{"ENDSWITH", "%"}}}}, {3}},
      {"startswith a number", {{"code", OpMap{{"startswith", 50}}}}, {3}},
      {"all joined by AND", {{"id", ValueList{1, 2, 3}}, {"note", nullptr}}, {1}},
      {"empty list beside a value", {{"id", ValueList{}}, {"qty", 10}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(this->select_ids(c.filters), c.expected);
  }
}

TYPED_TEST(SelectTest, RowsCarryEveryColumnInTableOrder) {
  this->seed();
  const Rows rows = this->db_->select(this->table_, {{"id", 1}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].keys(),
            (std::vector<std::string>{"id", "code", "name", "price", "qty", "note"}));
  EXPECT_EQ(rows[0].at("code"), Value("A_1"));
  EXPECT_TRUE(rows[0].at("note").is_null());
}

TYPED_TEST(SelectTest, SelectTableReadsTheSameRowsAsATable) {
  this->seed();
  const Table all = this->db_->select_table(this->table_, {{"id", ValueList{1, 3}}}, {"-id"});
  ASSERT_EQ(all.num_rows(), 2);
  EXPECT_EQ(all.column_names(),
            (std::vector<std::string>{"id", "code", "name", "price", "qty", "note"}));
  EXPECT_EQ(all.row(0).at("id"), Value(3));
  EXPECT_EQ(all.row(1).at("code"), Value("A_1"));
  EXPECT_TRUE(all.row(1).at("note").is_null());
  const Table some = this->db_->select_table(this->table_, {{"id", 2}}, {}, {"qty", "id"});
  EXPECT_EQ(some.column_names(), (std::vector<std::string>{"qty", "id"}));
  EXPECT_EQ(some.row(0).at("id"), Value(2));
  // No rows, or no condition: a table without columns.
  EXPECT_EQ(this->db_->select_table(this->table_, {{"id", 99}}).num_columns(), 0u);
  EXPECT_EQ(this->db_->select_table(this->table_, {{"id", ValueList{}}}).num_columns(), 0u);
  EXPECT_THROW(this->db_->select_table(this->table_, {}, {}, {"nope"}), std::out_of_range);
}

TYPED_TEST(SelectTest, OrderFields) {
  this->seed();
  EXPECT_EQ(this->select_ids({}, {"-id"}), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(this->select_ids({}, {"  -price "}), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  this->db_->update(this->table_, {{"id", 5}, {"qty", 10}}, {"id"});
  EXPECT_EQ(this->select_ids({}, {"qty", "-id"}), (std::vector<std::int64_t>{5, 1, 2, 3, 4}));
  EXPECT_EQ(this->select_ids({{"id", ValueList{2, 1}}}, {}).size(), 2u);
  EXPECT_THROW(this->select_ids({}, {"id,qty"}), std::out_of_range);
  EXPECT_THROW(this->select_ids({}, {"- id"}), std::out_of_range);
}

TYPED_TEST(SelectTest, FilterErrorsNameTheCulpritAndTouchNothing) {
  this->seed();
  LogCapture log;
  const auto message = [&](const Filters& f) -> std::string {
    try {
      this->db_->delete_(this->table_, f);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_THROW(this->db_->select(this->table_, {{"nope", 1}}), std::out_of_range);
  EXPECT_EQ(message({{"nope", nullptr}}), "nope");
  EXPECT_EQ(message({{"id", OpMap{{"==", 1}}}}), "Unsupported: ==");
  EXPECT_EQ(message({{"id", OpMap{{"Foo", 1}}}}), "Unsupported: Foo");
  EXPECT_THROW(this->db_->delete_(this->table_, {{"id", OpMap{{"between", ValueList{1}}}}}),
               std::out_of_range);
  EXPECT_THROW(this->db_->delete_(this->table_, {{"id", OpMap{{"in", 5}}}}), std::invalid_argument);
  EXPECT_THROW(this->db_->delete_(this->table_, {{"id; DROP TABLE x", 1}}), std::out_of_range);
  EXPECT_EQ(log.messages(), std::vector<std::string>{});
  EXPECT_EQ(this->select_ids({}).size(), 5u);
}

TYPED_TEST(SelectTest, DeleteCountsAndEmptyFiltersDeleteNothing) {
  this->seed();
  LogCapture log;
  EXPECT_EQ(this->db_->delete_(this->table_, {{"id", OpMap{}}}), 0);
  EXPECT_EQ(log.messages(), std::vector<std::string>{});  // no statement ran
  EXPECT_EQ(this->db_->delete_(this->table_, {{"id", ValueList{}}, {"qty", 10}}), 0);
  EXPECT_EQ(this->db_->delete_(this->table_, {{"note", nullptr}}), 2);
  EXPECT_EQ(this->db_->delete_(this->table_), 3);
  EXPECT_TRUE(this->db_->select(this->table_).empty());
}

TYPED_TEST(SelectTest, SelectLogsStatementWithoutValuesThenElapsedTime) {
  this->seed();
  LogCapture log;
  this->db_->select(this->table_, {{"name", "secret-value"}});
  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("SELECT"), std::string::npos);
  EXPECT_EQ(lines[0].find("secret-value"), std::string::npos);
  EXPECT_EQ(mask_elapsed(lines[1]), "Elapsed time: X seconds");
}

TYPED_TEST(SelectTest, ValuesThatLookLikeSqlAreDataOnly) {
  this->seed();
  const std::string evil = "x'); DROP TABLE " + this->table_ + "; --";
  this->db_->insert(this->table_, {{"id", 6}, {"code", evil}, {"name", "O'Brien \"q\" \\"}});
  EXPECT_EQ(this->select_ids({{"code", evil}}), (std::vector<std::int64_t>{6}));
  EXPECT_EQ(this->db_->select(this->table_, {{"id", 6}})[0].at("name"), Value("O'Brien \"q\" \\"));
  EXPECT_EQ(this->select_ids({{"code", OpMap{{"startswith", "x'"}}}}),
            (std::vector<std::int64_t>{6}));
  EXPECT_THROW(this->db_->select(this->table_ + "\"; DROP TABLE x; --"), std::exception);
  EXPECT_EQ(this->select_ids({}).size(), 6u);
}

}  // namespace
}  // namespace vesmer::testing
