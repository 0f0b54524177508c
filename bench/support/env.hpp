// What the benchmarks read from the environment: the test services' addresses (source
// scripts/services.sh's env.sh first) and the row count of the large-table runs.
#pragma once

#include <cstdlib>
#include <iostream>
#include <string>

namespace vesmer::bench {

// The variable's value; exits with a hint when the services' environment is missing.
inline std::string need_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    std::cerr << name << " is not set: source the test services' env.sh\n";
    std::exit(2);
  }
  return v;
}

// Rows of the large read benchmarks: VESMER_BENCH_ROWS, default one million.
inline long read_rows() {
  const char* v = std::getenv("VESMER_BENCH_ROWS");
  return v ? std::atol(v) : 1'000'000;
}

}  // namespace vesmer::bench
