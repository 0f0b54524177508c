/*
 * Converts a bar matrix between three forms: a table, an empty NaN-filled matrix and a
 * protocol-buffer message. The matrix holds one row per instrument id, named columns, one float64
 * per cell and a trade time. to_df and from_df go between the table and the matrix. from_proto and
 * to_proto go to and from the wire, where times are microseconds since the epoch and the values
 * form one little-endian block of doubles in row-major order. The helpers choose at compile time
 * between a plain copy on little-endian hosts and a per-value byte swap on big-endian ones.
 */
#include "vesmer/vesmer/bar_data_matrix.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/sql/value.hpp"
#include "vesmer/table/buffer.hpp"
#include "vesmer/table/builder.hpp"
#include "vesmer/table/column.hpp"
#include "vesmer/util/text.hpp"

namespace vesmer {
namespace {

// The byte-order branches below cover only these two layouts.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// A zone-less time with `zone` attached, its clock fields kept.
DateTime attach_zone(const DateTime& t, const std::string& zone_name) {
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(zone_name);
  } catch (const std::runtime_error&) {
    // An unknown zone name surfaces as std::out_of_range carrying the key.
    throw std::out_of_range("No time zone found with key " + zone_name);
  }
  return DateTime(to_sys(zone, t.local()), zone_name);
}

// Microseconds since the epoch of the instant `t` stands for, cut to whole seconds toward zero.
// std::out_of_range outside the range of times.
std::int64_t whole_second_micros(const DateTime& t) {
  const std::int64_t us = t.instant().time_since_epoch().count();
  // Integer division truncates toward zero, so -1'500'000 becomes -1'000'000, the later whole
  // second.
  return us / kMicrosPerSecond * kMicrosPerSecond;
}

// A wire time as a wall-clock time of the host's zone. The count comes from outside: one outside
// the range of times is std::out_of_range, an ordinary decoding error of the message.
DateTime local_from_epoch_micros(std::int64_t us) {
  return DateTime(to_local(SysTime(Micros(us))));
}

[[maybe_unused]] std::uint64_t byte_swap(std::uint64_t v) {  // big-endian hosts only
  std::uint64_t r = 0;
  // Byte i moves to byte 7 - i, so 0x0102030405060708 becomes 0x0807060504030201.
  for (int i = 0; i < 8; ++i) r |= ((v >> (8 * i)) & 0xFFu) << (8 * (7 - i));
  return r;
}

// A string field of a Protocol Buffers message must hold UTF-8: the runtime serialises other
// bytes with no more than a log line, and every reader then fails to parse the message.
void require_utf8(const std::vector<std::string>& texts, std::string_view field) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!util::is_utf8(texts[i])) {
      // Only the first bad entry is reported, for example "cols[2] is not valid UTF-8 text".
      throw std::invalid_argument(std::string(field) + "[" + std::to_string(i) +
                                  "] is not valid UTF-8 text");
    }
  }
}

void set_payload(const std::vector<double>& values, pb_client::BarMatrix& msg) {
  if constexpr (std::endian::native == std::endian::little) {
    // One copy of the block, no zero-filling first, moved into the field. The (pointer, size)
    // setter would build a temporary string and then copy it: two 20 MB passes for a large
    // matrix instead of one.
    std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    msg.set_data_matrix(std::move(bytes));
  } else {
    // The big-endian path resizes the field once, then fills each 8-byte slot with the swapped
    // bits of its value.
    std::string& out = *msg.mutable_data_matrix();
    out.resize(values.size() * sizeof(double));
    for (std::size_t k = 0; k < values.size(); ++k) {
      const std::uint64_t le = byte_swap(std::bit_cast<std::uint64_t>(values[k]));
      std::memcpy(out.data() + k * 8, &le, 8);
    }
  }
}

std::vector<double> le_bytes_to_values(const std::string& bytes) {
  // Expects a size that is a multiple of 8, as from_proto checks before calling.
  std::vector<double> values(bytes.size() / sizeof(double));
  if constexpr (std::endian::native == std::endian::little) {
    // The copy is skipped when empty, so no null pointer reaches memcpy.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  } else {
    for (std::size_t k = 0; k < values.size(); ++k) {
      std::uint64_t le = 0;
      std::memcpy(&le, bytes.data() + k * 8, 8);
      values[k] = std::bit_cast<double>(byte_swap(le));
    }
  }
  return values;
}

}  // namespace

