// The database back ends the driver tests run on: SQLite files in a temporary folder, and the
// test services' PostgreSQL and MariaDB (also reached as the warehouse dialect, which takes the
// text protocol). Each test makes its own table names, so parallel test processes never collide.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "support/services.hpp"
#include "vesmer/sql/engine.hpp"

namespace vesmer::sql::testing {

using ::vesmer::testing::env;

inline std::string percent_encode(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A name unique to this process and call: sqltest_<what>_<pid>_<n>.
inline std::string unique_name(const std::string& what) {
  static std::atomic<int> counter{0};
  return "sqltest_" + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

inline std::string server_url(const std::string& scheme, const char* prefix) {
  const std::string p = prefix;
  return scheme + "://" + percent_encode(*env((p + "_USER").c_str())) + ":" +
         percent_encode(*env((p + "_PASSWORD").c_str())) + "@" + *env((p + "_HOST").c_str()) + ":" +
         *env((p + "_PORT").c_str()) + "/" + *env((p + "_DB").c_str());
}

// The back ends by name: "sqlite", "postgresql", "mysql", "starrocks" (MariaDB as the warehouse:
// text protocol).
inline const char* service_var(const std::string& backend) {
  if (backend == "postgresql") return "VESMER_PG_HOST";
  if (backend == "mysql" || backend == "starrocks") return "VESMER_MYSQL_HOST";
  return nullptr;
}

inline std::string backend_url(const std::string& backend) {
  if (backend == "postgresql") return server_url("postgresql", "VESMER_PG");
  if (backend == "mysql") return server_url("mysql", "VESMER_MYSQL");
  if (backend == "starrocks") return server_url("starrocks", "VESMER_MYSQL");
  const auto dir = std::filesystem::temp_directory_path() / "vesmer-sqltest";
  std::filesystem::create_directories(dir);
  return "sqlite:///" + (dir / (unique_name("db") + ".db")).string();
}

inline std::string backend_name(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

// Skips (or fails in CI) when the back end's service is not running.
#define VESMER_REQUIRE_BACKEND(backend)                                   \
  do {                                                                    \
    if (const char* var = ::vesmer::sql::testing::service_var(backend)) { \
      VESMER_REQUIRE_SERVICE(var);                                        \
    }                                                                     \
  } while (0)

}  // namespace vesmer::sql::testing
