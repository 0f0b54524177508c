// The worker threads of one read or write: each call starts its own workers (the caller's
// thread is one of them) and joins them before returning, so no thread outlives the call and
// nothing is shared between calls. Tasks are claimed in index order; once one fails no new
// task starts, and the failure of the lowest index is rethrown after every running task ends,
// which is the failure a one-thread run would have met first.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vesmer::parquet {

// Bytes of data (decoded, or to encode) that make a worker thread worth starting when the
// caller leaves the count to us: below this a thread costs more in start-up and scheduling
// delay (long on a busy machine) than it saves.
inline constexpr std::uint64_t kBytesPerWorker = std::uint64_t{2} << 20;

// Workers for `tasks` tasks over `bytes` bytes of data: `requested`, or for 0 one per hardware
// core as far as the data is worth them; never more than the tasks, at least one.
inline unsigned worker_count(unsigned requested, std::size_t tasks, std::uint64_t bytes) {
  const std::uint64_t n =
      requested != 0 ? requested
                     : std::min<std::uint64_t>(std::max(1u, std::thread::hardware_concurrency()),
                                               std::max<std::uint64_t>(1, bytes / kBytesPerWorker));
  return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(n, tasks)));
}

// Calls body(task, worker) for every task in [0, count) on `workers` threads; `worker` in
// [0, workers) tells a task which per-worker scratch it may use.
template <class Body>
void run_tasks(unsigned workers, std::size_t count, Body&& body) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex m;
  std::size_t failed_task = count;
  std::exception_ptr failure;
  const auto work = [&](unsigned worker) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        body(i, worker);
      } catch (...) {
        const std::lock_guard lock(m);
        if (i < failed_task) {
          failed_task = i;
          failure = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers > 0 ? workers - 1 : 0);
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work, w);
  work(0);
  for (std::jthread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Produces items 0..count-1 on `workers` threads and hands them to `consume` in index order,
// one at a time (never two consumes at once, on whichever thread finished the item that was
// waited for). At most `window` items are produced ahead of the last consumed one, which
// bounds the memory of items waiting their turn.
template <class T, class Produce, class Consume>
void run_ordered(unsigned workers, std::size_t count, std::size_t window, Produce&& produce,
                 Consume&& consume) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::optional<T>> slots(count);
  std::size_t next = 0;
  std::size_t consumed = 0;
  bool consuming = false;
  bool failed = false;
  std::exception_ptr failure;
  window = std::max<std::size_t>(window, 1);
  const auto fail = [&] {  // with `m` held
    if (!failure) failure = std::current_exception();
    failed = true;
    cv.notify_all();
  };
  const auto work = [&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return failed || next >= count || next < consumed + window; });
      if (failed || next >= count) return;
      const std::size_t i = next++;
      lock.unlock();
      std::optional<T> item;
      try {
        item.emplace(produce(i));
      } catch (...) {
        lock.lock();
        fail();
        return;
      }
      lock.lock();
      slots[i] = std::move(item);
      if (consuming) continue;
      consuming = true;
      while (!failed && consumed < count && slots[consumed]) {
        T ready = std::move(*slots[consumed]);
        slots[consumed].reset();
        const std::size_t k = consumed;
        lock.unlock();
        try {
          consume(k, std::move(ready));
        } catch (...) {
          lock.lock();
          consuming = false;
          fail();
          return;
        }
        lock.lock();
        ++consumed;
        cv.notify_all();
      }
      consuming = false;
    }
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers > 0 ? workers - 1 : 0);
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::jthread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vesmer::parquet
