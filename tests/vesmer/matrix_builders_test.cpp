#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/error_of.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/fake_store.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {
namespace {

using testing::facade_with;
using testing::FakeStore;

// Long-form rows: (instrument_id, id, value[, trade_time]).
struct LongRow {
  std::string instrument;
  std::string id;
  double value;
  std::optional<LocalTime> time = std::nullopt;
};

Table long_rows(const std::string& id_column, const std::vector<LongRow>& rows) {
  Rows out;
  for (const auto& r : rows) {
    Row row;
    row.set("instrument_id", Value(r.instrument));
    if (r.time) row.set("trade_time", Value(*r.time));
    row.set(id_column, Value(r.id));
    row.set("value", Value(r.value));
    out.push_back(std::move(row));
  }
  return Table::from_rows(out);
}

const DateTime kBar(make_local(2024, 9, 30, 9, 35));

TEST(MatrixBuilders, FactorMatrixKeepsTheRequestedRowsAndColumns) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  store->tables["get_factor_data"] =
      long_rows("factor_id", {{"A", "f1", 1.5}, {"A", "f3", 9}, {"C", "f2", 7}});
  const BarDataMatrix m = v->get_factor_matrix(kBar, {"f1", "f2"}, {"A", "B"});
  EXPECT_EQ(m.cols, (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(m.instrument_ids, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(m.data_matrix.at(0, 0), 1.5);
  EXPECT_TRUE(std::isnan(m.data_matrix.at(0, 1)));
  EXPECT_TRUE(std::isnan(m.data_matrix.at(1, 0)));
  EXPECT_TRUE(std::isnan(m.data_matrix.at(1, 1)));
  EXPECT_EQ(m.trade_time, kBar);  // as given: no zone on this path
  EXPECT_EQ(m.msg_sequence, 0);
  EXPECT_EQ(store->calls.back().args,
            (std::vector<std::string>{"2024-09-30 09:35:00", "2024-09-30 09:35:00", "[f1,f2]",
                                      "[A,B]", "[]"}));
}

TEST(MatrixBuilders, EmptyIdListTakesTheIdsInOrderOfFirstAppearance) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  store->tables["get_return_data"] =
      long_rows("factor_id", {{"B", "r2", 2}, {"A", "r1", 1}, {"A", "r2", 3}});
  const BarDataMatrix m = v->get_return_matrix(kBar, {}, {"A", "B"}, "backward");
  EXPECT_EQ(m.cols, (std::vector<std::string>{"r2", "r1"}));
  EXPECT_EQ(m.data_matrix.at(0, 0), 3);
  EXPECT_EQ(m.data_matrix.at(1, 0), 2);
  EXPECT_EQ(store->calls.back().args.back(), "backward");
}

TEST(MatrixBuilders, NothingStoredGivesAnAllNaNMatrixInTheSettingsZone) {
  FakeStore* store = nullptr;
  auto setting = std::make_shared<Setting>();
  setting->timezone = "UTC";
  auto v = facade_with(store, setting);
  const BarDataMatrix m = v->get_risk_factor_matrix("v2", kBar, {"beta"}, {"A"});
  EXPECT_EQ(m.trade_time,
            DateTime(make_local(2024, 9, 30, 9, 35).time_since_epoch().count(), "UTC"));
  EXPECT_TRUE(std::isnan(m.data_matrix.at(0, 0)));
  EXPECT_EQ(store->calls.back().args.front(), "v2");

  // The zone is read at each call; an unknown one fails only on this path.
  setting->timezone = "Nowhere/Land";
  EXPECT_THROW(v->get_factor_matrix(kBar, {"f"}, {"A"}), std::out_of_range);
  store->tables["get_factor_data"] = long_rows("factor_id", {{"A", "f", 1}});
  EXPECT_NO_THROW(v->get_factor_matrix(kBar, {"f"}, {"A"}));
}

TEST(MatrixBuilders, TwoRowsForOneCellAreAnError) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  store->tables["get_factor_data"] = long_rows("factor_id", {{"A", "f", 1}, {"A", "f", 2}});
  EXPECT_THROW(v->get_factor_matrix(kBar, {"f"}, {"A"}), std::invalid_argument);
}

TEST(MatrixBuilders, IndicatorMatrixLooksBackToATradingDayAtMidnight) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  store->trading_days = {make_date(2024, 9, 26), make_date(2024, 9, 27), make_date(2024, 9, 30),
                         make_date(2024, 10, 8)};
  store->tables["get_indicator_data"] = long_rows("indicator_id", {{"A", "i1", 4}});
  // Monday 09:35 minus one day is Sunday, whose latest trading day is the Friday.
  const BarDataMatrix m = v->get_indicator_matrix(kBar, {"i1"}, {"A"}, 1, true);
  EXPECT_EQ(m.data_matrix.at(0, 0), 4);
  EXPECT_EQ(m.trade_time, kBar);
  EXPECT_EQ(store->calls.back().args,
            (std::vector<std::string>{"2024-09-27 00:00:00", "2024-09-30 09:35:00", "[i1]", "[A]",
                                      "[]", "use_last", "realtime"}));
  // expire_days 0 on a trading day starts at that day's midnight.
  v->get_indicator_matrix(kBar, {"i1"}, {"A"}, 0);
  EXPECT_EQ(store->calls.back().args[0], "2024-09-30 00:00:00");
  EXPECT_EQ(store->calls.back().args[6], "settled");
  // A look-back before every trading day is the calendar's error.
  EXPECT_THROW(v->get_indicator_matrix(kBar, {"i1"}, {"A"}, 30), std::invalid_argument);
}

