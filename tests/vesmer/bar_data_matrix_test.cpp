/*
 * Exercises BarDataMatrix in three forms: the table form from to_df, the matrices built by
 * get_empty_matrix and from_df, and the wire message from to_proto and from_proto with its
 * serialized frame. Small helpers build a matrix from row-major values at a chosen time and read
 * table columns back as doubles. The tests check column order, NaN and null handling, and shape
 * and name checks. They also check byte-exact encoding, and how zone-less and zoned times map to
 * wire instants and back. The zone tests compute their expectations from the host's local zone, so
 * they hold under any TZ.
 */
#include "vesmer/vesmer/bar_data_matrix.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/sql/value.hpp"

namespace vesmer {
namespace {

// Stands for a missing cell; the tests expect it to stay NaN in tables and to come from nulls and
// absent keys.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Micros of a UTC wall-clock time, i.e. the instant's epoch micros.
std::int64_t utc_micros(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                        std::int64_t us = 0) {
  // make_local only turns the calendar fields into a count, so reading that count as epoch micros
  // gives the UTC instant whatever the host zone is.
  return make_local(y, mo, d, h, mi, s, us).time_since_epoch().count();
}

// A DateTime built from the local time point alone has no zone, which is the "naive" input that
// get_empty_matrix and from_df treat specially.
DateTime naive(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
               std::int64_t us = 0) {
  return DateTime(make_local(y, mo, d, h, mi, s, us));
}

// Values are row-major with ids.size() * cols.size() entries, and both trade_time and
// last_timestamp get t, with msg_sequence 0.
BarDataMatrix matrix(std::vector<std::string> ids, std::vector<std::string> cols,
                     std::vector<double> values, DateTime t = naive(2024, 9, 30, 9, 35, 0)) {
  const auto n = ids.size();
  const auto m = cols.size();
  return BarDataMatrix(0, t, t, std::move(ids), std::move(cols),
                       Float64Matrix(n, m, std::move(values)));
}

// Copies a float64 column into a vector so whole columns can be compared with EXPECT_EQ.
std::vector<double> column_values(const Table& t, const std::string& name) {
  std::vector<double> out;
  for (double v : t.column(name).values<double>()) out.push_back(v);
  return out;
}

// ---- table form

TEST(BarDataMatrixToDf, SortsValueColumnsByCodePointAndKeepsTheirValues) {
  // Row A holds f2=1, f10=2, a=3 and row B holds 4, 5, NaN; by code point "f10" sorts before "f2"
  // because '1' < '2'.
  const auto m = matrix({"A", "B"}, {"f2", "f10", "a"}, {1, 2, 3, 4, 5, kNaN});
  const Table t = m.to_df();
  EXPECT_EQ(t.column_names(),
            (std::vector<std::string>{"instrument_id", "a", "f10", "f2", "trade_time"}));
  EXPECT_EQ(t.column("instrument_id").value(1), Value(std::string("B")));
  // f2 is input column 0, so it keeps 1 for A and 4 for B whatever position it lands in.
  EXPECT_EQ(column_values(t, "f2"), (std::vector<double>{1, 4}));
  EXPECT_EQ(column_values(t, "f10"), (std::vector<double>{2, 5}));
  // A missing value stays NaN; it does not become a null.
  EXPECT_EQ(t.column("a").null_count(), 0);
  EXPECT_TRUE(std::isnan(column_values(t, "a")[1]));
  EXPECT_EQ(t.column("a").type(), DataType::float64());
}

TEST(BarDataMatrixToDf, TradeTimeColumnCarriesTheZone) {
  // 01:35:00.000123 UTC is 09:35 in Shanghai, and every row gets the same zoned value.
  const DateTime zoned(utc_micros(2024, 9, 30, 1, 35, 0, 123), "Asia/Shanghai");
  const Table t = matrix({"A", "B"}, {"x"}, {1, 2}, zoned).to_df();
  EXPECT_EQ(t.column("trade_time").type(), DataType::datetime("Asia/Shanghai"));
  EXPECT_EQ(t.column("trade_time").value(0), Value(zoned));
  EXPECT_EQ(t.column("trade_time").value(1), Value(zoned));

  // Without a zone the column type is the zone-less datetime and the value is the naive time
  // itself.
  const Table plain = matrix({"A"}, {"x"}, {1}).to_df();
  EXPECT_EQ(plain.column("trade_time").type(), DataType::datetime());
  EXPECT_EQ(plain.column("trade_time").value(0), Value(naive(2024, 9, 30, 9, 35, 0)));
}

TEST(BarDataMatrixToDf, EmptyShapes) {
  // No ids means no values, yet the value columns are still sorted and framed by the key and time
  // columns.
  const Table no_rows = matrix({}, {"b", "a"}, {}).to_df();
  EXPECT_EQ(no_rows.num_rows(), 0);
  EXPECT_EQ(no_rows.column_names(),
            (std::vector<std::string>{"instrument_id", "a", "b", "trade_time"}));

  // With no value columns, the row count still comes from the ids.
  const Table no_cols = matrix({"A", "B"}, {}, {}).to_df();
  EXPECT_EQ(no_cols.num_rows(), 2);
  EXPECT_EQ(no_cols.column_names(), (std::vector<std::string>{"instrument_id", "trade_time"}));
}

TEST(BarDataMatrixToDf, ClashingNamesAndBadShapesThrow) {
  EXPECT_THROW(matrix({"A"}, {"x", "x"}, {1, 2}).to_df(), std::invalid_argument);
  // A value column may not reuse the key column's name.
  EXPECT_THROW(matrix({"A"}, {"instrument_id"}, {1}).to_df(), std::invalid_argument);
  auto bad = matrix({"A", "B"}, {"x"}, {1, 2});
  // The data is replaced with a 1 x 1 matrix while there are 2 ids, so the shapes disagree.
  bad.data_matrix = Float64Matrix(1, 1, {1});
  EXPECT_THROW(bad.to_df(), std::invalid_argument);
}

// ---- empty matrix and table input

TEST(BarDataMatrixEmpty, AttachesTheZoneOnlyToZonelessTimes) {
  // A zone-less 09:35 gets Asia/Shanghai by default, which is 01:35 UTC; every cell is NaN.
  const auto m = BarDataMatrix::get_empty_matrix({"A", "B"}, {"x"}, naive(2024, 9, 30, 9, 35, 0));
  EXPECT_EQ(m.msg_sequence, 0);
  EXPECT_EQ(m.trade_time, DateTime(utc_micros(2024, 9, 30, 1, 35, 0), "Asia/Shanghai"));
  EXPECT_EQ(m.last_timestamp, m.trade_time);
  ASSERT_EQ(m.data_matrix.rows, 2u);
  ASSERT_EQ(m.data_matrix.cols, 1u);
  for (double v : m.data_matrix.values) EXPECT_TRUE(std::isnan(v));

  const DateTime utc(utc_micros(2024, 9, 30, 1, 35, 0), "UTC");
  // A time that already has a zone keeps it.
  EXPECT_EQ(BarDataMatrix::get_empty_matrix({"A"}, {"x"}, utc).trade_time, utc);
  // The fourth argument picks the zone given to a zone-less time.
  EXPECT_EQ(
      BarDataMatrix::get_empty_matrix({"A"}, {"x"}, naive(2024, 1, 1, 0, 0, 0), "UTC").trade_time,
      DateTime(utc_micros(2024, 1, 1, 0, 0, 0), "UTC"));
}

TEST(BarDataMatrixEmpty, UnknownZoneIsALookupErrorOnlyWhenNeeded) {
  // The unknown zone is looked up only when the time lacks one, so the lookup fails here but is
  // skipped on the next line.
  EXPECT_THROW(
      BarDataMatrix::get_empty_matrix({"A"}, {"x"}, naive(2024, 1, 1, 0, 0, 0), "Mars/Base"),
      std::out_of_range);
  EXPECT_NO_THROW(BarDataMatrix::get_empty_matrix({"A"}, {"x"}, DateTime(0, "UTC"), "Mars/Base"));
}

// Builds one row per id. Each column's value list is indexed by row, so it must have at least
// ids.size() entries.
Table long_table(std::vector<std::string> ids,
                 std::vector<std::pair<std::string, std::vector<Value>>> cols) {
  Rows rows;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Row r;
    r.set("instrument_id", Value(ids[i]));
    for (auto& [name, values] : cols) r.set(name, values[i]);
    rows.push_back(std::move(r));
  }
  return Table::from_rows(rows);
}

TEST(BarDataMatrixFromDf, PicksRequestedRowsAndColumnsByKey) {
  // The table has rows C and A. Only A is requested and present, so only cell (A, y) = 2.5 is
  // filled. Column x and row B are absent and stay NaN, and C and z are ignored.
  const Table df =
      long_table({"C", "A"}, {{"y", {Value(1.5), Value(2.5)}}, {"z", {Value(9.0), Value(9.0)}}});
  const auto t = naive(2024, 9, 30, 9, 35, 0);
  const auto m = BarDataMatrix::from_df({"A", "B"}, {"x", "y"}, t, df);
  EXPECT_EQ(m.msg_sequence, 0);
  EXPECT_EQ(m.trade_time, t);  // stays zone-less on this path
  EXPECT_EQ(m.last_timestamp, t);
  ASSERT_EQ(m.data_matrix.rows, 2u);
  ASSERT_EQ(m.data_matrix.cols, 2u);
  EXPECT_TRUE(std::isnan(m.data_matrix.at(0, 0)));
  EXPECT_EQ(m.data_matrix.at(0, 1), 2.5);
  EXPECT_TRUE(std::isnan(m.data_matrix.at(1, 0)));
  EXPECT_TRUE(std::isnan(m.data_matrix.at(1, 1)));
}

TEST(BarDataMatrixFromDf, NullsAndIntegersAndEmptyColumnList) {
  // Row B has b=3 as an integer and a=NaN; row A has b null and a=1.0.
  const Table df = long_table(
      {"A", "B"}, {{"b", {Value(), Value(std::int64_t{3})}}, {"a", {Value(1.0), Value(kNaN)}}});
  // The empty column list means the table's own value columns are taken, and rows follow the
  // requested order B, A.
  const auto m = BarDataMatrix::from_df({"B", "A"}, {}, naive(2024, 1, 2, 0, 0, 0), df);
  EXPECT_EQ(m.cols, (std::vector<std::string>{"b", "a"}));  // table order, not sorted
  // The integer 3 in B's b cell is read as the double 3.0.
  EXPECT_EQ(m.data_matrix.at(0, 0), 3.0);
  EXPECT_TRUE(std::isnan(m.data_matrix.at(0, 1)));
  EXPECT_TRUE(std::isnan(m.data_matrix.at(1, 0)));  // null becomes NaN
  EXPECT_EQ(m.data_matrix.at(1, 1), 1.0);
}

TEST(BarDataMatrixFromDf, TableWithoutRowsGivesTheEmptyMatrix) {
  // A schema with no rows gives the empty-matrix path: columns come from the schema and the naive
  // time gets the default zone.
  const Table df =
      Table::empty(Schema({{"instrument_id", DataType::text()}, {"x", DataType::float64()}}));
  const auto m = BarDataMatrix::from_df({"A"}, {}, naive(2024, 9, 30, 9, 35, 0), df);
  EXPECT_EQ(m.cols, (std::vector<std::string>{"x"}));
  EXPECT_EQ(m.trade_time, DateTime(utc_micros(2024, 9, 30, 1, 35, 0), "Asia/Shanghai"));
  EXPECT_TRUE(std::isnan(m.data_matrix.at(0, 0)));
  // Without rows the columns are never looked up, whatever they are.
  EXPECT_NO_THROW(BarDataMatrix::from_df({"A"}, {"x"}, naive(2024, 1, 1, 0, 0, 0), Table()));
}

TEST(BarDataMatrixFromDf, RowsWithoutInstrumentIdColumnThrow) {
  // The table has one null row but no instrument_id column, so the key lookup fails with
  // out_of_range.
  const Table df({{"x", Column::nulls(DataType::float64(), 1)}});
  EXPECT_THROW(BarDataMatrix::from_df({"A"}, {"x"}, naive(2024, 1, 1, 0, 0, 0), df),
               std::out_of_range);
}

// ---- wire form

std::string le_bytes(double v) {
  // Byte i takes bits 8i to 8i+7, so the result is least-significant byte first on any host.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}

TEST(BarDataMatrixProto, WholeFrameIsExactToTheByte) {
  // 1 x 1 matrix at 1970-01-01 00:00:01.5 UTC: the half second is cut off on the wire.
  BarDataMatrix m(7, DateTime(1'500'000, "UTC"), DateTime(1'500'000, "UTC"), {"A"}, {"x"},
                  Float64Matrix(1, 1, {1.5}));
  const std::string frame = protos::client_msg::serialize(*m.to_proto());
  // The literals are split so that a hex escape does not swallow the next character, as "\x01A"
  // would. The explicit 21 is the byte count of the pieces: 3+2+4+4+2+1+2+1+2.
  const std::string payload = std::string(
                                  "\x08\xEB\x27"      // msg_type 5099
                                  "\x10\x07"          // msg_sequence 7
                                  "\x18\xC0\x84\x3D"  // trade_time 1000000
                                  "\x20\xC0\x84\x3D"  // last_timestamp 1000000
                                  "\x42\x01"
                                  "A"  // instrument_ids
                                  "\x4A\x01"
                                  "x"          // cols
                                  "\x52\x08",  // data_matrix, 8 bytes
                                  21) +
                              le_bytes(1.5);
  // Three zero bytes, then one length byte of 8 + 29 = 37 that counts the payload plus 8, then
  // four fixed bytes.
  const std::string header = std::string("\x00\x00\x00", 3) +
                             static_cast<char>(8 + payload.size()) +
                             std::string("\x00\x00\x13\xEB", 4);
  EXPECT_EQ(frame, header + payload);
}

TEST(BarDataMatrixProto, PayloadIsRowMajorLittleEndian) {
  // 2 x 3 cells of 8 bytes each make 48 bytes. Cell (r, c) starts at byte (r*3 + c)*8, so (1, 2)
  // is at 40 and (0, 1) is at 8.
  const auto m = matrix({"A", "B"}, {"c0", "c1", "c2"}, {0, 1, 2, 3, 4, -0.25});
  const auto msg = m.to_proto();
  EXPECT_EQ(msg->msg_type(), 5099);
  EXPECT_EQ(msg->source(), pb_client::BarMatrix::INDICATOR);
  ASSERT_EQ(msg->data_matrix().size(), 48u);
  EXPECT_EQ(msg->data_matrix().substr(40, 8), le_bytes(-0.25));  // row 1, column 2
  EXPECT_EQ(msg->data_matrix().substr(8, 8), le_bytes(1));       // row 0, column 1
}

TEST(BarDataMatrixProto, RoundTripKeepsCellBitsIncludingNaNPayloads) {
  // A NaN with a payload in its low bits. Together with -0.0 it shows that cells are copied bit
  // for bit, which == could not check.
  const double odd_nan = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'DEAD'BEEF});
  auto m = matrix({"A", "A", "B"}, {"x", "y"}, {1, odd_nan, -0.0, 3, 1e300, kNaN},
                  DateTime(utc_micros(2024, 1, 2, 1, 30, 0), "Asia/Shanghai"));
  // A negative sequence number must also survive the round trip.
  m.msg_sequence = -42;
  const auto back = BarDataMatrix::from_proto(*m.to_proto());
  EXPECT_EQ(back.msg_sequence, -42);
  EXPECT_EQ(back.instrument_ids, m.instrument_ids);
  EXPECT_EQ(back.cols, m.cols);
  ASSERT_EQ(back.data_matrix.values.size(), m.data_matrix.values.size());
  // memcmp over 6 * 8 bytes, because NaN never equals itself and -0.0 equals 0.0 under ==.
  EXPECT_EQ(std::memcmp(back.data_matrix.values.data(), m.data_matrix.values.data(), 48), 0);
  // The zone is not carried on the wire, but the whole-second instant comes back unchanged.
  EXPECT_FALSE(back.trade_time.has_zone());
  EXPECT_EQ(back.trade_time.instant(), m.trade_time.instant());
}

