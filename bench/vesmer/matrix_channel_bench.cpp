// Publishing and reading back 100 matrices through the facade's Redis channel, against raw
// hiredis XADD and XREADGROUP + XACK of the same frames in the same run. The matrix is 500 x 500
// by default (2 MB a frame; VESMER_BENCH_MATRIX_ROWS changes the rows, 5000 gives the 20 MB
// frames of the full-size case). Needs the test services (env.sh). Target: at most 1.1.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <random>

#include "dbo/redis_stream_client.hpp"
#include "ratio_reporter.hpp"
#include "support/env.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/vesmer.hpp"

namespace {

using vesmer::BarDataMatrix;
using vesmer::bench::need_env;
using vesmer::redis_internal::RedisConnection;

constexpr int kMatrices = 100;
constexpr std::size_t kCols = 500;

std::size_t rows() {
  const char* v = std::getenv("VESMER_BENCH_MATRIX_ROWS");
  return v ? static_cast<std::size_t>(std::atol(v)) : 500;
}

const std::string& ident() {
  static const std::string s = "facade-bench-" + std::to_string(::getpid());
  return s;
}

const BarDataMatrix& sample() {
  static const BarDataMatrix m = [] {
    std::vector<std::string> ids, cols;
    for (std::size_t i = 0; i < rows(); ++i) ids.push_back(std::to_string(600000 + i) + ".SH");
    for (std::size_t j = 0; j < kCols; ++j) cols.push_back("f" + std::to_string(j));
    std::vector<double> values(rows() * kCols);
    std::mt19937_64 rng(5);
    for (double& v : values) v = static_cast<double>(rng() % 100000) / 7.0;
    const vesmer::DateTime t(1'727'660'100'000'000, "UTC");
    return BarDataMatrix(0, t, t, ids, cols, vesmer::Float64Matrix(rows(), kCols, values));
  }();
  return m;
}

RedisConnection& raw() {
  static RedisConnection c(vesmer::redis_internal::parse_redis_url(need_env("VESMER_REDIS_URL")));
  return c;
}

void command(std::initializer_list<std::string_view> argv) {
  raw().command(std::span<const std::string_view>(argv.begin(), argv.size()));
}

void fresh_stream(const std::string& stream) {
  command({"DEL", stream});
  command({"XGROUP", "CREATE", stream, ident(), "0", "MKSTREAM"});
}

vesmer::Vesmer& facade() {
  static vesmer::Vesmer v([] {
    auto s = std::make_shared<vesmer::Setting>();
    s->redis = std::make_shared<vesmer::RedisSetting>(need_env("VESMER_REDIS_URL"), ident());
    return s;
  }());
  return v;
}

void round_trip_facade(benchmark::State& state) {
  const std::string stream = ident() + ":facade";
  for (auto _ : state) {
    state.PauseTiming();
    fresh_stream(stream);
    state.ResumeTiming();
    for (int i = 0; i < kMatrices; ++i) facade().write_factor_matrix(sample(), stream);
    int n = 0;
    for (const BarDataMatrix& m : facade().read_factor_matrix(std::nullopt, stream, 1)) {
      n += static_cast<int>(m.instrument_ids.size() == rows());
    }
    if (n != kMatrices) state.SkipWithError("short read");
  }
  command({"DEL", stream});
}

void round_trip_reference(benchmark::State& state) {
  const std::string stream = ident() + ":reference";
  const std::string frame = vesmer::protos::client_msg::serialize(*sample().to_proto());
  for (auto _ : state) {
    state.PauseTiming();
    fresh_stream(stream);
    state.ResumeTiming();
    for (int i = 0; i < kMatrices; ++i) command({"XADD", stream, "*", "data", frame});
    int n = 0;
    while (true) {
      const std::array<std::string_view, 11> argv{"XREADGROUP", "GROUP", ident(), ident(),
                                                  "COUNT",      "1",     "BLOCK", "1",
                                                  "STREAMS",    stream,  ">"};
      const auto reply = raw().command(argv);
      if (reply->type == 4 /* REDIS_REPLY_NIL */) break;
      const auto* entry = reply->element[0]->element[1]->element[0];
      const std::string data(entry->element[1]->element[1]->str,
                             entry->element[1]->element[1]->len);
      n += static_cast<int>(data.size() == frame.size());
      command({"XACK", stream, ident(),
               std::string_view(entry->element[0]->str, entry->element[0]->len)});
    }
    if (n != kMatrices) state.SkipWithError("short read");
  }
  command({"DEL", stream});
}

BENCHMARK(round_trip_facade)
    ->Name("round_trip/facade")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(round_trip_reference)
    ->Name("round_trip/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int rc = vesmer::bench::run_with_ratios(argc, argv, "<= 1.1");
  for (const auto topic : vesmer::RsTopic::all_by_name()) {
    command({"XGROUP", "DESTROY", topic, ident()});
  }
  return rc;
}
