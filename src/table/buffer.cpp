#include "vesmer/table/buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <new>
#include <utility>

namespace vesmer {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from this size on are mapped on their own, so freeing one returns its memory at once
// (the heap may keep it); below it the heap serves them better.
constexpr std::size_t kMapFrom = kHugePage / 2;
constexpr std::align_val_t kHeapAlignment{64};
constexpr auto kMaxBytes = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A mapping of `bytes` (a multiple of the huge page) starting on a huge-page boundary, its
// first `advised` bytes advised to use huge pages.
std::uint8_t* map_aligned(std::size_t bytes, std::size_t advised) {
  void* p = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(p, aligned - start);
  const std::size_t tail = kHugePage - (aligned - start);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  auto* data = reinterpret_cast<std::uint8_t*>(aligned);
  // Without the advice (or where the system has no huge pages) the block still works, page by
  // page.
  if (advised > 0) ::madvise(data, advised, MADV_HUGEPAGE);
  return data;
}

}  // namespace

Block::Block(std::size_t bytes) {
  // No allocation can be larger, and rounding a size near SIZE_MAX up to whole huge pages
  // would wrap.
  if (bytes > kMaxBytes) throw std::bad_alloc();
  if (bytes >= kMapFrom) {
    mapped_ = round_up(bytes, kHugePage);
    // Only the whole huge pages the caller asked for: a partly used last one would make all its
    // 2 MiB resident.
    data_ = map_aligned(mapped_, bytes / kHugePage * kHugePage);
    capacity_ = mapped_;
  } else {
    data_ =
        static_cast<std::uint8_t*>(::operator new(std::max<std::size_t>(bytes, 1), kHeapAlignment));
    capacity_ = bytes;
  }
}

Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

Block::~Block() { release(); }

void Block::release() noexcept {
  if (data_ == nullptr) return;
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
  } else {
    ::operator delete(data_, kHeapAlignment);
  }
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = 0;
}

void Block::grow(std::size_t bytes, std::size_t keep) {
  if (bytes <= capacity_) return;
  if (bytes > kMaxBytes) throw std::bad_alloc();
  keep = std::min(keep, capacity_);
  Block bigger(bytes);
  // The pages of a mapped block that hold its first `keep` bytes move into the new mapping's
  // start (page tables, not bytes); whatever cannot move that way is copied.
  std::size_t moved = 0;
  if (mapped_ != 0 && bigger.mapped_ != 0) {
    const std::size_t whole = round_up(keep, kHugePage);
    if (whole > 0 &&
        ::mremap(data_, whole, whole, MREMAP_MAYMOVE | MREMAP_FIXED, bigger.data_) != MAP_FAILED) {
      // The moved range left a hole in the old mapping: only what remains is unmapped.
      if (mapped_ > whole) ::munmap(data_ + whole, mapped_ - whole);
      data_ = nullptr;
      mapped_ = 0;
      capacity_ = 0;
      moved = keep;
    }
  }
  if (moved < keep) std::memcpy(bigger.data_, data_, keep);
  *this = std::move(bigger);
}

std::shared_ptr<const Buffer> Buffer::adopt(Block&& block, std::size_t size) {
  auto holder = std::make_shared<const Block>(std::move(block));
  return std::make_shared<const Buffer>(holder->data(), size, std::move(holder));
}

std::shared_ptr<const Buffer> Buffer::copy_of(const void* data, std::size_t size) {
  // uint64_t storage keeps every physical type (int128 included, via operator new's 16-byte
  // alignment) aligned.
  std::vector<std::uint64_t> storage((size + 7) / 8);
  if (size) std::memcpy(storage.data(), data, size);
  auto holder = std::make_shared<const std::vector<std::uint64_t>>(std::move(storage));
  const void* p = holder->data();
  return std::make_shared<const Buffer>(p, size, std::move(holder));
}

std::shared_ptr<const Buffer> Buffer::zeroed(std::size_t size) {
  std::vector<std::uint64_t> storage((size + 7) / 8, 0);
  auto holder = std::make_shared<const std::vector<std::uint64_t>>(std::move(storage));
  const void* p = holder->data();
  return std::make_shared<const Buffer>(p, size, std::move(holder));
}

namespace bits {

std::int64_t count_set(const std::uint8_t* map, std::int64_t offset, std::int64_t length) noexcept {
  std::int64_t count = 0;
  std::int64_t i = offset;
  const std::int64_t end = offset + length;
  while (i < end && (i & 7) != 0) count += get(map, i++);
  while (i + 64 <= end) {
    std::uint64_t word;
    std::memcpy(&word, map + (i >> 3), 8);
    count += std::popcount(word);
    i += 64;
  }
  while (i + 8 <= end) {
    count += std::popcount(static_cast<unsigned>(map[i >> 3]));
    i += 8;
  }
  while (i < end) count += get(map, i++);
  return count;
}

}  // namespace bits

void ValidityBuilder::append_null() {
  if (bytes_.empty()) {
    // First null: every earlier row was valid.
    bytes_.reserve(bits::bytes_for(std::max(reserve_, length_ + 1)));
    bytes_.assign(bits::bytes_for(length_), 0);
    for (std::int64_t i = 0; i < length_; ++i) bits::set(bytes_.data(), i);
    if (bytes_.empty() || (length_ & 7) == 0) bytes_.push_back(0);
  } else {
    const auto byte = static_cast<std::size_t>(length_ >> 3);
    if (byte >= bytes_.size()) bytes_.push_back(0);
  }
  ++length_;
  ++null_count_;
}

std::shared_ptr<const Buffer> ValidityBuilder::finish() {
  std::shared_ptr<const Buffer> out;
  if (null_count_ > 0) {
    bytes_.resize(bits::bytes_for(length_));
    out = Buffer::wrap(std::move(bytes_));
  }
  bytes_.clear();
  length_ = 0;
  null_count_ = 0;
  return out;
}

}  // namespace vesmer
