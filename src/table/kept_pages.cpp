#include "table/internal/kept_pages.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace vesmer::table_internal {
namespace {

void unmap(std::uint8_t* data, std::size_t bytes) noexcept {
  if (bytes > 0) ::munmap(data, bytes);
}

// An eighth of the machine's memory, or 1 GiB where the system does not say.
std::size_t shared_capacity() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::size_t{1} << 30;
  return static_cast<std::size_t>(pages) / 8 * static_cast<std::size_t>(page);
}

}  // namespace

std::size_t move_pages(std::uint8_t* from, std::uint8_t* to, std::size_t bytes) noexcept {
  if (bytes == 0) return 0;
  if (::mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED) return bytes;
  // Older kernels move pages of one mapping per call, and kept pages placed side by side are
  // several mappings; they always meet on a huge-page boundary.
  std::size_t moved = 0;
  while (moved < bytes && ::mremap(from + moved, kHugePage, kHugePage,
                                   MREMAP_MAYMOVE | MREMAP_FIXED, to + moved) != MAP_FAILED) {
    moved += kHugePage;
  }
  return moved;
}

KeptPages& KeptPages::shared() {
  // Never destroyed: blocks may be freed by static destructors after this one would have run.
  static KeptPages& store = []() -> KeptPages& {
    auto& s = *new KeptPages(std::chrono::seconds(10), shared_capacity(),
                             std::chrono::milliseconds(500));
    // The mutex is not held across fork, and the child has no thread of the store's.
    ::pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                     [] { shared().after_fork_in_child(); });
    return s;
  }();
  return store;
}

void KeptPages::after_fork_in_child() noexcept {
  trimming_ = false;
  // The child keeps what its parent kept until it next frees a block and starts its own thread,
  // but never makes it resident: the pages are shared with the parent until written, and
  // faulting them in for writing would copy every one.
  for (Range& r : ranges_) r.resident = true;
  mutex_.unlock();
}

KeptPages::~KeptPages() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  wake_.notify_all();
  stopped_.wait(lock, [&] { return !trimming_; });
  for (const Range& r : ranges_) unmap(r.data, r.bytes);
}

std::size_t KeptPages::size() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

void KeptPages::keep(std::uint8_t* data, std::size_t bytes) noexcept {
  if (bytes == 0) return;
  std::vector<Range> dropped;
  bool kept = false;
  try {
    const std::lock_guard lock(mutex_);
    if (!closing_ && bytes <= capacity_) {
      dropped = make_room(bytes);
      start_trimming();
      ranges_.push_back({data, bytes, Clock::now()});
      bytes_ += bytes;
      kept = true;
      wake_.notify_all();
    }
  } catch (...) {
    // No memory for the bookkeeping, or no thread to trim with: the range goes back at once.
  }
  for (const Range& r : dropped) unmap(r.data, r.bytes);
  if (!kept) unmap(data, bytes);
}

std::vector<KeptPages::Range> KeptPages::make_room(std::size_t more) {
  std::size_t n = 0;
  std::size_t freed = 0;
  while (bytes_ - freed + more > capacity_) freed += ranges_[n++].bytes;
  std::vector<Range> out(ranges_.begin(), ranges_.begin() + static_cast<std::ptrdiff_t>(n));
  ranges_.erase(ranges_.begin(), ranges_.begin() + static_cast<std::ptrdiff_t>(n));
  bytes_ -= freed;
  return out;
}

void KeptPages::start_trimming() {
  if (trimming_) return;
  std::thread([this] { trim(); }).detach();
  trimming_ = true;
}

void KeptPages::trim() {
  std::unique_lock lock(mutex_);
  while (!closing_ && !ranges_.empty()) {
    // Ranges are in the order they were freed, so the first not yet resident is the first due
    // to be made so, and the oldest is due first to go.
    const auto fresh =
        std::find_if(ranges_.begin(), ranges_.end(), [](const Range& r) { return !r.resident; });
    const Clock::time_point now = Clock::now();
    if (fresh != ranges_.end() && now >= fresh->kept_at + settle_) {
      fresh->resident = true;
      std::uint8_t* const data = fresh->data;
      const std::size_t bytes = fresh->bytes;
      lock.unlock();
      // Faults in what is not in memory yet and changes no byte. A range that `fill` moves away
      // meanwhile only makes the call stop early or meet pages a live block owns, which it
      // leaves as they are.
      ::madvise(data, bytes, MADV_POPULATE_WRITE);
      lock.lock();
      continue;
    }
    const Clock::time_point due = ranges_.front().kept_at + keep_;
    if (now < due) {
      wake_.wait_until(lock, fresh == ranges_.end() ? due : std::min(due, fresh->kept_at + settle_));
      continue;
    }
    const Range oldest = ranges_.front();
    ranges_.erase(ranges_.begin());
    bytes_ -= oldest.bytes;
    lock.unlock();
    unmap(oldest.data, oldest.bytes);
    lock.lock();
  }
  trimming_ = false;
  stopped_.notify_all();
}

std::size_t KeptPages::fill(std::uint8_t* data, std::size_t bytes) noexcept {
  std::size_t filled = 0;
  while (filled < bytes) {
    std::uint8_t* from = nullptr;
    std::size_t n = 0;
    {
      const std::lock_guard lock(mutex_);
      if (ranges_.empty()) break;
      // The newest range's last pages: the range keeps its start and its place in the order.
      Range& newest = ranges_.back();
      n = std::min(newest.bytes, bytes - filled);
      newest.bytes -= n;
      from = newest.data + newest.bytes;
      bytes_ -= n;
      if (newest.bytes == 0) ranges_.pop_back();
    }
    const std::size_t moved = move_pages(from, data + filled, n);
    filled += moved;
    if (moved < n) {
      unmap(from + moved, n - moved);
      break;
    }
  }
  return filled;
}

}  // namespace vesmer::table_internal
