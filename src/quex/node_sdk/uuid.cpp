/*
 * Builds a version-1 UUID string from a wall-clock time counted in microseconds. Under a lock
 * shared by all calls, it turns the time into 100 ns ticks, forces them strictly upward, and draws
 * 64 random bits that fill the clock sequence and node fields.
 */
#include "quex/node_sdk/uuid.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace vesmer::quex::node_sdk::internal {

std::string uuid1(SysTime now) {
  // 100 ns ticks between the Gregorian reform and the Unix epoch.
  constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ULL;
  static std::mutex mutex;
  static std::mt19937_64 rng{std::random_device{}()};
  static std::uint64_t last = 0;
  std::uint64_t ticks = 0;
  std::uint64_t random = 0;
  {
    const std::lock_guard lock(mutex);
    // One microsecond is 10 ticks, and the constant shifts the Unix epoch to the UUID epoch.
    ticks = static_cast<std::uint64_t>(now.time_since_epoch().count()) * 10 + kGregorianOffset;
    // Two calls with the same `now` get ticks T and T+1.
    if (ticks <= last) ticks = last + 1;  // two ids in one microsecond stay distinct
    last = ticks;
    random = rng();
  }
  const auto time_low = static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu);
  const auto time_mid = static_cast<std::uint16_t>((ticks >> 32) & 0xFFFFu);
  // The top nibble is set to 1, the version number, leaving 12 bits of time.
  const auto time_hi = static_cast<std::uint16_t>(((ticks >> 48) & 0x0FFFu) | 0x1000u);
  // The top two bits are set to 10 for the standard variant, leaving 14 random bits.
  const auto clock_seq = static_cast<std::uint16_t>(((random >> 48) & 0x3FFFu) | 0x8000u);
  // The multicast bit is set, which marks a node id not taken from a network card.
  const std::uint64_t node = (random & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL;
  // 36 characters in the 8-4-4-4-12 form plus the terminating null.
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", time_low, time_mid, time_hi,
                clock_seq, static_cast<unsigned long long>(node));
  return buf;
}

}  // namespace vesmer::quex::node_sdk::internal
