#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>

#include "support/services.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/redis_raw.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {
namespace {

using std::chrono::milliseconds;

// 2024-01-02 09:30:00.250 at UTC+8.
constexpr std::int64_t kInstantMicros = 1'704'159'000'250'000;

TEST(StreamPosition, WholeMillisecondsCutTowardZero) {
  EXPECT_EQ(stream_position(DateTime(kInstantMicros, "Asia/Shanghai")), "1704159000250-0");
  EXPECT_EQ(stream_position(DateTime(kInstantMicros + 999, "Asia/Shanghai")), "1704159000250-0");
  EXPECT_EQ(stream_position(DateTime(kInstantMicros + 1000, "UTC")), "1704159000251-0");
}

TEST(StreamPositionZoneTest, ZonelessStartTimesAreHostLocal) {
  const LocalTime wall = make_local(2024, 1, 2, 9, 30, 0, 250'000);
  const auto expected = from_local(wall).time_since_epoch().count() / 1000;
  EXPECT_EQ(stream_position(DateTime(wall)), std::to_string(expected) + "-0");
  if (local_zone()->name() == "Asia/Shanghai") {
    EXPECT_EQ(stream_position(DateTime(wall)), "1704159000250-0");
  }
}

// A notice is the JSON value of all the bytes of its entry: the parser alone would stop at a NUL
// and hand out the value before it.
TEST(MatrixChannel, NoticesAreDecodedFromAllTheirBytes) {
  using facade_internal::decode_notice;
  const std::string with_nul =
      std::string(R"({"status":1})") + '\0' + R"({"status":0,"extra":true})";
  ASSERT_EQ(with_nul.size(), 38u);
  for (const std::string& data :
       {with_nul, std::string(R"({"status":1})") + '\0', '\0' + std::string("{}"),
        std::string("{\"broker\":\"H\0T\"}", 16)}) {
    SCOPED_TRACE(data);
    EXPECT_THROW(decode_notice(data), nlohmann::json::parse_error);
  }
  // Integers past 64 bits become doubles; the rest of the value is as written.
  const auto big = decode_notice(R"({"version":18446744073709551616,"status":-1})");
  EXPECT_TRUE(big["version"].is_number_float());
  EXPECT_EQ(big["version"].get<double>(), 18446744073709551616.0);
  EXPECT_EQ(big["status"], -1);
}

TEST(MatrixChannel, CreatingAReadSendsNothingAndTheFirstPullNeedsRedis) {
  Vesmer v(std::make_shared<Setting>());
  MatrixRead read = v.read_factor_matrix(DateTime(0, "UTC"), "any", 10);
  try {
    read.next();
    FAIL() << "no error";
  } catch (const VesmerError& e) {
    EXPECT_STREQ(e.what(), "Redis is not set");
  }
  EXPECT_FALSE(read.next().has_value());  // an ended sequence delivers nothing more
  EXPECT_THROW(v.write_factor_matrix(
                   BarDataMatrix::get_empty_matrix({"A"}, {"x"}, DateTime(0, "UTC")), "any"),
               VesmerError);
  EXPECT_THROW(v.delete_factor_matrix("any"), VesmerError);
}

class MatrixChannelRedis : public ::testing::Test {
 protected:
  void SetUp() override {
    VESMER_REQUIRE_SERVICE("VESMER_REDIS_URL");
    ident_ = "facade-ch-" + std::to_string(::getpid());
    topic_ = ident_ + ":matrix";
    notices_ = ident_ + ":notices";
    auto s = std::make_shared<Setting>();
    s->redis = std::make_shared<RedisSetting>(testing::env("VESMER_REDIS_URL").value(), ident_);
    vesmer_ = std::make_unique<Vesmer>(s);
    vesmer_->redis().ensure_group({topic_, notices_});
  }
  void TearDown() override {
    if (!vesmer_) return;
    // Groups of this test's ident on the facade's streams, and this test's own streams.
    for (const auto topic : RsTopic::all_by_name())
      testing::redis_raw({"XGROUP", "DESTROY", std::string(topic), ident_});
    testing::redis_raw({"DEL", topic_, notices_});
  }

  BarDataMatrix matrix(std::int64_t sequence) const {
    auto m = BarDataMatrix::get_empty_matrix({"A", "B"}, {"x"}, DateTime(kInstantMicros, "UTC"));
    m.msg_sequence = sequence;
    m.data_matrix.at(0, 0) = static_cast<double>(sequence);
    return m;
  }
  // Appends raw bytes as an entry's "data".
  void append_raw(const std::string& topic, const std::string& data) {
    vesmer_->redis().write(topic, data, [](const std::string& d) { return d; });
  }
  std::vector<std::int64_t> sequences(MatrixRead read) {
    std::vector<std::int64_t> out;
    for (const BarDataMatrix& m : read) out.push_back(m.msg_sequence);
    return out;
  }
  DateTime now() const { return DateTime(system_clock().now(), "UTC"); }

  std::string ident_, topic_, notices_;
  std::unique_ptr<Vesmer> vesmer_;
};

TEST_F(MatrixChannelRedis, MatricesComeBackOtherMessagesArePassedOver) {
  vesmer_->write_factor_matrix(matrix(1), topic_);
  pb_client::Ping ping;
  ping.set_msg_type(protos::client_msg::MsgType::ping);
  append_raw(topic_, protos::client_msg::serialize(ping));
  vesmer_->write_indicator_matrix(matrix(2), topic_);  // any stream takes any matrix
  EXPECT_EQ(sequences(vesmer_->read_factor_matrix(std::nullopt, topic_, 100)),
            (std::vector<std::int64_t>{1, 2}));
  // Everything was acknowledged: nothing pending, nothing new.
  EXPECT_TRUE(sequences(vesmer_->read_predictor_matrix(std::nullopt, topic_, 50)).empty());
}

TEST_F(MatrixChannelRedis, TheEntryInHandStaysPendingUntilTheNextPull) {
  for (int i = 1; i <= 3; ++i) vesmer_->write_factor_matrix(matrix(i), topic_);
  {
    MatrixRead read = vesmer_->read_factor_matrix(std::nullopt, topic_, 100);
    ASSERT_EQ(read.next()->msg_sequence, 1);
  }  // released while holding matrix 1
  // Pending first, then the new entries.
  EXPECT_EQ(sequences(vesmer_->read_factor_matrix(std::nullopt, topic_, 100)),
            (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(MatrixChannelRedis, AStartTimeMovesTheGroupAndDropsWhatIsPending) {
  vesmer_->write_factor_matrix(matrix(1), topic_);
  {
    MatrixRead read = vesmer_->read_factor_matrix(std::nullopt, topic_, 100);
    ASSERT_EQ(read.next()->msg_sequence, 1);
  }
  std::this_thread::sleep_for(milliseconds(5));
  const DateTime after_first = now();
  std::this_thread::sleep_for(milliseconds(5));
  vesmer_->write_factor_matrix(matrix(2), topic_);
  EXPECT_EQ(sequences(vesmer_->read_factor_matrix(after_first, topic_, 100)),
            (std::vector<std::int64_t>{2}));
  // A start time in the past replays what is still in the stream.
  EXPECT_EQ(sequences(vesmer_->read_factor_matrix(DateTime(0, "UTC"), topic_, 100)),
            (std::vector<std::int64_t>{1, 2}));
}

TEST_F(MatrixChannelRedis, AnUndecodableEntryFailsTheReadUntilAStartTimePassesIt) {
  append_raw(topic_, std::string("\x00\x00\x00\x08\x00\x00\x03\xe7", 8));  // type 999
  std::this_thread::sleep_for(milliseconds(5));
  const DateTime after_poison = now();
  std::this_thread::sleep_for(milliseconds(5));
  vesmer_->write_factor_matrix(matrix(7), topic_);
  const auto fails = [&](std::optional<DateTime> start) {
    MatrixRead read = vesmer_->read_factor_matrix(start, topic_, 100);
    try {
      read.next();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "message type 999 not registered");
      EXPECT_FALSE(read.next().has_value());  // the sequence has ended
      return true;
    }
    return false;
  };
  EXPECT_TRUE(fails(std::nullopt));        // met first, and it stays pending
  EXPECT_TRUE(fails(DateTime(0, "UTC")));  // an earlier start meets it again
  EXPECT_EQ(sequences(vesmer_->read_factor_matrix(after_poison, topic_, 100)),
            (std::vector<std::int64_t>{7}));  // a later start goes past it
}

// Times the wire can carry but no calendar holds (the ends of int64) make an ordinary undecodable
// entry: the reads that meet it fail with the range error until its third delivery passes over it,
// so one such entry cannot stop the stream's consumers. Zone-dependent: east of UTC the
// conversion to local time once overflowed.
class MatrixChannelRedisZoneTest : public MatrixChannelRedis {};

TEST_F(MatrixChannelRedisZoneTest, AMatrixWithTimesOutOfRangeIsPassedOverOnItsThirdDelivery) {
  for (const std::int64_t micros :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(micros);
    pb_client::BarMatrix hostile;
    hostile.set_msg_type(protos::client_msg::MsgType::bar_matrix);
    hostile.set_trade_time(micros);
    append_raw(topic_, protos::client_msg::serialize(hostile));
    vesmer_->write_factor_matrix(matrix(7), topic_);
    for (int delivery = 1; delivery <= 2; ++delivery) {
      MatrixRead read = vesmer_->read_factor_matrix(std::nullopt, topic_, 100);
      EXPECT_THROW(read.next(), std::out_of_range);
    }
    EXPECT_EQ(sequences(vesmer_->read_factor_matrix(std::nullopt, topic_, 100)),
              (std::vector<std::int64_t>{7}));
  }
}

TEST_F(MatrixChannelRedis, BlockTimesOutWithoutAnError) {
  const auto start = std::chrono::steady_clock::now();
  MatrixRead read = vesmer_->read_factor_matrix(std::nullopt, topic_, 100);
  EXPECT_FALSE(read.next().has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(90));
}

TEST_F(MatrixChannelRedis, WritesAreOneBarMatrixFrame) {
  const BarDataMatrix m = matrix(5);
  vesmer_->write_predictor_matrix(m, topic_);
  auto read = vesmer_->redis().read({topic_}, {.block = 100},
                                    [](std::string_view data) { return std::string(data); });
  const auto frame = read.next();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->substr(4, 4), std::string("\x00\x00\x13\xEB", 4));  // 5099
  EXPECT_EQ(*frame, protos::client_msg::serialize(*m.to_proto()));
}

TEST_F(MatrixChannelRedis, AMatrixNoReaderCouldParseIsRefusedBeforeItIsWritten) {
  BarDataMatrix bad = matrix(1);
  bad.cols[0] = "x\xff";
  try {
    vesmer_->write_factor_matrix(bad, topic_);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "cols[0] is not valid UTF-8 text");
  }
  long long length = -1;
  testing::redis_raw({"XLEN", topic_}, [&](const redisReply* r) {
    if (r != nullptr && r->type == REDIS_REPLY_INTEGER) length = r->integer;
  });
  EXPECT_EQ(length, 0);
}

TEST_F(MatrixChannelRedis, DeleteEmptiesTheStream) {
  vesmer_->write_factor_matrix(matrix(1), topic_);
  vesmer_->delete_factor_matrix(topic_);
  vesmer_->write_factor_matrix(matrix(2), topic_);
  EXPECT_EQ(sequences(vesmer_->read_factor_matrix(DateTime(0, "UTC"), topic_, 100)),
            (std::vector<std::int64_t>{2}));
}

TEST_F(MatrixChannelRedis, NoticesAreDeliveredAsTheirJsonValues) {
  const std::string notice =
      R"({"trade_date":"20240930","broker":"HT","account_id":"001","status":1,"version":2})";
  append_raw(notices_, notice);
  append_raw(notices_, "[1,2]");
  std::vector<nlohmann::json> got;
  for (auto& value : vesmer_->read_sbl_notify(std::nullopt, notices_, 100)) got.push_back(value);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], nlohmann::json::parse(notice));
  EXPECT_TRUE(got[1].is_array());
}

TEST_F(MatrixChannelRedis, ANoticeWithANulByteIsAnUndecodableEntry) {
  append_raw(notices_, std::string(R"({"status":1})") + '\0' + R"({"status":0,"extra":true})");
  NoticeRead read = vesmer_->read_sbl_notify(std::nullopt, notices_, 100);
  EXPECT_THROW(read.next(), nlohmann::json::parse_error);
  // It stays pending: the next read meets it again.
  EXPECT_THROW(vesmer_->read_sbl_notify(std::nullopt, notices_, 100).next(),
               nlohmann::json::parse_error);
}

}  // namespace
}  // namespace vesmer