// expire_days keeps its whole int64 range (2^32 + 1 days is not one day) and a negative count is
// refused before the calendar or the store is asked.
TEST(MatrixBuilders, ExpireDaysIsCheckedAndNeverTruncated) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  store->trading_days = {make_date(2024, 9, 27), make_date(2024, 9, 30)};
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t expire_days;
    const char* one;   // the start of the error text of get_indicator_matrix
    const char* list;  // ... and of get_indicator_matrix_list from 2024-09-30
  } const cases[] = {
      {-1, "expire_days must be greater than or equal to 0, got -1",
       "expire_days must be greater than or equal to 0, got -1"},
      {std::numeric_limits<std::int64_t>::min(), "expire_days must be greater than or equal to 0",
       "expire_days must be greater than or equal to 0"},
      {(std::int64_t{1} << 32) + 1, "2024-09-30 09:35:00.000000 minus 4294967297 days is out of",
       "2024-09-30 minus 4294967297 days is out of range"},
      {kMax, "2024-09-30 09:35:00.000000 minus 9223372036854775807 days is out of range",
       "2024-09-30 minus 9223372036854775807 days is out of range"},
      // Back to the first day of the range: the calendar's own error.
      {739'158, "No trading day found before 0001-01-01", "No trading day found before 0001-01-01"},
      {739'159, "2024-09-30 09:35:00.000000 minus 739159 days is out of range",
       "2024-09-30 minus 739159 days is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expire_days);
    const std::size_t calls = store->calls.size();
    const std::string one =
        testing::error_of([&] { v->get_indicator_matrix(kBar, {"i"}, {"A"}, c.expire_days); });
    EXPECT_EQ(one.rfind(c.one, 0), 0u) << one;
    const std::string list = testing::error_of([&] {
      v->get_indicator_matrix_list(make_date(2024, 9, 30), make_date(2024, 10, 1), {"i"}, {"A"},
                                   c.expire_days);
    });
    EXPECT_EQ(list.rfind(c.list, 0), 0u) << list;
    // Nothing was queried; at most the calendar was loaded.
    for (std::size_t i = calls; i < store->calls.size(); ++i) {
      EXPECT_EQ(store->calls[i].op, "get_trading_days");
    }
  }
  EXPECT_THROW(v->get_indicator_matrix(kBar, {"i"}, {"A"}, -1), std::invalid_argument);
  EXPECT_THROW(v->get_indicator_matrix(kBar, {"i"}, {"A"}, kMax), std::out_of_range);
}

TEST(MatrixBuilders, IndicatorMatrixListSpansAtMostThirtyDays) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  store->trading_days = {make_date(2024, 8, 29), make_date(2024, 8, 30), make_date(2024, 9, 2)};
  try {
    v->get_indicator_matrix_list(make_date(2024, 9, 2), make_date(2024, 10, 2), {"i"}, {"A"});
    FAIL() << "no error";
  } catch (const AssertionError& e) {
    EXPECT_STREQ(e.what(), "2024-08-30~2024-10-02 > 30 days");
  }
  const std::size_t queries = store->calls.size();
  EXPECT_TRUE(
      v->get_indicator_matrix_list(make_date(2024, 9, 2), make_date(2024, 9, 29), {"i"}, {"A"})
          .empty());
  ASSERT_EQ(store->calls.size(), queries + 1);
  EXPECT_EQ(store->calls.back().args,
            (std::vector<std::string>{"2024-08-30 00:00:00", "2024-09-29 00:00:00", "[i]", "[A]",
                                      "[]", "all", "settled"}));
}

TEST(MatrixBuilders, IndicatorMatrixListMakesOneMatrixPerBarInTimeOrder) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  store->trading_days = {make_date(2024, 8, 30), make_date(2024, 9, 2), make_date(2024, 9, 3)};
  const auto t0 = make_local(2024, 8, 30, 15, 0);  // a look-back bar: before start_date
  const auto t1 = make_local(2024, 9, 2, 9, 35);
  const auto t2 = make_local(2024, 9, 2, 9, 40);
  store->tables["get_indicator_data"] =
      long_rows("indicator_id",
                {{"A", "i1", 3, t2}, {"A", "i1", 1, t1}, {"B", "i2", 2, t1}, {"A", "i1", 0, t0}});
  const auto list = v->get_indicator_matrix_list(make_date(2024, 9, 2), make_date(2024, 9, 3),
                                                 {"i1", "i2"}, {"A", "B"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].trade_time, DateTime(t1));
  EXPECT_EQ(list[1].trade_time, DateTime(t2));
  EXPECT_EQ(list[0].data_matrix.at(0, 0), 1);
  EXPECT_EQ(list[0].data_matrix.at(1, 1), 2);
  // Each bar holds only its own values.
  EXPECT_EQ(list[1].data_matrix.at(0, 0), 3);
  EXPECT_TRUE(std::isnan(list[1].data_matrix.at(1, 1)));
}

TEST(MatrixBuilders, NoStarRocksSection) {
  Vesmer v(std::make_shared<Setting>());
  EXPECT_THROW(v.get_factor_matrix(kBar, {"f"}, {"A"}), VesmerError);
  EXPECT_THROW(v.get_indicator_matrix(kBar, {"i"}, {"A"}), VesmerError);
}

}  // namespace
}  // namespace vesmer
