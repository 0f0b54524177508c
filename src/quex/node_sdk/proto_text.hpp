// The one-line Protocol Buffers text form the node writes into its log records: every set field
// with its value, texts in UTF-8.
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace vesmer::quex::node_sdk::internal {

std::string proto_text(const google::protobuf::Message& message);

}  // namespace vesmer::quex::node_sdk::internal
