/*
 * Builds time-based UUID texts in the 8-4-4-4-12 hex form from the system clock in 100-nanosecond
 * units since the UUID epoch, plus a random clock sequence and node drawn once per process.
 */
#include "quex/client_sdk/uuid.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace vesmer::quex::client_sdk::internal {
namespace {

// 100-nanosecond intervals between 1582-10-15 (the UUID epoch) and 1970-01-01.
constexpr std::uint64_t kUuidEpochOffset = 0x01B21DD213814000ULL;

struct Generator {
  std::mutex mutex;  // guards last
  std::uint64_t last = 0;
  std::uint16_t clock_seq = 0;
  std::uint64_t node = 0;

  Generator() {
    std::random_device rd;
    clock_seq = static_cast<std::uint16_t>(rd() & 0x3FFF);
    node = ((static_cast<std::uint64_t>(rd()) << 32) | rd()) & 0xFFFFFFFFFFFFULL;
    node |= 0x010000000000ULL;  // multicast bit: not a hardware address
  }
};

}  // namespace

std::string uuid1() {
  static Generator gen;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t ts =
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100) +
      kUuidEpochOffset;
  {
    const std::lock_guard lock(gen.mutex);
    // Keeps each timestamp strictly above the last one handed out, so two calls in the same tick,
    // or after the clock steps back, still give distinct texts.
    if (ts <= gen.last) ts = gen.last + 1;
    gen.last = ts;
  }
  const auto time_low = static_cast<unsigned>(ts & 0xFFFFFFFFULL);
  const auto time_mid = static_cast<unsigned>((ts >> 32) & 0xFFFF);
  // A top nibble of 1 marks a time-based UUID; e.g. bits 48..59 of 0x1D2 print as 11d2.
  const auto time_hi = static_cast<unsigned>(((ts >> 48) & 0x0FFF) | 0x1000);
  // The 0x80 sets the variant bits; e.g. clock_seq 0x2A5F gives seq_hi 0xAA and seq_low 0x5F.
  const auto seq_hi = static_cast<unsigned>(((gen.clock_seq >> 8) & 0x3F) | 0x80);
  const auto seq_low = static_cast<unsigned>(gen.clock_seq & 0xFF);
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%012llx", time_low, time_mid, time_hi,
                seq_hi, seq_low, static_cast<unsigned long long>(gen.node));
  return std::string(buf, 36);
}

}  // namespace vesmer::quex::client_sdk::internal
