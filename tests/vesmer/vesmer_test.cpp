#include "vesmer/vesmer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <string>

#include "support/error_of.hpp"
#include "support/services.hpp"
#include "vesmer/dbo/pg.hpp"
#include "vesmer/dbo/redis_stream.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/fake_store.hpp"
#include "vesmer/redis_raw.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {
namespace {

using testing::error_of;
using testing::facade_with;
using testing::FakeStore;

TEST(VesmerSetUp, NoSectionsContactNothingAndEveryAccessorSaysWhatIsMissing) {
  auto setting = std::make_shared<Setting>();
  Vesmer v(setting);
  EXPECT_EQ(v.setting, setting);  // the caller's record itself
  EXPECT_TRUE(v.custom_logger.is_process_logger());
  EXPECT_EQ(error_of<VesmerError>([&] { v.starrocks(); }), "StarRocks is not set");
  EXPECT_EQ(error_of<VesmerError>([&] { v.postgres(); }), "Postgres is not set");
  EXPECT_EQ(error_of<VesmerError>([&] { v.redis(); }), "Redis is not set");
  EXPECT_EQ(error_of<VesmerError>([&] { v.calendar(); }), "StarRocks is not set");
  EXPECT_NO_THROW(v.close());

  // A section set later gets no connector.
  setting->postgres = std::make_shared<PostgresSetting>("127.0.0.1", 1, "u", "p");
  EXPECT_EQ(error_of<VesmerError>([&] { v.postgres(); }), "Postgres is not set");
}

TEST(VesmerSetUp, StarRocksOnlyClosesWithoutPostgres) {
  auto setting = std::make_shared<Setting>();
  setting->starrocks = std::make_shared<StarRocksSetting>("127.0.0.1", 1, 1, "u", "p");
  Vesmer v(setting);
  StarRocks* sr = &v.starrocks();
  EXPECT_NO_THROW(v.close());
  EXPECT_NO_THROW(v.close());
  EXPECT_EQ(&v.starrocks(), sr);  // same connector after close
}

// A failing close of the warehouse connector leaves no connector open behind it: PostgreSQL is
// closed (its open transaction rolled back) and the warehouse's error is raised afterwards.
TEST(VesmerClose, ClosesEveryConnectorThenRaisesTheFirstError) {
  VESMER_REQUIRE_SERVICE("VESMER_PG_HOST");
  auto setting = std::make_shared<Setting>();
  setting->postgres = std::make_shared<PostgresSetting>(
      *testing::env("VESMER_PG_HOST"), std::stoi(*testing::env("VESMER_PG_PORT")),
      *testing::env("VESMER_PG_USER"), *testing::env("VESMER_PG_PASSWORD"));
  FakeStore* store = nullptr;
  auto v = facade_with(store, setting);
  store->close_failure = [] { throw std::runtime_error("SFTP session would not close"); };
  v->postgres().begin();
  ASSERT_TRUE(v->postgres().in_transaction());
  EXPECT_EQ(error_of<std::runtime_error>([&] { v->close(); }), "SFTP session would not close");
  EXPECT_EQ(store->closes, 1);
  EXPECT_FALSE(v->postgres().in_transaction());
  // Nothing fails the second time.
  store->close_failure = nullptr;
  EXPECT_NO_THROW(v->close());
  EXPECT_EQ(store->closes, 2);
}

TEST(VesmerSetUp, ALoggerHandedInIsKept) {
  utils::logger::Logger log("vesmer-test", {.monitor_type = std::nullopt});
  Vesmer v(std::make_shared<Setting>(), &log);
  EXPECT_EQ(v.custom_logger.logger(), &log);
  EXPECT_EQ(v.custom_logger.monitor(), nullptr);
}

// Redis: the consumer group of `ident` on the five streams, created once and found the second
// time.
class VesmerRedisSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    VESMER_REQUIRE_SERVICE("VESMER_REDIS_URL");
    ident_ = "facade-setup-" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (ident_.empty() || !testing::env("VESMER_REDIS_URL")) return;
    for (const auto topic : RsTopic::all_by_name()) {
      testing::redis_raw({"XGROUP", "DESTROY", std::string(topic), ident_});
    }
  }
  // The number of groups named ident_ on `topic`; -1 when the stream is missing.
  long long groups_of_ident(const std::string& topic) {
    long long out = -1;
    testing::redis_raw({"XINFO", "GROUPS", topic}, [&](const redisReply* reply) {
      if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY) return;
      out = 0;
      for (size_t i = 0; i < reply->elements; ++i) {
        const redisReply* g = reply->element[i];
        for (size_t k = 0; k + 1 < g->elements; k += 2) {
          if (std::string(g->element[k]->str) == "name" &&
              std::string(g->element[k + 1]->str) == ident_) {
            ++out;
          }
        }
      }
    });
    return out;
  }
  std::shared_ptr<Setting> setting() {
    auto s = std::make_shared<Setting>();
    s->redis = std::make_shared<RedisSetting>(testing::env("VESMER_REDIS_URL").value(), ident_);
    return s;
  }
  std::string ident_;
};

