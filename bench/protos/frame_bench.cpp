// Frame encode and decode against bare Protocol Buffers serialise and parse of the same message, in
// the same run: a small order and a 5,000 x 50 value matrix (client BarMatrix with its values as
// bytes, node BarMatrix with packed floats). CPU time: all the work is on the calling thread. The
// framing should stay within 10% of the reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "support/comparison.hpp"
#include "vesmer/protos/client_msg_types.hpp"
#include "vesmer/protos/node_msg_types.hpp"

namespace {

using vesmer::protos::kFrameHeaderSize;
namespace client_msg = vesmer::protos::client_msg;
namespace node_msg = vesmer::protos::node_msg;

// Each test message is built once, on its first use, by a function-local static, so repetitions
// reuse the same bytes. The encode and decode templates take that getter as a function pointer, so
// one template body serves all three messages. The codec sides go through client_msg::serialize or
// a deserialize, and the reference sides go through the protobuf message calls. main pairs each
// codec side with its reference under one group. Each pair is held to a ratio below 1.10.
constexpr int kRows = 5000;
constexpr int kCols = 50;

// The fields are fixed values, so every run encodes an identical order.
const client_msg::PlaceOrder& small_order() {
  static const client_msg::PlaceOrder order = [] {
    client_msg::PlaceOrder o;
    o.set_msg_type(client_msg::MsgType::place_order);
    o.set_cl_order_id("0b7c3f0e-3a4e-11ef-9a55-0242ac120002");
    o.set_instrument_id("600000.SH");
    o.set_strategy_id(42);
    o.set_strategy_name("alpha_mm");
    o.set_account_id("8800001234");
    o.set_order_type(1);
    o.set_side(1);
    o.set_position_effect(1);
    o.set_order_price(10.37);
    o.set_order_qty(1200);
    o.set_order_source("strategy");
    return o;
  }();
  return order;
}

// This is a template because the client and node BarMatrix types share these setters but no base
// with them; both matrices get identical axes, instrument ids 600000.SH to 604999.SH and factor_0
// to factor_49.
template <typename Matrix>
void fill_axes(Matrix& m) {
  m.set_msg_type(5099);
  m.set_trade_time(1718000000LL * 1000000);
  for (int r = 0; r < kRows; ++r) m.add_instrument_ids(std::to_string(600000 + r) + ".SH");
  for (int c = 0; c < kCols; ++c) m.add_cols("factor_" + std::to_string(c));
}

const client_msg::BarMatrix& client_matrix() {
  static const client_msg::BarMatrix matrix = [] {
    client_msg::BarMatrix m;
    fill_axes(m);
    // This holds 5,000 x 50 floats as raw bytes, 1,000,000 bytes, copied with memcpy in the host's
    // byte order; for example, i = 978 gives 978 % 977 = 1, so v = 0.125.
    std::string values(sizeof(float) * kRows * kCols, '\0');
    for (int i = 0; i < kRows * kCols; ++i) {
      const float v = static_cast<float>(i % 977) * 0.125f;
      std::memcpy(values.data() + sizeof(float) * i, &v, sizeof v);
    }
    m.set_data_matrix(std::move(values));
    return m;
  }();
  return matrix;
}

const node_msg::BarMatrix& node_matrix() {
  static const node_msg::BarMatrix matrix = [] {
    node_msg::BarMatrix m;
    fill_axes(m);
    // Reserving the 250,000 slots avoids regrowing the repeated field during the adds; the values
    // match the client matrix one for one.
    m.mutable_data_matrix()->Reserve(kRows * kCols);
    for (int i = 0; i < kRows * kCols; ++i) m.add_data_matrix(static_cast<float>(i % 977) * 0.125f);
    return m;
  }();
  return matrix;
}

template <const google::protobuf::Message& (*Get)()>
void encode_codec(benchmark::State& state) {
  const auto& message = Get();
  for (auto _ : state) benchmark::DoNotOptimize(client_msg::serialize(message));
  // Bytes are counted as the payload size from ByteSizeLong, the same figure the reference uses,
  // so both throughputs share a base.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.ByteSizeLong()));
}

template <const google::protobuf::Message& (*Get)()>
void encode_reference(benchmark::State& state) {
  const auto& message = Get();
  for (auto _ : state) {
    std::string out;
    message.SerializeToString(&out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.ByteSizeLong()));
}

template <const google::protobuf::Message& (*Get)(), bool kNode>
void decode_codec(benchmark::State& state) {
  // The frame is encoded once, outside the loop, by the client serializer even when kNode selects
  // the node deserializer.
  const std::string frame = client_msg::serialize(Get());
  for (auto _ : state) {
    benchmark::DoNotOptimize(kNode ? node_msg::deserialize(frame) : client_msg::deserialize(frame));
  }
  // This counts the frame's length rather than the payload size the reference reports.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// The reference parses the same payload into a new message of the same type.
template <const google::protobuf::Message& (*Get)()>
void decode_reference(benchmark::State& state) {
  const std::string payload = Get().SerializeAsString();
  for (auto _ : state) {
    // New() gives an empty message of the getter's dynamic type, allocated inside the timed loop.
    std::unique_ptr<google::protobuf::Message> message(Get().New());
    message->ParseFromString(payload);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// These adapters return the base Message so their type matches the templates' function-pointer
// parameter.
const google::protobuf::Message& order_message() { return small_order(); }
const google::protobuf::Message& client_matrix_message() { return client_matrix(); }
const google::protobuf::Message& node_matrix_message() { return node_matrix(); }

}  // namespace

int main(int argc, char** argv) {
  vesmer::bench::Comparison bench(argc, argv, vesmer::bench::Timing::cpu);
  // Each pair becomes one group with a codec side and a reference side, held to codec/reference
  // below 1.10.
  const auto pair = [&](const std::string& name, vesmer::bench::Comparison::Body codec,
                        vesmer::bench::Comparison::Body reference) {
    bench.group(name)
        .side("codec", codec)
        .side("reference", reference)
        .compare("codec", "reference", "< 1.10");
  };
  pair("order/encode", encode_codec<order_message>, encode_reference<order_message>);
  pair("order/decode", decode_codec<order_message, false>, decode_reference<order_message>);
  pair("client_matrix/encode", encode_codec<client_matrix_message>,
       encode_reference<client_matrix_message>);
  pair("client_matrix/decode", decode_codec<client_matrix_message, false>,
       decode_reference<client_matrix_message>);
  pair("node_matrix/encode", encode_codec<node_matrix_message>,
       encode_reference<node_matrix_message>);
  // Only the node matrix decodes through node_msg, matching its packed-float layout.
  pair("node_matrix/decode", decode_codec<node_matrix_message, true>,
       decode_reference<node_matrix_message>);
  return bench.run();
}
