// Pieces the SQLite fork tests share: a result sink that holds its statement's thread inside the
// driver until let go (a library call under way at a fork, at a point the test chooses), a
// writer beside a thread that forks without pause, and the removal of a database file with the
// files SQLite keeps beside it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "vesmer/sql/connection.hpp"
#include "vesmer/sql/result.hpp"

namespace vesmer::sql::testing {

// Does nothing with a result but hold the statement's thread inside the driver until let go.
class HeldSink final : public ResultSink {
 public:
  void start(std::span<const ResultColumn>) override {
    std::unique_lock lock(mutex_);
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return let_go_; });
  }
  void wait_inside() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return inside_; });
  }
  void let_go() {
    const std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  void add_null(std::size_t) override {}
  void add_bool(std::size_t, bool) override {}
  void add_int(std::size_t, std::int64_t) override {}
  void add_double(std::size_t, double) override {}
  void add_decimal(std::size_t, const Decimal&) override {}
  void add_text(std::size_t, std::string_view) override {}
  void add_bytes(std::size_t, std::string_view) override {}
  void add_date(std::size_t, Date) override {}
  void add_datetime(std::size_t, std::int64_t, std::string_view) override {}
  void end_row() override {}

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false;
  bool let_go_ = false;
};

// A host that keeps its own state whole across fork() takes its lock `host` in a fork handler of
// its own, and writes through `conn`, a new file's connection, under that lock on one thread while
// another forks without pause, for three seconds. Neither thread may stop. A thread that makes no
// progress for 10 s is reported on standard error and the process leaves at once (_exit), as its
// threads can be neither joined nor left: run it in a child.
inline void write_beside_forks(Connection& conn, std::mutex& host) {
  using namespace std::chrono_literals;
  conn.execute({"PRAGMA synchronous=OFF", {}});
  conn.execute({"CREATE TABLE t (n integer)", {}});
  std::atomic<bool> stop{false};
  std::atomic<long> writes{0};
  std::atomic<long> forks{0};
  std::atomic<int> ended{0};
  std::thread writer([&] {
    while (!stop.load()) {
      const std::lock_guard lock(host);
      conn.execute({"INSERT INTO t (n) VALUES (1)", {}});
      ++writes;
    }
    ++ended;
  });
  std::thread forker([&] {
    while (!stop.load()) {
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(0);
      if (pid > 0) ::waitpid(pid, nullptr, 0);
      ++forks;
    }
    ++ended;
  });
  const auto start = std::chrono::steady_clock::now();
  auto progress = start;
  long seen = -1;
  while (ended.load() < 2) {
    std::this_thread::sleep_for(100ms);
    const auto now = std::chrono::steady_clock::now();
    if (now - start > 3s) stop = true;
    const long done = writes.load() + forks.load() + ended.load();
    if (done != seen) {
      seen = done;
      progress = now;
    } else if (now - progress > 10s) {
      std::fprintf(stderr, "no progress for 10 s: %ld writes, %ld forks\n", writes.load(),
                   forks.load());
      ::_exit(1);
    }
  }
  writer.join();
  forker.join();
  if (writes.load() == 0 || forks.load() == 0) throw std::runtime_error("nothing done");
}

// Removes a SQLite database file with its write-ahead log and shared-memory index.
inline void remove_sqlite_file(const std::string& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file + suffix);
  }
}

}  // namespace vesmer::sql::testing
