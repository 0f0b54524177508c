// Pieces the SQLite fork tests share: a result sink that holds its statement's thread inside the
// driver until let go (a library call under way at a fork, at a point the test chooses), and the
// removal of a database file with the files SQLite keeps beside it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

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

// Removes a SQLite database file with its write-ahead log and shared-memory index.
inline void remove_sqlite_file(const std::string& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file + suffix);
  }
}

}  // namespace vesmer::sql::testing
