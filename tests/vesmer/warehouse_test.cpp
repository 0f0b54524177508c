// The facade over the real warehouse store, behind the MariaDB stand-in: the calendar's load and
// a factor matrix built from stored rows.
#include <gtest/gtest.h>

#include <cmath>

#include "vesmer/vesmer.hpp"
#include "vesmer/warehouse_fixture.hpp"

namespace vesmer::testing {
namespace {

class FacadeOverWarehouse : public FacadeOverWarehouseTest {
 protected:
  void SetUp() override {
    FacadeOverWarehouseTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    exec("CREATE TABLE trade_calendar (trade_date DATE, market VARCHAR(8), is_trade INT)");
    exec(
        "INSERT INTO trade_calendar VALUES ('2024-01-03', 'XSHG', 1), ('2024-01-02', 'XSHG', 1), "
        "('2024-01-06', 'XSHG', 0), ('2024-01-08', 'XSHG', 1), ('2024-01-04', 'XSHE', 1)");
    seed_factor_catalogue();
    exec(
        "INSERT INTO factor_table VALUES (1, 'A', '2024-01-02 09:30:00', 0.1), (2, 'C', "
        "'2024-01-02 09:30:00', 0.2), (1, 'B', '2024-01-02 09:30:01', 0.3)");
  }
};

TEST_F(FacadeOverWarehouse, CalendarLoadsTheMarketsTradingDaysOnce) {
  auto v = facade();
  Calendar& cal = v->calendar();
  EXPECT_EQ(cal.trade_dates(), (std::vector<Date>{make_date(2024, 1, 2), make_date(2024, 1, 3),
                                                  make_date(2024, 1, 8)}));
  EXPECT_EQ(cal.after(make_date(2024, 1, 3), 1), make_date(2024, 1, 8));
  const auto statements = wh().statements().size();
  v->calendar();
  EXPECT_EQ(wh().statements().size(), statements);
  // Without an end the one start day.
  EXPECT_EQ(v->get_trading_days(make_date(2024, 1, 3)), (std::vector<Date>{make_date(2024, 1, 3)}));
  EXPECT_TRUE(v->get_trading_days(make_date(2024, 1, 6)).empty());
}

TEST_F(FacadeOverWarehouse, FactorMatrixTakesOnlyValuesStampedAtTheBar) {
  auto v = facade();
  const DateTime bar(make_local(2024, 1, 2, 9, 30));
  const BarDataMatrix m = v->get_factor_matrix(bar, {"mom", "rev"}, {"A", "B"});
  EXPECT_EQ(m.cols, (std::vector<std::string>{"mom", "rev"}));
  EXPECT_EQ(m.data_matrix.at(0, 0), 0.1);
  EXPECT_TRUE(std::isnan(m.data_matrix.at(0, 1)));
  EXPECT_TRUE(std::isnan(m.data_matrix.at(1, 0)));  // B's value is one second later
  EXPECT_EQ(m.trade_time, bar);
  // Unknown factors: nothing stored, the all-NaN matrix in the settings' zone.
  const BarDataMatrix none = v->get_factor_matrix(bar, {"nope"}, {"A"});
  EXPECT_TRUE(std::isnan(none.data_matrix.at(0, 0)));
  EXPECT_EQ(none.trade_time.zone, "Asia/Shanghai");
}

}  // namespace
}  // namespace vesmer::testing
