#include "table/internal/kept_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "vesmer/table/buffer.hpp"

namespace vesmer::table_internal {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A fresh mapping of `bytes` on a huge-page boundary, every byte `fill` (0 leaves it untouched).
std::uint8_t* mapping(std::size_t bytes, std::uint8_t fill = 0) {
  void* p = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<std::uint8_t*>(p);
  auto* data = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage);
  if (data > start) ::munmap(start, static_cast<std::size_t>(data - start));
  if (start + kHugePage > data)
    ::munmap(data + bytes, static_cast<std::size_t>(start + kHugePage - data));
  if (fill != 0) std::memset(data, fill, bytes);
  return data;
}

// Bytes of [data, data + bytes) in memory now: what the process can touch without a fault.
std::size_t resident(const std::uint8_t* data, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(bytes / page);
  if (::mincore(const_cast<std::uint8_t*>(data), bytes, in.data()) != 0) return 0;
  std::size_t n = 0;
  for (const unsigned char c : in) n += (c & 1) * page;
  return n;
}

// Freed ranges move into a new mapping newest first, a range's last pages before its first; a
// mapping asking for more than is kept keeps its own pages for the rest.
TEST(KeptPagesTest, NewMappingsTakeTheNewestRangesPages) {
  KeptPages kept(std::chrono::hours(1), 64 * kMiB);
  kept.keep(mapping(4 * kMiB, 'a'), 4 * kMiB);
  kept.keep(mapping(2 * kMiB, 'b'), 2 * kMiB);
  EXPECT_EQ(kept.size(), 6 * kMiB);

  std::uint8_t* first = mapping(4 * kMiB);
  EXPECT_EQ(kept.fill(first, 4 * kMiB), 4 * kMiB);
  EXPECT_EQ(first[0], 'b');
  EXPECT_EQ(first[2 * kMiB - 1], 'b');
  EXPECT_EQ(first[2 * kMiB], 'a');  // the last half of the older range
  EXPECT_EQ(kept.size(), 2 * kMiB);

  std::uint8_t* second = mapping(4 * kMiB);
  EXPECT_EQ(kept.fill(second, 4 * kMiB), 2 * kMiB);
  EXPECT_EQ(second[0], 'a');
  EXPECT_EQ(second[2 * kMiB], 0);  // its own fresh page
  EXPECT_EQ(kept.size(), 0u);
  ::munmap(first, 4 * kMiB);
  ::munmap(second, 4 * kMiB);
}

TEST(KeptPagesTest, HoldsAtMostItsCapacityDroppingTheOldestFirst) {
  KeptPages kept(std::chrono::hours(1), 6 * kMiB);
  kept.keep(mapping(4 * kMiB, 'a'), 4 * kMiB);
  kept.keep(mapping(4 * kMiB, 'b'), 4 * kMiB);
  EXPECT_EQ(kept.size(), 4 * kMiB);
  kept.keep(mapping(8 * kMiB, 'c'), 8 * kMiB);  // more than it may hold: unmapped at once
  EXPECT_EQ(kept.size(), 4 * kMiB);
  std::uint8_t* to = mapping(4 * kMiB);
  EXPECT_EQ(kept.fill(to, 4 * kMiB), 4 * kMiB);
  EXPECT_EQ(to[0], 'b');
  ::munmap(to, 4 * kMiB);
}

// Kept ranges go back to the system once their time is up, each time the store has any.
TEST(KeptPagesTest, UnmapsRangesOnceTheirTimeIsUp) {
  KeptPages kept(std::chrono::milliseconds(1), 64 * kMiB);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    kept.keep(mapping(2 * kMiB, 'a'), 2 * kMiB);
    // Not a timing: the store's thread may be scheduled late on a busy machine.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kept.size() > 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(kept.size(), 0u);
  }
}

// A block seldom writes all its capacity; the pages it never touched are made resident while
// kept, so the block that takes them next meets no fresh memory anywhere.
TEST(KeptPagesTest, MakesEveryKeptPageResident) {
  KeptPages kept(std::chrono::hours(1), 64 * kMiB, std::chrono::milliseconds(1));
  std::uint8_t* range = mapping(4 * kMiB);
  range[0] = 'a';  // one page written, the rest never touched
  kept.keep(range, 4 * kMiB);
  // Not a timing: the store's thread may be scheduled late on a busy machine.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (resident(range, 4 * kMiB) < 4 * kMiB && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(resident(range, 4 * kMiB), 4 * kMiB);
  std::uint8_t* to = mapping(4 * kMiB);
  EXPECT_EQ(kept.fill(to, 4 * kMiB), 4 * kMiB);
  EXPECT_EQ(to[0], 'a');  // its bytes are as they were
  EXPECT_EQ(to[kMiB], 0);
  ::munmap(to, 4 * kMiB);
}

// A block made or grown soon after another was freed finds its pages in memory: touching them
// faults in nothing.
TEST(KeptPagesTest, BlocksTakeThePagesOfFreedBlocks) {
  const auto free_touched = [](std::size_t bytes) {
    Block b(bytes);
    std::memset(b.data(), 1, bytes);
  };
  free_touched(6 * kMiB);
  const Block made(6 * kMiB);
  EXPECT_EQ(resident(made.data(), 6 * kMiB), 6 * kMiB);

  Block grown(3 * kMiB);
  std::memset(grown.data(), 7, 3 * kMiB);
  free_touched(10 * kMiB);
  grown.grow(12 * kMiB, 3 * kMiB);
  EXPECT_EQ(grown.data()[3 * kMiB - 1], 7);
  // The kept bytes moved with their pages to the first 4 MiB; the freed block's fill the rest.
  EXPECT_EQ(resident(grown.data() + 4 * kMiB, 8 * kMiB), 8 * kMiB);
}

}  // namespace
}  // namespace vesmer::table_internal
