// BarDataMatrix to and from its wire frame for a 5,000 x 500 matrix (20 MB of values), against
// bare Protocol Buffers calls doing the same work: the message built from the same matrix with
// one copy of the values, serialised behind the header; parsed and copied out into the axes and
// values a matrix holds. Real time (page faults of the 20 MB buffers count). Target: at
// most 1.2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/comparison.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/vesmer/bar_data_matrix.hpp"

namespace {

using vesmer::BarDataMatrix;

constexpr std::size_t kRows = 5000;
constexpr std::size_t kCols = 500;

const BarDataMatrix& sample() {
  static const BarDataMatrix m = [] {
    std::vector<std::string> ids, cols;
    for (std::size_t i = 0; i < kRows; ++i) ids.push_back(std::to_string(6100000 + i) + ".SH");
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

// The message a hand-written encoder builds from the matrix: its axes copied in, its values
// copied once into the payload (no zero-filled buffer first) and moved into the field.
std::unique_ptr<pb_client::BarMatrix> bare_message(const BarDataMatrix& m) {
  auto msg = std::make_unique<pb_client::BarMatrix>();
  msg->set_msg_type(5099);
  msg->set_msg_sequence(m.msg_sequence);
  msg->set_trade_time(m.trade_time.micros);
  msg->set_last_timestamp(m.last_timestamp.micros);
  msg->mutable_instrument_ids()->Reserve(static_cast<int>(m.instrument_ids.size()));
  for (const auto& id : m.instrument_ids) msg->add_instrument_ids(id);
  msg->mutable_cols()->Reserve(static_cast<int>(m.cols.size()));
  for (const auto& c : m.cols) msg->add_cols(c);
  const auto& values = m.data_matrix.values;
  msg->set_data_matrix(
      std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)));
  return msg;
}

// The same bytes with bare Protocol Buffers calls: the message built from the matrix as the
// facade builds it, then serialised behind the 8 header bytes. As in the facade call, the message
// (and its 20 MB payload) is gone before the frame is: keeping it across iterations, or freeing
// it after the frame, changes which blocks the allocator hands back to the system and so how
// many fresh pages the next iteration touches, which swamps the copying being compared.
void encode_reference(benchmark::State& state) {
  const BarDataMatrix& matrix = sample();
  for (auto _ : state) {
    std::string frame(8, '\0');
    bare_message(matrix)->AppendToString(&frame);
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

// Parse the payload, then copy the axes and the values out into what a matrix holds.
void decode_reference(benchmark::State& state) {
  sample_frame();
  for (auto _ : state) {
    pb_client::BarMatrix msg;
    msg.ParseFromArray(sample_frame().data() + 8, static_cast<int>(sample_frame().size() - 8));
    std::vector<std::string> ids(msg.instrument_ids().begin(), msg.instrument_ids().end());
    std::vector<std::string> cols(msg.cols().begin(), msg.cols().end());
    std::vector<double> values(msg.data_matrix().size() / sizeof(double));
    std::memcpy(values.data(), msg.data_matrix().data(), msg.data_matrix().size());
    benchmark::DoNotOptimize(ids.data());
    benchmark::DoNotOptimize(cols.data());
    benchmark::DoNotOptimize(values.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::real);
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  bench.group("encode", configure)
      .side("facade", encode_facade)
      .side("reference", encode_reference)
      .compare("facade", "reference", "<= 1.2");
  bench.group("decode", configure)
      .side("facade", decode_facade)
      .side("reference", decode_reference)
      .compare("facade", "reference", "<= 1.2");
  return bench.run();
}
