// The Redis matrix channel: a factor matrix published to the stream "factor:5min" as one
// `BarMatrix` frame and read back through the facade's consumer group. Stream entries:
// src/dbo/redis_stream.md; the matrix's wire form: src/vesmer/README.md.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vesmer.hpp>

#include "data_services.hpp"
#include "data_side.hpp"

using namespace vesmer;

namespace {

// Same shape, keys and cell bits (so a NaN matches a NaN).
bool same_cells(const BarDataMatrix& a, const BarDataMatrix& b) {
  return a.instrument_ids == b.instrument_ids && a.cols == b.cols &&
         a.data_matrix.values.size() == b.data_matrix.values.size() &&
         std::memcmp(a.data_matrix.values.data(), b.data_matrix.values.data(),
                     a.data_matrix.values.size() * sizeof(double)) == 0;
}

}  // namespace

bool show_matrix_channel(Vesmer& vesmer) {
  const BarDataMatrix sent = vesmer.get_factor_matrix(
      DateTime(make_local(2025, 2, 27, 15)), {"momentum_20d", "value_ep", "turnover_5d"},
      {"600519.XSHG", "000001.XSHE", "300059.XSHE"});
  // A read with a start time moves the consumer group to that instant, so it sees this run's
  // entry and nothing an earlier run left in the stream. It is given the entries after that
  // millisecond ("<ms>-0"), so the start lies a millisecond before the write: the server may
  // number the entry with the very millisecond the start was taken in.
  const DateTime start(system_clock().local_now() - std::chrono::milliseconds(1));
  vesmer.write_factor_matrix(sent);
  std::printf("  write_factor_matrix: one entry on stream \"%s\" (Redis database %d)\n",
              std::string(RsTopic::factor_5min).c_str(), kRedisDatabase);

  // The read is a lazily pulled range: each pull acknowledges the entry handed out before, and
  // with a block of 200 ms the range ends once no new entry comes within that time.
  int received = 0;
  bool same = false;
  for (const BarDataMatrix& got :
       vesmer.read_factor_matrix(start, std::string(RsTopic::factor_5min), /*block=*/200)) {
    ++received;
    same = same_cells(sent, got) && got.trade_time == sent.trade_time;
    std::printf("  read_factor_matrix from position %s as consumer group \"%s\": %zu x %zu at %s\n",
                stream_position(start).c_str(), kConsumerGroup, got.instrument_ids.size(),
                got.cols.size(), format_local(got.trade_time.local(), false).c_str());
  }
  if (received == 0) std::printf("  nothing read back\n");
  if (received > 0) {
    std::printf("  read back: keys, time and every cell %s\n",
                same ? "as sent (NaN included)" : "DIFFER from what was sent");
  }
  return received == 1 && same;
}