TEST_F(VesmerRedisSetUp, CreatesTheGroupOnTheFiveStreamsAndFindsItTheSecondTime) {
  { Vesmer first(setting()); }
  for (const auto topic : RsTopic::all_by_name()) {
    SCOPED_TRACE(std::string(topic));
    EXPECT_EQ(groups_of_ident(std::string(topic)), 1);
  }
  Vesmer second(setting());
  EXPECT_EQ(second.redis().ident(), ident_);
}

TEST(VesmerSetUp, UnreachableRedisFailsTheConstructor) {
  auto s = std::make_shared<Setting>();
  s->redis = std::make_shared<RedisSetting>("redis://127.0.0.1:1/0", "facade-nowhere");
  EXPECT_THROW(Vesmer v(s), std::runtime_error);
}

TEST(VesmerSetUp, GroupsAreCreatedInTheOrderOfTheConstantsNames) {
  const auto names = RsTopic::all_by_name();
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()),
            (std::vector<std::string>{"factor:5min", "indicator:1min", "indicator:5min",
                                      "NOTIFY:SBL", "predictor"}));
}

// ---- query operations

TEST(VesmerQueries, AbsentEndsAreFilledBeforeTheStoreIsAsked) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  v->get_factor_data(make_local(2024, 1, 5, 9, 30));
  v->get_factor_data(DateTime(SysTime(Micros(1'704'418'200'000'000)), "Asia/Shanghai"),
                     std::nullopt, {"f1"});
  v->get_md_snapshot(make_date(2024, 3, 29));
  v->get_resample_lob("time_interval_ms_500", make_date(2024, 12, 31), std::nullopt, {"A"});
  v->get_seq_y_data(make_local(2024, 1, 5, 9, 30, 0, 500'000));
  v->get_seq_factor_stat(make_local(2024, 1, 5, 9, 30), std::nullopt, "mean_5d");
  // A given end goes as it is.
  v->get_md_snapshot(make_date(2024, 3, 29), make_date(2024, 3, 29));

  using Args = std::vector<std::string>;
  ASSERT_EQ(store->calls.size(), 7u);
  EXPECT_EQ(store->calls[0].args,
            (Args{"2024-01-05 09:30:00", "2024-01-06 09:30:00", "[]", "[]", "[]"}));
  EXPECT_EQ(store->calls[1].args, (Args{"2024-01-05 09:30:00 Asia/Shanghai",
                                        "2024-01-06 09:30:00 Asia/Shanghai", "[f1]", "[]", "[]"}));
  EXPECT_EQ(store->calls[2].args, (Args{"date 2024-03-29", "date 2024-03-30", "[]", "[]"}));
  EXPECT_EQ(store->calls[3].args,
            (Args{"time_interval_ms_500", "date 2024-12-31", "date 2025-01-01", "[A]"}));
  EXPECT_EQ(store->calls[4].args,
            (Args{"2024-01-05 09:30:00.500000", "2024-01-05 09:30:00.500000", "[]", "[]"}));
  EXPECT_EQ(store->calls[5].args,
            (Args{"2024-01-05 09:30:00", "2024-01-05 09:30:00", "mean_5d", "[]", "[]"}));
  EXPECT_EQ(store->calls[6].args, (Args{"date 2024-03-29", "date 2024-03-29", "[]", "[]"}));
}

// A start on the last day of the range has no next day to fill in, and a start outside the range
// cannot be a window bound: both are range errors before the store is asked.
TEST(VesmerQueries, EndFillingAtTheEndsOfTheRangeIsARangeError) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_THROW(v->get_factor_data(DateTime(kMax - 1)), std::out_of_range);
  EXPECT_THROW(v->get_factor_data(DateTime(kMin + 1, "Asia/Shanghai")), std::out_of_range);
  EXPECT_THROW(v->get_md_snapshot(kMaxDate), std::out_of_range);
  EXPECT_THROW(v->get_indicator_data(make_local(9999, 12, 31, 9, 30)), std::out_of_range);
  EXPECT_TRUE(store->calls.empty());
  v->get_md_snapshot(make_date(9999, 12, 30));  // the day before still has its next day
  EXPECT_EQ(store->calls.back().args[1], "date 9999-12-31");
}

TEST(VesmerQueries, TablesComeBackAsTheStoreGaveThem) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  const Table t({{"x", Column::nulls(DataType::float64(), 3)}});
  store->tables["get_etf_component"] = t;
  const Table got = v->get_etf_component(make_date(2024, 1, 1), make_date(2024, 2, 1), {"510300"});
  EXPECT_EQ(got.columns()[0].values_buffer(), t.columns()[0].values_buffer());  // shared, no copy
  EXPECT_EQ(store->calls.back().args,
            (std::vector<std::string>{"date 2024-01-01", "date 2024-02-01", "[510300]", "[]"}));
}

TEST(VesmerQueries, TradingDaysWithoutAnEndAreTheStartDayAlone) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  store->trading_days = {make_date(2024, 3, 28), make_date(2024, 3, 29), make_date(2024, 4, 1)};
  EXPECT_EQ(v->get_trading_days(make_date(2024, 3, 29)),
            (std::vector<Date>{make_date(2024, 3, 29)}));
  EXPECT_TRUE(v->get_trading_days(make_date(2024, 3, 30)).empty());
  EXPECT_EQ(store->calls.back().args,
            (std::vector<std::string>{"date 2024-03-30", "date 2024-03-31", "XSHG"}));
}

TEST(VesmerQueries, FourOperationsWrapErrorsKeepingTheCause) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  try {
    v->get_index_weight(make_date(2024, 1, 1), make_date(2024, 2, 1));
    FAIL() << "no error";
  } catch (const VesmerError& e) {
    EXPECT_STREQ(e.what(), "warehouse said no");
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(e.rethrow_cause(), std::runtime_error);
  }

  // Without the section: the accessor's error becomes the cause of a second one.
  Vesmer bare(std::make_shared<Setting>());
  try {
    bare.get_index_weight(make_date(2024, 1, 1), make_date(2024, 2, 1));
    FAIL() << "no error";
  } catch (const VesmerError& e) {
    EXPECT_STREQ(e.what(), "StarRocks is not set");
    try {
      e.rethrow_cause();
    } catch (const VesmerError& inner) {
      EXPECT_STREQ(inner.what(), "StarRocks is not set");
      EXPECT_FALSE(inner.cause());
    }
  }
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { bare.upsert_from_file("research", "t", "/nonexistent.csv"); },
           [&] { bare.get_blacklist({"BL"}); }, [&] { bare.get_sbl_list(); }}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const VesmerError& e) {
      EXPECT_TRUE(e.cause()) << e.what();
    }
  }
  // Its neighbours let the accessor's error through as it is.
  try {
    bare.get_etf_component(make_date(2024, 1, 1), make_date(2024, 2, 1));
    FAIL() << "no error";
  } catch (const VesmerError& e) {
    EXPECT_STREQ(e.what(), "StarRocks is not set");
    EXPECT_FALSE(e.cause());
  }
}

