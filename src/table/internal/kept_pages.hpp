// Pages of freed mapped blocks, kept a short while so that blocks made soon after reuse them
// instead of faulting in fresh memory. A virtual machine whose host takes back freed memory makes
// fresh huge pages cost several times the work that fills them once the machine has idled a
// second or two; pages the process keeps never go back, so a read after a pause costs what a
// read right after another does. The store's own thread, which runs only while it holds
// something, makes every page of a range resident once the range has been kept `settle`: a block
// rarely wrote all of its capacity, and a page it never touched would be fresh memory to the
// block that takes it next. Waiting `settle` first leaves alone the ranges a running read frees
// and takes again at once, whose untouched pages would only add to its peak. The thread unmaps
// a range `keep` after it was freed, or the range goes at once when keeping it would hold more
// than `capacity` bytes (the oldest ranges go first). Any thread may call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vesmer::table_internal {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Moves the pages of [from, from + bytes) to [to, to + bytes), in place of what was mapped
// there: page tables move, not bytes. All three are multiples of the huge page. Returns how many
// bytes from the start moved; what did not move stays where it was.
std::size_t move_pages(std::uint8_t* from, std::uint8_t* to, std::size_t bytes) noexcept;

class KeptPages {
 public:
  using Clock = std::chrono::steady_clock;

  KeptPages(Clock::duration keep, std::size_t capacity,
            Clock::duration settle = std::chrono::milliseconds(500))
      : keep_(keep), settle_(settle), capacity_(capacity) {}
  // Waits for the store's thread to end, then unmaps what it keeps.
  ~KeptPages();
  KeptPages(const KeptPages&) = delete;
  KeptPages& operator=(const KeptPages&) = delete;

  // The store of the process's blocks: ranges kept up to 10 s, made resident after 0.5 s, at
  // most an eighth of the machine's memory. Never destroyed, so blocks freed during exit still find it; a forked
  // child starts with its parent's ranges and a thread of its own once it keeps more.
  static KeptPages& shared();

  // Takes over the mapping [data, data + bytes), both multiples of the huge page: kept, or
  // unmapped when it cannot be.
  void keep(std::uint8_t* data, std::size_t bytes) noexcept;

  // Moves kept pages into [data, data + bytes) from its start (both multiples of the huge page,
  // inside a mapping of the caller's), newest first, in place of what was mapped there: page
  // tables move, not bytes. Returns how many bytes from `data` on now hold kept pages; the rest
  // is as it was.
  std::size_t fill(std::uint8_t* data, std::size_t bytes) noexcept;

  // Bytes kept now.
  std::size_t size() const;

 private:
  struct Range {
    std::uint8_t* data;
    std::size_t bytes;
    Clock::time_point kept_at;
    bool resident = false;  // the thread has faulted in every page
  };

  void start_trimming();  // with mutex_ held
  void trim();            // the store's thread
  // Takes the oldest ranges out until `more` bytes fit; with mutex_ held.
  std::vector<Range> make_room(std::size_t more);
  void after_fork_in_child() noexcept;

  const Clock::duration keep_;
  const Clock::duration settle_;
  const std::size_t capacity_;

  mutable std::mutex mutex_;
  // Guarded by mutex_: the ranges in the order they were freed, their sum, whether the thread
  // runs and whether the store is going away.
  std::vector<Range> ranges_;
  std::size_t bytes_ = 0;
  bool trimming_ = false;
  bool closing_ = false;
  std::condition_variable wake_;     // the thread: a range to make resident, or going away
  std::condition_variable stopped_;  // the destructor: the thread has ended
};

}  // namespace vesmer::table_internal