Table BarDataMatrix::to_df() const {
  const std::size_t n = instrument_ids.size();
  const std::size_t m = cols.size();
  // All three must agree before any indexing by i * m + j below.
  if (data_matrix.rows != n || data_matrix.cols != m || data_matrix.values.size() != n * m) {
    throw std::invalid_argument("data_matrix is " + std::to_string(data_matrix.rows) + " x " +
                                std::to_string(data_matrix.cols) + " but the matrix names " +
                                std::to_string(n) + " instruments and " + std::to_string(m) +
                                " columns");
  }

  std::vector<std::size_t> order(m);
  for (std::size_t j = 0; j < m; ++j) order[j] = j;
  // Only the column order is sorted, not the data; a stable sort keeps duplicate names in matrix
  // order. For example, cols {"close", "open", "high"} give order {0, 2, 1}.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cols[a] < cols[b]; });

  std::vector<std::string> names;
  std::vector<Column> columns;
  names.reserve(m + 2);
  columns.reserve(m + 2);

  // instrument_id comes first, the sorted value columns next and trade_time last, which is why m +
  // 2 slots are reserved.
  TextBuilder ids;
  ids.reserve(static_cast<std::int64_t>(n));
  for (const auto& id : instrument_ids) ids.append(id);
  names.emplace_back("instrument_id");
  columns.push_back(ids.finish());

  for (const std::size_t j : order) {
    std::vector<double> column(n);
    // Cell (i, j) sits at i * m + j; with m = 3, row 2 column 1 is element 7.
    for (std::size_t i = 0; i < n; ++i) column[i] = data_matrix.values[i * m + j];
    names.push_back(cols[j]);
    columns.push_back(Column::make(DataType::float64(), static_cast<std::int64_t>(n),
                                   Buffer::wrap(std::move(column))));
  }

  // Every row carries the same trade time, typed as a datetime of the matrix's zone.
  std::vector<std::int64_t> times(n, trade_time.micros);
  names.emplace_back("trade_time");
  columns.push_back(Column::make(DataType::datetime(trade_time.zone), static_cast<std::int64_t>(n),
                                 Buffer::wrap(std::move(times))));
  return Table(std::move(names), std::move(columns));
}

BarDataMatrix BarDataMatrix::get_empty_matrix(std::vector<std::string> instrument_ids,
                                              std::vector<std::string> cols,
                                              const DateTime& trade_time,
                                              const std::string& timezone) {
  // A zone-less trade time gets `timezone` attached with its clock fields kept; a zoned time is
  // used as it is.
  const DateTime t = trade_time.has_zone() ? trade_time : attach_zone(trade_time, timezone);
  const std::size_t n = instrument_ids.size();
  const std::size_t m = cols.size();
  // Every cell starts as NaN, so 2 instruments by 3 columns give 6 NaNs.
  Float64Matrix values(n, m, std::vector<double>(n * m, std::numeric_limits<double>::quiet_NaN()));
  // The sequence is 0 and the trade time also serves as the last timestamp.
  return BarDataMatrix(0, t, t, std::move(instrument_ids), std::move(cols), std::move(values));
}

BarDataMatrix BarDataMatrix::from_df(std::vector<std::string> instrument_ids,
                                     std::vector<std::string> cols, const DateTime& trade_time,
                                     const Table& df) {
  // Empty cols means every table column except instrument_id, in table order.
  if (cols.empty()) {
    for (const auto& name : df.column_names()) {
      if (name != "instrument_id") cols.push_back(name);
    }
  }
  // An empty table yields the NaN matrix through get_empty_matrix instead of a lookup.
  if (df.num_rows() == 0) {
    return get_empty_matrix(std::move(instrument_ids), std::move(cols), trade_time);
  }
  std::vector<Value> keys;
  keys.reserve(instrument_ids.size());
  for (const auto& id : instrument_ids) keys.emplace_back(id);
  // The ids are wrapped as Values so that to_matrix gets its keys in the order of instrument_ids.
  Float64Matrix values = df.to_matrix("instrument_id", keys, cols);
  return BarDataMatrix(0, trade_time, trade_time, std::move(instrument_ids), std::move(cols),
                       std::move(values));
}

BarDataMatrix BarDataMatrix::from_proto(const pb_client::BarMatrix& proto_msg) {
  const auto n = static_cast<std::size_t>(proto_msg.instrument_ids_size());
  const auto m = static_cast<std::size_t>(proto_msg.cols_size());
  const std::string& payload = proto_msg.data_matrix();
  // The payload must hold exactly n * m doubles; 100 instruments by 5 columns need 4000 bytes.
  if (payload.size() != n * m * sizeof(double)) {
    throw std::invalid_argument("data_matrix holds " + std::to_string(payload.size()) +
                                " bytes, expected " + std::to_string(n * m * sizeof(double)) +
                                " for " + std::to_string(n) + " x " + std::to_string(m) +
                                " float64 values");
  }
  // Both times become host-zone local times; a count outside the range of times throws
  // std::out_of_range from here.
  return BarDataMatrix(proto_msg.msg_sequence(), local_from_epoch_micros(proto_msg.trade_time()),
                       local_from_epoch_micros(proto_msg.last_timestamp()),
                       {proto_msg.instrument_ids().begin(), proto_msg.instrument_ids().end()},
                       {proto_msg.cols().begin(), proto_msg.cols().end()},
                       Float64Matrix(n, m, le_bytes_to_values(payload)));
}

std::unique_ptr<pb_client::BarMatrix> BarDataMatrix::to_proto() const {
  // Checking first means a bad id or column name throws here instead of producing a message no
  // reader can parse.
  require_utf8(instrument_ids, "instrument_ids");
  require_utf8(cols, "cols");
  auto msg = std::make_unique<pb_client::BarMatrix>();
  msg->set_msg_type(kBarMatrixMsgType);
  msg->set_msg_sequence(msg_sequence);
  // Sub-second parts are dropped, so 12:00:00.750 is sent as 12:00:00.
  msg->set_trade_time(whole_second_micros(trade_time));
  msg->set_last_timestamp(whole_second_micros(last_timestamp));
  msg->mutable_instrument_ids()->Reserve(static_cast<int>(instrument_ids.size()));
  for (const auto& id : instrument_ids) msg->add_instrument_ids(id);
  msg->mutable_cols()->Reserve(static_cast<int>(cols.size()));
  for (const auto& c : cols) msg->add_cols(c);
  set_payload(data_matrix.values, *msg);
  return msg;
}

}  // namespace vesmer