TEST(VesmerQueries, BlacklistErrorsOfTheStoreAreWrapped) {
  auto s = std::make_shared<Setting>();
  s->postgres = std::make_shared<PostgresSetting>("127.0.0.1", 1, "u", "p");
  Vesmer v(s);
  try {
    v.get_blacklist({});
    FAIL() << "no error";
  } catch (const VesmerError& e) {
    EXPECT_STREQ(e.what(), "blacklist_ids is empty");
    EXPECT_THROW(e.rethrow_cause(), std::invalid_argument);
  }
}

// ---- calendar accessor

TEST(VesmerCalendar, LoadsOnceAndTriesAgainAfterAFailure) {
  FakeStore* store = nullptr;
  auto v = facade_with(store);
  store->trading_days = {make_date(2024, 1, 5), make_date(2024, 1, 2)};
  store->trading_days_failure = [] { throw std::runtime_error("warehouse down"); };
  EXPECT_THROW(v->calendar(), std::runtime_error);
  store->trading_days_failure = nullptr;
  Calendar& cal = v->calendar();
  EXPECT_EQ(&v->calendar(), &cal);
  EXPECT_EQ(cal.trade_dates(), (std::vector<Date>{make_date(2024, 1, 2), make_date(2024, 1, 5)}));
  ASSERT_EQ(store->calls.size(), 2u);  // the failed load and the one that worked
  const auto& args = store->calls[1].args;
  EXPECT_EQ(args[0], "date 1900-01-01");
  EXPECT_EQ(args[1], "date " + format_date(Calendar::datetime2date(system_clock().local_now()) +
                                           date::days(365)));
  EXPECT_EQ(args[2], "XSHG");
}

}  // namespace
}  // namespace vesmer
