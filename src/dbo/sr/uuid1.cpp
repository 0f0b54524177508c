// Time-based (version 1) UUIDs for export directories: the 100 ns ticks since 1582-10-15, a
// random clock sequence and a random node id with the multicast bit set (RFC 4122, 4.5), so no
// host address is revealed. Ticks only move forward within the process, so two ids made in the
// same tick still differ.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

#include "dbo/sr/internal.hpp"

namespace vesmer::sr_internal {

namespace {

// 100 ns intervals between 1582-10-15 and 1970-01-01.
constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ULL;

struct Generator {
  std::mutex mutex;
  std::uint64_t last = 0;
  std::uint16_t clock_seq;
  std::uint64_t node;

  Generator() {
    std::random_device rd;
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    clock_seq = static_cast<std::uint16_t>(rng() & 0x3FFF);
    node = (rng() & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL;
  }

  std::uint64_t next_tick() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
    std::lock_guard lock(mutex);
    std::uint64_t t = ticks + kGregorianOffset;
    if (t <= last) t = last + 1;
    last = t;
    return t;
  }
};

Generator& generator() {
  static Generator g;
  return g;
}

}  // namespace

std::string uuid1() {
  Generator& g = generator();
  const std::uint64_t t = g.next_tick();
  const auto time_low = static_cast<unsigned>(t & 0xFFFFFFFFULL);
  const auto time_mid = static_cast<unsigned>((t >> 32) & 0xFFFF);
  const auto time_hi = static_cast<unsigned>(((t >> 48) & 0x0FFF) | 0x1000);
  const auto seq = static_cast<unsigned>((g.clock_seq & 0x3FFF) | 0x8000);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", time_low, time_mid, time_hi, seq,
                static_cast<unsigned long long>(g.node));
  return buf;
}

}  // namespace vesmer::sr_internal
