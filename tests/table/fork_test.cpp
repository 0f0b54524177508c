// A process that reads tables on several threads may fork, and the child may allocate and free
// column memory and read tables of its own: the library leaves no lock, thread or wait behind
// that the child would need from its parent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/forked_children.hpp"
#include "vesmer/table/buffer.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer {
namespace {

using namespace std::chrono_literals;

// Columns of 1.25 MiB each: large enough for column buffers mapped on their own.
constexpr std::int64_t kRows = 160 * 1024;

std::string write_sample() {
  std::vector<std::int64_t> ids(kRows);
  std::vector<double> prices(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    ids[static_cast<std::size_t>(i)] = i;
    prices[static_cast<std::size_t>(i)] = static_cast<double>(i) / 4;
  }
  const Table table(
      {{"id", make_column(std::move(ids))}, {"price", make_column(std::move(prices))}});
  // Per process: several builds of the suite may run on one machine at once.
  const std::string path =
      ::testing::TempDir() + "/fork-" + std::to_string(::getpid()) + ".parquet";
  parquet::write_file(table, path, {.compression = parquet::Compression::kNone});
  return path;
}

// Lets reads start only while no fork is under way, and a fork wait for the reads under way to
// end. The library needs no such care; the address sanitizer's allocator (GCC 12's) does, as a
// fork while another thread holds one of its locks leaves that lock held in the child for good.
class ForkGate {
 public:
  void begin_read() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !forking_; });
    ++reading_;
  }
  void end_read() {
    const std::lock_guard lock(mutex_);
    --reading_;
    changed_.notify_all();
  }
  void begin_fork() {
    std::unique_lock lock(mutex_);
    forking_ = true;
    changed_.wait(lock, [&] { return reading_ == 0; });
  }
  void end_fork() {
    const std::lock_guard lock(mutex_);
    forking_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reading_ = 0;
  bool forking_ = false;
};

// What a forked child does: makes and frees a column buffer, reads a table and frees it. Exits
// 0 when all went well, without running the parent's exit handlers.
[[noreturn]] void child_reads(const std::string& path) {
  int status = 0;
  try {
    {
      Block block(4 << 20);
      std::memset(block.data(), 1, block.capacity());
    }
    if (parquet::read_file(path).num_rows() != kRows) status = 2;
  } catch (...) {
    status = 3;
  }
  ::_exit(status);
}

TEST(ForkTest, ChildrenForkedWhileThreadsReadTablesFreeAndReadTheirOwn) {
  const std::string path = write_sample();

  // Threads that read the file and free its table over and over, as a process serving reads.
  ForkGate gate;
  std::atomic<int> reads{0};
  std::atomic<bool> reader_failed{false};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        gate.begin_read();
        try {
          const Table t = parquet::read_file(path, {.columns = {}, .threads = 2});
          if (t.num_rows() != kRows) reader_failed = true;
        } catch (...) {
          reader_failed = true;
        }
        gate.end_read();
        ++reads;
      }
    });
  }
  // Tables have been read and freed before the first fork.
  while (reads < 3 && !reader_failed) std::this_thread::sleep_for(1ms);

  // 20 children, forked 4 at a time between the readers' reads.
  std::vector<pid_t> children;
  for (int pause = 0; pause < 5; ++pause) {
    gate.begin_fork();
    for (int c = 0; c < 4; ++c) {
      const pid_t pid = ::fork();
      if (pid == 0) child_reads(path);
      if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        break;
      }
      children.push_back(pid);
    }
    gate.end_fork();
    std::this_thread::sleep_for(5ms);  // the readers read and free tables in between
  }

  const auto reaped = testing::reap_children(children);
  readers.clear();  // stops and joins them
  std::remove(path.c_str());

  EXPECT_EQ(reaped.stuck, 0u) << reaped.stuck << " of " << children.size() << " children hung";
  EXPECT_EQ(reaped.failed, 0) << reaped.failed << " children failed";
  EXPECT_FALSE(reader_failed);
}

}  // namespace
}  // namespace vesmer
