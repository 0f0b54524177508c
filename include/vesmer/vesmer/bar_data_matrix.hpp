// `BarDataMatrix`: one bar's cross-section of values, one row per instrument and one column per
// factor or indicator, NaN where there is no value. The matrix builders make it from warehouse
// rows, the Redis matrix channel sends it as a client.proto `BarMatrix`, and the local data cache
// keeps it as a table (`to_df`).
//
// A plain value type: the caller owns it, any thread may read it, one may change it. No operation
// changes the matrix it is called on or what it is given.
//
// Invariants every operation assumes and none checks: `data_matrix` has as many rows as
// `instrument_ids` and as many columns as `cols`; the names in `cols` are distinct and none is
// "instrument_id"; NaN is the only marker of a missing value.
//
// Times and zones: a `DateTime` with a zone is an instant; one without a zone is a wall-clock time
// that `to_proto` reads in the host's local zone (the zone `vesmer::local_zone()` names, which
// follows TZ), and `from_proto` always gives wall-clock times of that zone without a zone. So a
// matrix read back on a host in another zone carries the same instants under other clock fields.
//
// The `data_matrix` payload of `BarMatrix` is n x m IEEE-754 binary64 values, 8 bytes each,
// little-endian, row-major (row 0 first, within a row column 0 first): cell (i, j) starts at byte
// (i * m + j) * 8. It carries no shape; readers take n and m from `instrument_ids` and `cols`.
// The two times travel as microseconds since the Unix epoch in whole seconds.
//
// Example:
//   auto m = BarDataMatrix::get_empty_matrix({"600000.SH"}, {"f1"}, DateTime(make_local(...)));
//   std::unique_ptr<pb_client::BarMatrix> msg = m.to_proto();   // needs client_msg_types.hpp
//   BarDataMatrix back = BarDataMatrix::from_proto(*msg);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vesmer/protos/client_msg.hpp"
#include "vesmer/table/matrix.hpp"
#include "vesmer/table/table.hpp"
#include "vesmer/util/time.hpp"

namespace pb_client {
class BarMatrix;
}  // namespace pb_client

namespace vesmer {

// The client registry's type number of `BarMatrix` frames.
inline constexpr std::int32_t kBarMatrixMsgType = protos::client_msg::MsgType::bar_matrix;

struct BarDataMatrix {
  std::int64_t msg_sequence;
  DateTime trade_time;
  DateTime last_timestamp;
  std::vector<std::string> instrument_ids;
  std::vector<std::string> cols;
  Float64Matrix data_matrix;  // instrument_ids.size() x cols.size(), row-major

  // Checks nothing.
  BarDataMatrix(std::int64_t msg_sequence, DateTime trade_time, DateTime last_timestamp,
                std::vector<std::string> instrument_ids, std::vector<std::string> cols,
                Float64Matrix data_matrix)
      : msg_sequence(msg_sequence),
        trade_time(std::move(trade_time)),
        last_timestamp(std::move(last_timestamp)),
        instrument_ids(std::move(instrument_ids)),
        cols(std::move(cols)),
        data_matrix(std::move(data_matrix)) {}

  // A table with the text column "instrument_id" (row i: instrument_ids[i]), then one float64
  // column per entry of `cols` in ascending byte order of the names (not the order of `cols`),
  // then "trade_time": the matrix's trade_time in every row, a microsecond date-time carrying its
  // zone when it has one. NaN cells stay NaN (not null). msg_sequence and last_timestamp are not
  // in the table. Throws std::invalid_argument when `cols` repeats a name or holds
  // "instrument_id" or "trade_time", or when the array's shape disagrees with the two lists.
  Table to_df() const;

  // An all-NaN matrix with msg_sequence 0 and both times equal to `trade_time`; a `trade_time`
  // without a zone gets `timezone` attached with its clock fields kept (no conversion), one with a
  // zone is kept as it is. Throws std::out_of_range naming the zone when `timezone` is unknown
  // (only looked up when needed).
  static BarDataMatrix get_empty_matrix(std::vector<std::string> instrument_ids,
                                        std::vector<std::string> cols, const DateTime& trade_time,
                                        const std::string& timezone = "Asia/Shanghai");

  // A matrix filled from `df` by key: cell (i, j) is the value of column cols[j] in the row of
  // `df` whose "instrument_id" equals instrument_ids[i], as float64; NaN when there is no such
  // row or column or the value is null. Other rows and columns of `df` are ignored. Empty `cols`
  // means every column of `df` but "instrument_id", in table order. A `df` without rows gives
  // get_empty_matrix(instrument_ids, cols, trade_time) with the zone "Asia/Shanghai"; otherwise
  // both times are `trade_time` as given and msg_sequence is 0. Throws std::out_of_range when a
  // `df` with rows has no "instrument_id" column, std::invalid_argument when a named column is
  // not numeric.
  static BarDataMatrix from_df(std::vector<std::string> instrument_ids,
                               std::vector<std::string> cols, const DateTime& trade_time,
                               const Table& df);

  // Reads a `BarMatrix` (msg_type and source are not looked at). The two times become wall-clock
  // times of the host's local zone without a zone, to the microsecond. Throws
  // std::invalid_argument when data_matrix is not 8 x rows x cols bytes long, std::out_of_range
  // when a time (or its local wall-clock time) lies outside 0001-01-01 .. 9999-12-31
  // (util/time.hpp).
  static BarDataMatrix from_proto(const pb_client::BarMatrix& proto_msg);

  // A new `BarMatrix`: msg_type 5099, msg_sequence, both times in whole seconds (cut toward zero)
  // times 1000000, the two lists, and the values in the payload layout above. `source` is never
  // set. The shape of `data_matrix` is not compared with the lists. Throws std::invalid_argument
  // "<field>[<i>] is not valid UTF-8 text" (e.g. "cols[2]") for an instrument id or column name
  // that is not UTF-8, which no reader could parse; std::out_of_range when a time (or, without a
  // zone, its instant in the host's zone) lies outside the range of times, std::runtime_error
  // for an unknown zone.
  std::unique_ptr<pb_client::BarMatrix> to_proto() const;
};

}  // namespace vesmer