TEST(BarDataMatrixProto, PayloadLengthMustMatchTheLists) {
  pb_client::BarMatrix msg;
  msg.add_instrument_ids("A");
  msg.add_instrument_ids("B");
  msg.add_cols("x");
  msg.add_cols("y");
  msg.add_cols("z");
  // Two ids times three columns needs 48 bytes; 40 bytes must be rejected.
  msg.set_data_matrix(std::string(40, '\0'));
  EXPECT_THROW(BarDataMatrix::from_proto(msg), std::invalid_argument);

  // A default message has no lists and an empty payload, which decodes to a 0 x 0 matrix.
  const auto empty = BarDataMatrix::from_proto(pb_client::BarMatrix());
  EXPECT_EQ(empty.data_matrix.rows, 0u);
  EXPECT_EQ(empty.data_matrix.cols, 0u);
  EXPECT_TRUE(empty.instrument_ids.empty());
}

// Readers parse the frame with a runtime that refuses string fields that are not UTF-8, so such
// a matrix is refused when it is made, naming the field and position.
TEST(BarDataMatrixProto, NamesThatAreNotUtf8AreRefused) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> cols;
    std::string text;
  };
  const Case cases[] = {
      {{"A", "B\xff"}, {"x"}, "instrument_ids[1] is not valid UTF-8 text"},
      {{"A"}, {"\xc0\x80", "y"}, "cols[0] is not valid UTF-8 text"},              // overlong NUL
      {{"A"}, {"x", "\xe5\x9b"}, "cols[1] is not valid UTF-8 text"},              // cut short
      {{"\xed\xa0\x80"}, {"\xff"}, "instrument_ids[0] is not valid UTF-8 text"},  // surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The cells are all 1 and sized to the shape, so only the names can cause the error.
    const auto m = matrix(c.ids, c.cols, std::vector<double>(c.ids.size() * c.cols.size(), 1));
    // The last case has bad bytes in both lists, and its message names instrument_ids, so ids are
    // checked before cols.
    try {
      m.to_proto();
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.text.c_str());
    }
  }

  // UTF-8 beyond ASCII is written and parses back.
  const auto m = matrix({"600000.SH"}, {"\xe5\x9b\xa0\xe5\xad\x90"}, {2.5});  // 因子
  // Goes through the full frame and back, not just the message object.
  const auto back = protos::client_msg::deserialize(protos::client_msg::serialize(*m.to_proto()));
  // deserialize returns a base message pointer, so the concrete type is checked with dynamic_cast.
  const auto* msg = dynamic_cast<const pb_client::BarMatrix*>(back.get());
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->cols(0), m.cols[0]);
}

