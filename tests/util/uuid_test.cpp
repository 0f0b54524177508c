/*
 * Checks the time-based (version 1) id texts: each must match kForm and is decoded back into its
 * 60-bit timestamp, clock sequence and node. Uuid1Generator::next stamps the time it is given, and
 * when that time does not move past the last stamp it moves one tick on instead. Its clock
 * sequence and node stay fixed for the generator's life. The process-wide uuid1 must never repeat
 * a text, even across threads and with a clock that stands still.
 */
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vesmer/util/time.hpp"

namespace vesmer::util {
namespace {

using std::chrono::system_clock;

// Lowercase hex in 8-4-4-4-12 groups, version digit 1, and a variant nibble of 8, 9, a or b.
const std::regex kForm("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The fields of an id's text form.
struct Fields {
  std::uint64_t ticks;  // 100 ns since 1582-10-15
  unsigned clock_seq;   // with the variant bits
  std::uint64_t node;
};

// Rebuilds the timestamp from its three fields: 12 high bits after the version digit at offset 15,
// 16 middle bits at offset 9 and 32 low bits at offset 0.
Fields fields(const std::string& id) {
  const auto hex = [&](std::size_t pos, std::size_t n) {
    return std::stoull(id.substr(pos, n), nullptr, 16);
  };
  return {(hex(15, 3) << 48) | (hex(9, 4) << 32) | hex(0, 8), static_cast<unsigned>(hex(19, 4)),
          hex(24, 12)};
}

// Ticks from the generator's epoch to the Unix epoch, subtracted so that each case can state ticks
// since 1970.
constexpr std::uint64_t kUnixEpochTicks = 0x01B21DD213814000ULL;

// duration_cast truncates the nanoseconds to the system clock's own resolution.
system_clock::time_point at(long long nanos) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(nanos)));
}

TEST(Uuid1, StampsTheGivenTimeAndNeverRepeatsAStamp) {
  struct Case {
    const char* what;
    std::vector<system_clock::time_point> stamps;  // given in this order to one generator
    std::vector<std::uint64_t> ticks;              // stamped, 100 ns since the Unix epoch
  };
  const SysTime injected = SysTime(date::sys_days(date::year{2024} / 1 / 2)) +
                           std::chrono::hours(9) + std::chrono::microseconds(123456);
  // Microseconds times ten give 100 ns ticks.
  const auto injected_ticks = static_cast<std::uint64_t>(injected.time_since_epoch().count()) * 10;
  // Before 1970 the expected value is a negative number cast to uint64; f.ticks - kUnixEpochTicks
  // wraps the same way, so one second earlier compares as -10'000'000 ticks.
  const Case kCases[] = {
      {"the Unix epoch", {at(0)}, {0}},
      {"nanoseconds are cut to whole ticks",
       {at(1'700'000'000'123'456'789)},
       {17'000'000'001'234'567}},
      {"an injected microsecond clock", {injected}, {injected_ticks}},
      {"before 1970", {at(-1'000'000'000)}, {static_cast<std::uint64_t>(-10'000'000)}},
      {"the same instant twice", {at(500), at(500)}, {5, 6}},
      {"a clock that goes back", {at(1000), at(200), at(1200)}, {10, 11, 12}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Uuid1Generator gen;
    std::set<std::pair<unsigned, std::uint64_t>> seq_and_node;
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
      const std::string id = gen.next(c.stamps[i]);
      EXPECT_TRUE(std::regex_match(id, kForm)) << id;
      const Fields f = fields(id);
      EXPECT_EQ(f.ticks - kUnixEpochTicks, c.ticks[i]) << id;
      // The node must carry the multicast bit.
      EXPECT_NE(f.node & 0x010000000000ULL, 0u) << "multicast bit: " << id;
      seq_and_node.emplace(f.clock_seq, f.node);
    }
    EXPECT_EQ(seq_and_node.size(), 1u) << "clock sequence and node are drawn once per generator";
  }
}

// Two threads draw 5000 texts each, one passing the same fixed instant every time, and the set
// must end up holding all 10000.
TEST(Uuid1, ProcessWideTextsNeverRepeatAcrossThreads) {
  std::set<std::string> seen;
  std::mutex m;
  std::vector<std::thread> threads;
  const system_clock::time_point fixed = system_clock::now();
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        // One thread with the system clock, one with a clock that stands still.
        const std::string id = t == 0 ? uuid1() : uuid1(fixed);
        // The lock guards only the shared set, not the id generation.
        const std::lock_guard lock(m);
        seen.insert(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 10000u);
  for (const std::string& id : seen) ASSERT_TRUE(std::regex_match(id, kForm)) << id;
}

}  // namespace
}  // namespace vesmer::util
