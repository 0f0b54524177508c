// RedisStream's commands: groups, positions, appends, acknowledgements and group reads.
#include "vesmer/dbo/redis_stream.hpp"

#include <array>
#include <memory>
#include <stdexcept>

#include "dbo/redis_stream_client.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {
namespace {

using redis_internal::Reply;
using redis_internal::reply_text;
using utils::logger::logger;

// The one field of every entry; its value is one frame (src/dbo/redis_stream.md).
constexpr std::string_view kDataField = "data";

[[noreturn]] void unexpected_reply(std::string_view command) {
  throw std::runtime_error("Unexpected reply to " + std::string(command) + " from Redis");
}

bool is_text(const redisReply* r) {
  return r != nullptr && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS);
}

// One entry of an XREADGROUP reply: [id, [field, value, ...]], the field list nil for an entry
// removed from the stream while pending.
RedisStreamEntry parse_entry(const std::string& stream, const redisReply* r,
                             const std::shared_ptr<const void>& reply) {
  if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != 2 || !is_text(r->element[0])) {
    unexpected_reply("XREADGROUP");
  }
  RedisStreamEntry entry{.stream = stream,
                         .id = std::string(reply_text(*r->element[0])),
                         .data = std::nullopt,
                         .removed = false,
                         .reply = reply};
  const redisReply* fields = r->element[1];
  if (fields->type == REDIS_REPLY_NIL) {
    entry.removed = true;
    return entry;
  }
  if (fields->type != REDIS_REPLY_ARRAY || fields->elements % 2 != 0)
    unexpected_reply("XREADGROUP");
  for (std::size_t i = 0; i < fields->elements; i += 2) {
    const redisReply* name = fields->element[i];
    const redisReply* value = fields->element[i + 1];
    if (!is_text(name) || !is_text(value)) unexpected_reply("XREADGROUP");
    if (reply_text(*name) == kDataField) {
      entry.data = reply_text(*value);
      break;
    }
  }
  return entry;
}

}  // namespace

RedisStream::RedisStream(const RedisSetting& setting)
    : ident_(setting.ident),
      connection_(std::make_unique<redis_internal::RedisConnection>(
          redis_internal::parse_redis_url(setting.url))) {}

RedisStream::~RedisStream() = default;
RedisStream::RedisStream(RedisStream&&) noexcept = default;
RedisStream& RedisStream::operator=(RedisStream&&) noexcept = default;

void RedisStream::ensure_group(const std::vector<std::string>& topics) {
  for (const std::string& topic : topics) {
    const std::array<std::string_view, 6> argv{"XGROUP", "CREATE", topic, ident_, "0", "MKSTREAM"};
    const Reply reply = connection_->call(argv);
    if (reply->type != REDIS_REPLY_ERROR) {
      logger.trace("Create consume group {} success", ident_);
    } else if (reply_text(*reply).find("BUSYGROUP") != std::string_view::npos) {
      logger.trace("Consume group {} already exists", ident_);
    } else {
      throw std::runtime_error(std::string(reply_text(*reply)));
    }
  }
}

void RedisStream::set_position(std::string_view topic, std::string_view posi) {
  const std::array<std::string_view, 5> argv{"XGROUP", "SETID", topic, ident_, posi};
  connection_->command(argv);
  logger.info("Set {} to {}", topic, posi);
}

void RedisStream::append(std::string_view topic, std::string_view data) {
  const std::array<std::string_view, 5> argv{"XADD", topic, "*", kDataField, data};
  connection_->command(argv);
}

void RedisStream::delete_(std::string_view topic) {
  const std::array<std::string_view, 4> argv{"XTRIM", topic, "MAXLEN", "0"};
  connection_->command(argv);
}

void RedisStream::ack(std::string_view topic, std::string_view message_id) {
  const std::array<std::string_view, 4> argv{"XACK", topic, ident_, message_id};
  connection_->command(argv);
}

std::int64_t RedisStream::delivery_count(std::string_view topic, std::string_view id) {
  const std::array<std::string_view, 7> argv{"XPENDING", topic, ident_, id, id, "1", ident_};
  const Reply reply = connection_->command(argv);
  // [[id, consumer, idle ms, deliveries]], or no element when the id is not pending.
  if (reply->type != REDIS_REPLY_ARRAY) unexpected_reply("XPENDING");
  if (reply->elements == 0) return 0;
  const redisReply* item = reply->element[0];
  if (item->type != REDIS_REPLY_ARRAY || item->elements != 4 ||
      item->element[3]->type != REDIS_REPLY_INTEGER) {
    unexpected_reply("XPENDING");
  }
  return item->element[3]->integer;
}

std::vector<RedisStreamEntry> RedisStream::read_group(const std::vector<std::string>& topics,
                                                      std::int64_t count,
                                                      std::optional<std::int64_t> block,
                                                      std::string_view id) {
  const std::string count_text = std::to_string(count);
  const std::string block_text = block ? std::to_string(*block) : std::string();
  std::vector<std::string_view> argv{"XREADGROUP", "GROUP", ident_, ident_, "COUNT", count_text};
  if (block) {
    argv.push_back("BLOCK");
    argv.push_back(block_text);
  }
  argv.push_back("STREAMS");
  for (const std::string& topic : topics) argv.push_back(topic);
  for (std::size_t i = 0; i < topics.size(); ++i) argv.push_back(id);

  const std::shared_ptr<const redisReply> reply = connection_->command(argv);
  std::vector<RedisStreamEntry> entries;
  if (reply->type == REDIS_REPLY_NIL) return entries;  // a blocking read that timed out
  if (reply->type != REDIS_REPLY_ARRAY) unexpected_reply("XREADGROUP");
  for (std::size_t s = 0; s < reply->elements; ++s) {
    const redisReply* pair = reply->element[s];
    if (pair->type != REDIS_REPLY_ARRAY || pair->elements != 2 || !is_text(pair->element[0])) {
      unexpected_reply("XREADGROUP");
    }
    const std::string stream(reply_text(*pair->element[0]));
    const redisReply* list = pair->element[1];
    if (list->type == REDIS_REPLY_NIL) continue;
    if (list->type != REDIS_REPLY_ARRAY) unexpected_reply("XREADGROUP");
    for (std::size_t e = 0; e < list->elements; ++e) {
      entries.push_back(parse_entry(stream, list->element[e], reply));
    }
  }
  return entries;
}

void log_undecodable_entry(const RedisStreamEntry& entry, std::string_view error) {
  logger.error("Skipped entry {} of stream {}, delivered {} times and never decoded: {}", entry.id,
               entry.stream, RedisEntryPuller::kMaxDeliveries, error);
}

}  // namespace vesmer
