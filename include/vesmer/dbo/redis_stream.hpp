// `RedisStream`: one consumer identity on Redis streams. The group and the consumer are both
// named by `RedisSetting.ident`; every entry carries one field "data" holding one message frame
// (src/dbo/redis_stream.md). The connector owns one connection, opened at the first command and
// kept for its life; it takes no lock, so one thread at a time, and it must outlive its reads.
// The connection's socket is close-on-exec. Closing it sends nothing, so a forked child may
// destroy its copy without harm to the parent's connection, but must not use it.
//
// Example:
//   RedisStream rs(RedisSetting("redis://default:pw@127.0.0.1:6379/0", "research"));
//   rs.ensure_group({"factor:5min"});
//   rs.write("factor:5min", bar_matrix);                  // frame of serialize()
//   for (auto& message : rs.read({"factor:5min"}, {.block = 500})) use(*message);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesmer/setting.hpp"
#include "vesmer/util/pull_range.hpp"

namespace google::protobuf {
class Message;
}

namespace vesmer {

namespace redis_internal {
class RedisConnection;
}

struct RedisReadOptions {
  // Most entries taken per stream by one read command; at least 1.
  std::int64_t count = 1;
  // Acknowledge the consumer's pending entries without decoding or handing them out.
  bool discard_pending = false;
  // Milliseconds a live read waits for a new entry; 0 waits without limit.
  std::int64_t block = 0;
};

// One stream entry as read: its stream, its id, and the value of its field "data" (absent when
// the entry has no such field, or was removed from the stream while still pending). The value
// is a view into the server's reply, which `reply` keeps alive as long as the entry: a frame of
// tens of megabytes reaches the decoder without a copy of its own.
struct RedisStreamEntry {
  std::string stream;
  std::string id;
  std::optional<std::string_view> data;
  // A pending id whose entry no longer exists in the stream (trimmed or deleted meanwhile).
  bool removed = false;
  std::shared_ptr<const void> reply;  // the owner of the bytes `data` views
};

class RedisStream;

// The state behind one read sequence. Each `next()` first acknowledges the entry the previous
// call returned, then returns the next entry: the consumer's pending entries first (id "0"),
// then live ones (id ">"). nullopt when a live read waited `block` ms in vain; after that, or
// after an error thrown by a call, the sequence is over. Nothing is sent before the first call,
// and nothing when the puller is dropped: the last entry returned stays pending. The first call
// throws std::invalid_argument for no topics, a count below 1 or a negative block. A pending id
// whose entry no longer exists holds nothing to hand out: it is acknowledged and passed over.
class RedisEntryPuller {
 public:
  // Deliveries after which an entry that cannot be decoded is passed over.
  static constexpr std::int64_t kMaxDeliveries = 3;

  RedisEntryPuller(RedisStream& stream, std::vector<std::string> topics, RedisReadOptions options);
  std::optional<RedisStreamEntry> next();
  // For the entry `next()` just returned, which cannot be decoded (`error`). Once the server has
  // delivered it kMaxDeliveries times (XPENDING), it is logged at ERROR with its stream, id and
  // error, acknowledged (it stays in the stream for inspection), and true says the sequence goes
  // on. Otherwise the sequence is over with the entry left pending, to be delivered again by the
  // next read, and false says the caller raises `error`.
  bool pass_over(const RedisStreamEntry& entry, std::string_view error);

 private:
  enum class Phase { kNotStarted, kPending, kLive, kEnded };
  void acknowledge_previous();
  void finish_cycle();
  void read_batch(const char* id, bool blocking);

  RedisStream* stream_;
  std::vector<std::string> topics_;  // distinct, in first-seen order
  RedisReadOptions options_;
  Phase phase_ = Phase::kNotStarted;
  std::vector<RedisStreamEntry> batch_;  // entries of the current cycle
  std::size_t position_ = 0;             // next of batch_ to hand out
  std::optional<std::pair<std::string, std::string>> unacknowledged_;  // (stream, id)
  bool cycle_open_ = false;
  std::chrono::steady_clock::time_point cycle_start_;
};

// Logs at ERROR an entry that a read passes over because it cannot be decoded.
void log_undecodable_entry(const RedisStreamEntry& entry, std::string_view error);

// A lazily pulled sequence of decoded entry values: an input range, and `next()` for callers
// who pull by hand. An entry whose value cannot be decoded (the decoder throws, or there is no
// "data") raises the decoder's error out of the pull and ends the sequence; the entry stays
// pending, so the next read delivers it again (at least once). Its third delivery is passed
// over instead (see RedisEntryPuller::pass_over), so that it cannot hold the consumer for good.
template <class T>
class RedisRead : public PullRange<RedisRead<T>, T> {
 public:
  using Decoder = std::function<T(std::string_view)>;

