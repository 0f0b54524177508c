// The package root's one-time initialisation: takes each component of the chain in its fixed
// order. Components settle their own state on first use (function-local statics), so taking one
// that is already loaded only returns it.
#include <google/protobuf/descriptor.h>

#include <stdexcept>
#include <string>

#include "vesmer.hpp"

namespace vesmer {
namespace {

// Registers one generated schema file in the process-wide descriptor pool (building the files
// it imports first) and checks that it is there under its own name.
void register_schema(const google::protobuf::Descriptor* any_message, const std::string& file) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  if (any_message->file()->name() != file || pool->FindFileByName(file) == nullptr) {
    throw std::runtime_error("schema file " + file + " is not in the descriptor pool");
  }
}

void run_chain() {
  // protos: the namespace alone; its registries and schema types come with the kits below.
  // logger: the minimum level, read and written back once, and the standard-error output.
  (void)logger::min_level();
  // sftp and setting: definitions only.
  // quex_client: the client registry and client.proto.
  register_schema(pb_client::PlaceOrder::descriptor(), "client.proto");
  (void)protos::client_msg::msg_type_registry();
  // quex_node: common.proto, then the node registry with the seven files that follow it.
  register_schema(biz::msg::Instrument::descriptor(), "common.proto");
  (void)protos::node_msg::msg_type_registry();
  register_schema(biz::msg::management::QryInstrumentReq::descriptor(), "management.proto");
  register_schema(biz::msg::QryBrokerFundReq::descriptor(), "position.proto");
  register_schema(biz::msg::QryOrdersReq::descriptor(), "query.proto");
  register_schema(biz::msg::QuoteLevelData::descriptor(), "quote.proto");
  register_schema(biz::msg::SignalControlReq::descriptor(), "signal.proto");
  register_schema(biz::msg::Ping::descriptor(), "strategy.proto");
  register_schema(biz::msg::PlaceOrder::descriptor(), "trade.proto");
  // The facade and the settings records: definitions only.
}

}  // namespace

void initialize() {
  // A step that throws leaves the static uninitialised, so the next call runs the chain again.
  static const bool done = (run_chain(), true);
  (void)done;
}

}  // namespace vesmer
