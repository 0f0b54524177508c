// BarDataMatrix to and from its wire frame for a 5,000 x 500 matrix (20 MB of values), against
// a memcpy of the values plus the bare Protocol Buffers calls on a message that already holds
// them. Prints facade / reference; the target is at most 1.2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "support/ratio_reporter.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/vesmer/bar_data_matrix.hpp"

namespace {

using vesmer::BarDataMatrix;

constexpr std::size_t kRows = 5000;
constexpr std::size_t kCols = 500;

const BarDataMatrix& sample() {
  static const BarDataMatrix m = [] {
    std::vector<std::string> ids, cols;
    for (std::size_t i = 0; i < kRows; ++i) ids.push_back("6" + std::to_string(100000 + i) + ".SH");
    for (std::size_t j = 0; j < kCols; ++j) cols.push_back("factor_" + std::to_string(j));
    std::vector<double> values(kRows * kCols);
    std::mt19937_64 rng(7);
    std::normal_distribution<double> dist;
    for (double& v : values) v = dist(rng);
    const vesmer::DateTime t(1'727'660'100'000'000, "Asia/Shanghai");
    return BarDataMatrix(3, t, t, ids, cols, vesmer::Float64Matrix(kRows, kCols, values));
  }();
  return m;
}

const std::string& sample_frame() {
  static const std::string f = vesmer::protos::client_msg::serialize(*sample().to_proto());
  return f;
}

void encode_facade(benchmark::State& state) {
  sample();  // built once, outside the timed loop
  for (auto _ : state) {
    std::string frame = vesmer::protos::client_msg::serialize(*sample().to_proto());
    benchmark::DoNotOptimize(frame.data());
  }
}

// The same bytes: copy the values into a message built from a prepared header, then serialise
// it. As in the facade call, the message (and its 20 MB payload) is gone before the frame is:
// keeping it across iterations, or freeing it after the frame, changes which blocks the
// allocator hands back to the system and so how many fresh pages the next iteration touches,
// which swamps the copying being compared.
void encode_reference(benchmark::State& state) {
  pb_client::BarMatrix header = *sample().to_proto();
  header.clear_data_matrix();
  const auto& values = sample().data_matrix.values;
  for (auto _ : state) {
    std::string frame(8, '\0');
    {
      auto msg = std::make_unique<pb_client::BarMatrix>(header);
      std::string payload(values.size() * sizeof(double), '\0');
      std::memcpy(payload.data(), values.data(), payload.size());
      msg->set_data_matrix(std::move(payload));
      msg->AppendToString(&frame);
    }
    benchmark::DoNotOptimize(frame.data());
  }
}

void decode_facade(benchmark::State& state) {
  sample_frame();
  for (auto _ : state) {
    const auto message = vesmer::protos::client_msg::deserialize(sample_frame());
    const BarDataMatrix m =
        BarDataMatrix::from_proto(static_cast<const pb_client::BarMatrix&>(*message));
    benchmark::DoNotOptimize(m.data_matrix.values.data());
  }
}

// Parse the payload, then copy the values out.
void decode_reference(benchmark::State& state) {
  for (auto _ : state) {
    pb_client::BarMatrix msg;
    msg.ParseFromArray(sample_frame().data() + 8, static_cast<int>(sample_frame().size() - 8));
    std::vector<double> values(msg.data_matrix().size() / sizeof(double));
    std::memcpy(values.data(), msg.data_matrix().data(), msg.data_matrix().size());
    benchmark::DoNotOptimize(values.data());
  }
}

BENCHMARK(encode_facade)->Name("encode/facade")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encode_reference)->Name("encode/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_facade)->Name("decode/facade")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_reference)->Name("decode/reference")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vesmer::bench::run_with_ratios(argc, argv, "<= 1.2"); }
