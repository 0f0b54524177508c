/*
 * Makes version 1 UUID text: the constructor fixes the node and clock sequence once, and next
 * turns a time point into a 60-bit tick count, raises it past the last stamp under the mutex, and
 * packs the fields.
 */
#include "util/uuid.hpp"

#include <cstdio>
#include <random>

namespace vesmer::util {
namespace {

// 100 ns ticks between 1582-10-15 (the UUID epoch) and 1970-01-01.
constexpr std::uint64_t kUuidEpochOffset = 0x01B21DD213814000ULL;
constexpr std::uint64_t kMulticastBit = 0x010000000000ULL;

}  // namespace

Uuid1Generator::Uuid1Generator() {
  std::random_device rd;
  clock_seq_ = static_cast<std::uint16_t>(rd() & 0x3FFF);
  // Two random draws are joined, cut to 48 bits, and then the multicast bit is set.
  node_ = (((static_cast<std::uint64_t>(rd()) << 32) | rd()) & 0xFFFFFFFFFFFFULL) | kMulticastBit;
}

std::string Uuid1Generator::next(std::chrono::system_clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // The Unix epoch itself gives exactly kUuidEpochOffset ticks.
  std::uint64_t ticks = static_cast<std::uint64_t>(since_epoch.count() / 100) + kUuidEpochOffset;
  {
    const std::lock_guard lock(mutex_);
    if (ticks <= last_) ticks = last_ + 1;
    last_ = ticks;
  }
  const auto time_low = static_cast<unsigned>(ticks & 0xFFFFFFFFULL);
  const auto time_mid = static_cast<unsigned>((ticks >> 32) & 0xFFFF);
  // Only bits 48 to 59 of the tick count fit here.
  const auto time_hi = static_cast<unsigned>(((ticks >> 48) & 0x0FFF) | 0x1000);  // version 1
  const auto seq = static_cast<unsigned>((clock_seq_ & 0x3FFF) | 0x8000);         // RFC variant
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", time_low, time_mid, time_hi, seq,
                static_cast<unsigned long long>(node_));
  // The 37th byte only holds snprintf's terminating null.
  return std::string(buf, 36);
}

std::string uuid1(std::chrono::system_clock::time_point now) {
  static Uuid1Generator generator;
  return generator.next(now);
}

}  // namespace vesmer::util