// ---- zone-dependent behaviour (also run under TZ=Asia/Shanghai and TZ=UTC)

TEST(BarDataMatrixZoneTest, ZonelessTimesAreHostLocalOnTheWire) {
  // 09:35:00.500 without a zone goes out as the whole second of 09:35:00 local time.
  const auto m = matrix({"A"}, {"x"}, {1}, naive(2024, 9, 30, 9, 35, 0, 500'000));
  const auto msg = m.to_proto();
  // The expectation uses the host's own zone and drops the half second, so it holds under any TZ.
  const auto expected = from_local(make_local(2024, 9, 30, 9, 35, 0)).time_since_epoch().count();
  EXPECT_EQ(msg->trade_time(), expected);
  EXPECT_EQ(msg->last_timestamp(), expected);
  const auto back = BarDataMatrix::from_proto(*msg);
  // Decoding gives a zone-less host-local time again, now without the half second.
  EXPECT_EQ(back.trade_time, naive(2024, 9, 30, 9, 35, 0));
}

TEST(BarDataMatrixZoneTest, ZonedTimesAreTheirOwnInstantsAndComeBackLocal) {
  // 2024-01-02 09:30:00.25 at UTC+8 is 01:30:00.25 UTC, whatever the host's zone.
  const DateTime shanghai(utc_micros(2024, 1, 2, 1, 30, 0, 250'000), "Asia/Shanghai");
  const auto msg = matrix({"A"}, {"x"}, {1}, shanghai).to_proto();
  // The .25 s is dropped, so the instant is the whole second 1704159000 s.
  EXPECT_EQ(msg->trade_time(), 1'704'159'000'000'000);
  const auto back = BarDataMatrix::from_proto(*msg);
  // The decoded time is that instant shown as host-local wall time, without a zone.
  EXPECT_EQ(back.trade_time, DateTime(to_local(SysTime(Micros(1'704'159'000'000'000)))));
  // from_proto keeps microseconds the sender put there.
  msg->set_last_timestamp(1'704'159'000'000'007);
  EXPECT_EQ(BarDataMatrix::from_proto(*msg).last_timestamp.instant().time_since_epoch().count(),
            1'704'159'000'000'007);
}

// A time from the wire outside 0001..9999 is refused like any malformed message, and a time
// that cannot go on the wire is refused before a message is made (in zones east of UTC the
// conversion itself once overflowed).
TEST(BarDataMatrixZoneTest, TimesOutsideTheRangeAreClearErrors) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Each pair puts an extreme in just one field, so both trade_time and last_timestamp are
  // checked.
  for (const auto& [trade_time, last_timestamp] :
       {std::pair{kMax, std::int64_t{0}}, std::pair{kMin, std::int64_t{0}},
        std::pair{std::int64_t{0}, kMax}, std::pair{std::int64_t{0}, kMin}}) {
    SCOPED_TRACE(std::to_string(trade_time) + " " + std::to_string(last_timestamp));
    pb_client::BarMatrix msg;
    msg.set_trade_time(trade_time);
    msg.set_last_timestamp(last_timestamp);
    EXPECT_THROW(BarDataMatrix::from_proto(msg), std::out_of_range);
  }
  // Extremes with and without a zone must fail before any message exists.
  for (const DateTime& t : {DateTime(kMax), DateTime(kMin), DateTime(kMax - 1, "Asia/Shanghai"),
                            DateTime(kMin + 1, "UTC")}) {
    SCOPED_TRACE(t.micros);
    EXPECT_THROW(matrix({"A"}, {"x"}, {1}, t).to_proto(), std::out_of_range);
  }
  // The last second of the range goes out and comes back.
  const DateTime last(make_local(9999, 12, 31, 23, 59, 59).time_since_epoch().count(), "UTC");
  // A whole second passes through to_proto unchanged.
  EXPECT_EQ(matrix({"A"}, {"x"}, {1}, last).to_proto()->trade_time(), last.micros);
}

TEST(BarDataMatrixZoneTest, TimesBeforeTheEpochCutTowardZero) {
  const DateTime t(-1'500'000, "UTC");
  // -1.5 s becomes -1 s rather than -2 s, so the cut goes toward zero, not toward minus infinity.
  EXPECT_EQ(matrix({"A"}, {"x"}, {1}, t).to_proto()->trade_time(), -1'000'000);
}

}  // namespace
}  // namespace vesmer
