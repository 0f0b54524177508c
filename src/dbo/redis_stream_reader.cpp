// The read sequence of RedisStream: a pending phase over the consumer's own unacknowledged
// entries, then a live phase over new ones, each in cycles of one read command.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "vesmer/dbo/redis_stream.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {
namespace {

using utils::logger::logger;

std::vector<std::string> distinct(std::vector<std::string> topics) {
  std::vector<std::string> out;
  for (std::string& topic : topics) {
    if (std::find(out.begin(), out.end(), topic) == out.end()) out.push_back(std::move(topic));
  }
  return out;
}

}  // namespace

RedisEntryPuller::RedisEntryPuller(RedisStream& stream, std::vector<std::string> topics,
                                   RedisReadOptions options)
    : stream_(&stream), topics_(distinct(std::move(topics))), options_(options) {}

void RedisEntryPuller::acknowledge_previous() {
  if (!unacknowledged_) return;
  const auto [topic, id] = std::move(*unacknowledged_);
  unacknowledged_.reset();
  stream_->ack(topic, id);
}

// The record of a cycle whose entries are all acknowledged; its span includes the time the
// consumer spent between pulls.
void RedisEntryPuller::finish_cycle() {
  if (!cycle_open_) return;
  cycle_open_ = false;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cycle_start_).count();
  if (phase_ == Phase::kPending) {
    logger.trace("read pending msg cost: {}s", seconds);
  } else {
    logger.trace("read latest time: {}s", seconds);
  }
}

void RedisEntryPuller::read_batch(const char* id, bool blocking) {
  batch_ = stream_->read_group(topics_, options_.count,
                               blocking ? std::optional(options_.block) : std::nullopt, id);
  position_ = 0;
}

std::optional<RedisStreamEntry> RedisEntryPuller::next() {
  if (phase_ == Phase::kEnded) return std::nullopt;
  try {
    if (phase_ == Phase::kNotStarted) {
      if (topics_.empty()) throw std::invalid_argument("read needs at least one stream");
      if (options_.count < 1) throw std::invalid_argument("read needs a count of at least 1");
      if (options_.block < 0) throw std::invalid_argument("read needs a block of at least 0 ms");
      phase_ = Phase::kPending;
    }
    acknowledge_previous();
    while (true) {
      if (position_ < batch_.size()) {
        RedisStreamEntry entry = std::move(batch_[position_++]);
        if (entry.removed || (phase_ == Phase::kPending && options_.discard_pending)) {
          stream_->ack(entry.stream, entry.id);
          continue;
        }
        unacknowledged_.emplace(entry.stream, entry.id);
        return entry;
      }
      finish_cycle();
      if (phase_ == Phase::kPending) {
        cycle_start_ = std::chrono::steady_clock::now();
        logger.trace("reading pending msg");
        read_batch("0", false);
        if (batch_.empty()) {
          phase_ = Phase::kLive;  // no record for the cycle that found nothing
        } else {
          cycle_open_ = true;
        }
        continue;
      }
      logger.trace("reading latest msg");
      cycle_start_ = std::chrono::steady_clock::now();
      read_batch(">", true);
      if (batch_.empty()) {
        phase_ = Phase::kEnded;
        return std::nullopt;
      }
      cycle_open_ = true;
    }
  } catch (...) {
    phase_ = Phase::kEnded;
    throw;
  }
}

bool RedisEntryPuller::pass_over(const RedisStreamEntry& entry, std::string_view error) {
  // The entry is not acknowledged by a later pull, whatever happens here.
  unacknowledged_.reset();
  const Phase phase = std::exchange(phase_, Phase::kEnded);
  if (stream_->delivery_count(entry.stream, entry.id) < kMaxDeliveries) return false;
  log_undecodable_entry(entry, error);
  stream_->ack(entry.stream, entry.id);
  phase_ = phase;
  return true;
}

}  // namespace vesmer
