#include <memory>
#include <utility>

#include "vesmer/dbo/redis_stream.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/vesmer/matrix_read.hpp"

namespace vesmer {
namespace {

// Moves the group when a start time is given; returns whether pending entries are dropped.
bool position(RedisStream& redis, const std::optional<DateTime>& start_time,
              const std::string& topic) {
  if (!start_time) return false;
  redis.set_position(topic, stream_position(*start_time));
  return true;
}

}  // namespace

std::string stream_position(const DateTime& start_time) {
  // Integer microseconds to whole milliseconds, cut toward zero: no floating-point rounding.
  const std::int64_t micros = start_time.instant().time_since_epoch().count();
  return std::to_string(micros / 1000) + "-0";
}

namespace facade_internal {

std::optional<BarDataMatrix> decode_matrix(std::string_view data) {
  const auto message = protos::client_msg::deserialize(data);
  const auto* matrix = dynamic_cast<const pb_client::BarMatrix*>(message.get());
  if (matrix == nullptr) return std::nullopt;
  return BarDataMatrix::from_proto(*matrix);
}

nlohmann::json decode_notice(std::string_view data) {
  // The parser takes a NUL byte for the end of its input and would accept the value before one,
  // dropping the rest. No JSON text holds a raw NUL (not between tokens, not inside a string), so
  // a payload with one is not JSON, wherever it stands.
  if (const std::size_t at = data.find('\0'); at != std::string_view::npos) {
    throw nlohmann::json::parse_error::create(
        101, at + 1, "syntax error while parsing value - unexpected NUL byte (U+0000)", nullptr);
  }
  return nlohmann::json::parse(data);
}

MatrixRead read_matrices(std::function<RedisStream&()> redis, std::optional<DateTime> start_time,
                         std::string topic, std::int64_t block) {
  return MatrixRead([redis = std::move(redis), start_time = std::move(start_time),
                     topic = std::move(topic), block]() -> MatrixRead::Puller {
    RedisStream& connector = redis();
    const bool discard = position(connector, start_time, topic);
    auto read = std::make_shared<RedisRead<std::optional<BarDataMatrix>>>(connector.read(
        {topic}, {.count = 1, .discard_pending = discard, .block = block}, &decode_matrix));
    return [read]() -> std::optional<BarDataMatrix> {
      // Entries of other message types are passed over; each is acknowledged by the next pull.
      while (auto entry = read->next()) {
        if (*entry) return std::move(**entry);
      }
      return std::nullopt;
    };
  });
}

NoticeRead read_notices(std::function<RedisStream&()> redis, std::optional<DateTime> start_time,
                        std::string topic, std::int64_t block) {
  return NoticeRead([redis = std::move(redis), start_time = std::move(start_time),
                     topic = std::move(topic), block]() -> NoticeRead::Puller {
    RedisStream& connector = redis();
    const bool discard = position(connector, start_time, topic);
    auto read = std::make_shared<RedisRead<nlohmann::json>>(connector.read(
        {topic}, {.count = 1, .discard_pending = discard, .block = block}, &decode_notice));
    return [read]() { return read->next(); };
  });
}

}  // namespace facade_internal
}  // namespace vesmer