  RedisRead(RedisEntryPuller puller, Decoder decode)
      : puller_(std::move(puller)), decode_(std::move(decode)) {}

  std::optional<T> next() {
    while (auto entry = puller_.next()) {
      try {
        if (!entry->data) throw std::runtime_error("the entry has no field \"data\"");
        return decode_(*entry->data);
      } catch (const std::exception& e) {
        if (!puller_.pass_over(*entry, e.what())) throw;
      } catch (...) {
        if (!puller_.pass_over(*entry, "unknown error")) throw;
      }
    }
    return std::nullopt;
  }

 private:
  RedisEntryPuller puller_;
  Decoder decode_;
};

// Error replies of the server and connection failures throw std::runtime_error with the server's
// (or hiredis's) text; nothing is retried, and a lost connection is opened again by the next
// command.
class RedisStream {
 public:
  // Reads `setting.url` and `setting.ident` once; sends nothing (the connection opens at the
  // first command). A URL that is not redis://[user][:password]@host[:port][/db] throws
  // std::invalid_argument without the password in its text.
  explicit RedisStream(const RedisSetting& setting);
  ~RedisStream();
  RedisStream(RedisStream&&) noexcept;
  RedisStream& operator=(RedisStream&&) noexcept;

  const std::string& ident() const noexcept { return ident_; }

  // Creates group `ident` at "0" on each stream, creating empty streams as needed; an existing
  // group keeps its position. Other server errors are thrown at once.
  void ensure_group(const std::vector<std::string>& topics);

  // Moves the group's position on `topic` to the entry id `posi` ("<ms>-<n>"); the next live read
  // delivers the entries after it. Pending entries stay pending.
  void set_position(std::string_view topic, std::string_view posi);

  // Entries of `topics` through the group, decoded by client_msg::deserialize. See RedisRead.
  RedisRead<std::unique_ptr<google::protobuf::Message>> read(const std::vector<std::string>& topics,
                                                             const RedisReadOptions& options = {});

  // The same with a decoder of the entries' "data" values.
  template <class Decode>
  auto read(const std::vector<std::string>& topics, const RedisReadOptions& options,
            Decode decode_func) {
    using T = std::invoke_result_t<Decode&, std::string_view>;
    return RedisRead<T>(RedisEntryPuller(*this, topics, options),
                        typename RedisRead<T>::Decoder(std::move(decode_func)));
  }

  // Appends one entry whose "data" is client_msg::serialize(proto_msg). Encoder errors are
  // thrown before anything is sent.
  void write(std::string_view topic, const google::protobuf::Message& proto_msg);

  // The same with an encoder from the message to the bytes of "data".
  template <class Message, class Encode>
  void write(std::string_view topic, const Message& proto_msg, Encode&& encode_func) {
    const std::string data(std::invoke(std::forward<Encode>(encode_func), proto_msg));
    append(topic, data);
  }

  // Empties the stream `topic`: every entry is removed (XTRIM MAXLEN 0); the stream and every
  // consumer group on it stay, so readers go on with the entries written afterwards.
  void delete_(std::string_view topic);

  // Acknowledges entry `message_id` of `topic` for the group; an id not pending is no error.
  void ack(std::string_view topic, std::string_view message_id);

 private:
  friend class RedisEntryPuller;

  void append(std::string_view topic, std::string_view data);
  // How often the group delivered pending entry `id` of `topic` (XPENDING); 0 when not pending.
  std::int64_t delivery_count(std::string_view topic, std::string_view id);
  // XREADGROUP for `topics` from `id`; BLOCK `block` ms when given. Entries in reply order.
  std::vector<RedisStreamEntry> read_group(const std::vector<std::string>& topics,
                                           std::int64_t count, std::optional<std::int64_t> block,
                                           std::string_view id);

  std::string ident_;
  std::unique_ptr<redis_internal::RedisConnection> connection_;
};

}  // namespace vesmer
