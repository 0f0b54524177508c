// The read sequences of the facade's Redis matrix channel: lazily pulled input ranges over one
// stream, read as the facade's consumer group and consumer (`RedisSetting.ident`).
//
// Creating a sequence sends nothing and looks at nothing. The first pull takes the facade's
// Redis connector (VesmerError "Redis is not set" without one); with a start time it moves the
// group to that instant (XGROUP SETID "<epoch ms>-0") and drops the consumer's pending entries,
// otherwise the pending entries come first. Each later pull first acknowledges the entry handed
// out before. A pull with a positive `block` that brings nothing within `block` ms ends the
// sequence (0 waits without limit); an error ends it too, and the entry it met stays pending
// with the connector's decoding rules. Matrix reads pass over entries that hold another message
// type; notice reads deliver every decoded JSON value.
//
// A sequence refers to its facade, which must outlive it; one thread pulls it at a time.
//
// Example:
//   for (BarDataMatrix& m : vesmer.read_factor_matrix(std::nullopt, "factor:5min", 500)) use(m);
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vesmer/util/pull_range.hpp"
#include "vesmer/util/time.hpp"
#include "vesmer/vesmer/bar_data_matrix.hpp"

namespace vesmer {

class RedisStream;

// The stream position of an instant: whole epoch milliseconds (cut toward zero) + "-0". A time
// without a zone is read in the host's local zone.
std::string stream_position(const DateTime& start_time);

// One lazily pulled sequence of T. `next()` pulls one item (nullopt: the sequence has ended);
// `begin()`/`end()` make it a single-pass input range.
template <class T>
class ChannelRead : public PullRange<ChannelRead<T>, T> {
 public:
  // `open` runs at the first pull and returns the puller of the following ones.
  using Puller = std::function<std::optional<T>()>;
  explicit ChannelRead(std::function<Puller()> open) : open_(std::move(open)) {}

  std::optional<T> next() {
    if (ended_) return std::nullopt;
    try {
      if (!pull_) pull_ = open_();
      auto item = pull_();
      if (!item) finish();
      return item;
    } catch (...) {
      finish();
      throw;
    }
  }

 private:
  void finish() {
    ended_ = true;
    pull_ = nullptr;  // releases the connector's read: nothing more is acknowledged
  }

  std::function<Puller()> open_;
  Puller pull_;
  bool ended_ = false;
};

using MatrixRead = ChannelRead<BarDataMatrix>;
using NoticeRead = ChannelRead<nlohmann::json>;

namespace facade_internal {
// What a matrix read makes of one entry's "data": the client frame decoder, then
// `BarDataMatrix::from_proto` for a `BarMatrix`; nullopt for a frame of another registered
// message type. Throws what those two throw (the frame codec's errors, std::invalid_argument for
// a payload of the wrong length, std::out_of_range for times outside the range of times), which
// makes the entry undecodable for the connector.
std::optional<BarDataMatrix> decode_matrix(std::string_view data);

// What a notice read makes of one entry's "data": the JSON value of all its bytes, numbers as
// the parser reads them (an integer beyond 64 bits becomes a double). Throws
// nlohmann::json::parse_error when the bytes are not one JSON text, a NUL byte anywhere included.
nlohmann::json decode_notice(std::string_view data);

// The matrix and notice reads over `redis()` (called at the first pull).
MatrixRead read_matrices(std::function<RedisStream&()> redis, std::optional<DateTime> start_time,
                         std::string topic, std::int64_t block);
NoticeRead read_notices(std::function<RedisStream&()> redis, std::optional<DateTime> start_time,
                        std::string topic, std::int64_t block);
}  // namespace facade_internal

}  // namespace vesmer
