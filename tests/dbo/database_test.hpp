// Shared pieces of the gateway's tests: the back ends a typed test runs against, unique table
// names, and a capture of the log lines written to standard error.
//
// Back ends: PostgreSQL, MariaDB ("mysql") and SQLite take their native statement forms; the
// warehouse dialect ("starrocks", MySQL protocol on the same MariaDB) takes the generic
// read-then-write paths of the writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/services.hpp"
#include "vesmer/dbo/database.hpp"

namespace vesmer::testing {

// A table name unique to the running test (ctest runs tests in parallel processes).
inline std::string unique_table(const std::string& tag = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string full = std::string(info->test_suite_name()) + "." + info->name() + tag;
  return "dbtest_" + std::to_string(std::hash<std::string>{}(full) % 10'000'000'000ULL);
}

inline std::string pg_url() {
  return "postgresql://" + *env("VESMER_PG_USER") + ":" + *env("VESMER_PG_PASSWORD") + "@" +
         *env("VESMER_PG_HOST") + ":" + *env("VESMER_PG_PORT") + "/" + *env("VESMER_PG_DB");
}
inline std::string mysql_url(const std::string& scheme = "mysql") {
  return scheme + "://" + *env("VESMER_MYSQL_USER") + ":" + *env("VESMER_MYSQL_PASSWORD") + "@" +
         *env("VESMER_MYSQL_HOST") + ":" + *env("VESMER_MYSQL_PORT") + "/" +
         *env("VESMER_MYSQL_DB");
}

// Column types of the test tables, per back end.
struct Types {
  std::string bigint, text, real, datetime, date, decimal;
};

struct PgBackend {
  static constexpr const char* kDialect = "postgresql";
  static constexpr const char* kService = "VESMER_PG_HOST";
  static std::string url() { return pg_url(); }
  static Types types() {
    return {"BIGINT", "VARCHAR(64)", "DOUBLE PRECISION", "TIMESTAMP(6)", "DATE", "NUMERIC(18,4)"};
  }
};
struct MysqlBackend {
  static constexpr const char* kDialect = "mysql";
  static constexpr const char* kService = "VESMER_MYSQL_HOST";
  static std::string url() { return mysql_url(); }
  static Types types() {
    return {"BIGINT", "VARCHAR(64)", "DOUBLE", "DATETIME(6)", "DATE", "DECIMAL(18,4)"};
  }
};
struct SqliteBackend {
  static constexpr const char* kDialect = "sqlite";
  static constexpr const char* kService = nullptr;
  static std::string url() {
    return "sqlite:///" + ::testing::TempDir() + unique_table() + "_" + std::to_string(::getpid()) +
           ".db";
  }
  static Types types() { return {"INTEGER", "TEXT", "REAL", "DATETIME", "DATE", "DECIMAL(18,4)"}; }
};
// The warehouse dialect on MariaDB: no native conflict forms, so the generic paths run.
struct WarehouseBackend {
  static constexpr const char* kDialect = "starrocks";
  static constexpr const char* kService = "VESMER_MYSQL_HOST";
  static std::string url() { return mysql_url("starrocks"); }
  static Types types() { return MysqlBackend::types(); }
};

// Captures what the process writes to standard error (the logger's default output) between
// construction and text().
class LogCapture {
 public:
  LogCapture() {
    std::fflush(stderr);
    path_ = ::testing::TempDir() + "dbtest_log_" + std::to_string(::getpid()) + "_" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this));
    saved_ = ::dup(2);
    FILE* f = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~LogCapture() { stop(); }

  void stop() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    text_ = ss.str();
    std::remove(path_.c_str());
  }
  // The messages of the records at `level`: the text after the prefix
  // "[time] [pid] [LEVEL] [file] [line] [name] ".
  std::vector<std::string> messages(const std::string& level = "TRACE") {
    stop();
    std::vector<std::string> out;
    std::istringstream in(text_);
    const std::string tag = "] [" + level + "] [";
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(tag);
      if (at == std::string::npos) continue;
      // Skip "[file] [line] [name] " after the level.
      std::size_t pos = at + tag.size();
      for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
        pos = line.find("] ", pos);
        if (pos != std::string::npos) pos += 2;
      }
      if (pos != std::string::npos) out.push_back(line.substr(pos));
    }
    return out;
  }

 private:
  std::string path_;
  int saved_ = -1;
  std::string text_;
};

// Replaces the figure in "... Elapsed time: 0.01 seconds" by "X", so lines compare exactly,
// after checking it has the two-decimal form.
inline std::string mask_elapsed(const std::string& line) {
  const std::string key = "Elapsed time: ";
  const auto at = line.find(key);
  if (at == std::string::npos) return line;
  const auto end = line.find(" seconds", at);
  const std::string figure = line.substr(at + key.size(), end - at - key.size());
  const auto dot = figure.find('.');
  EXPECT_TRUE(dot != std::string::npos && figure.size() - dot - 1 >= 1 &&
              figure.size() - dot - 1 <= 2)
      << figure;
  return line.substr(0, at + key.size()) + "X" + line.substr(end);
}

}  // namespace vesmer::testing
