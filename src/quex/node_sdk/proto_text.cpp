#include "quex/node_sdk/proto_text.hpp"

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

namespace vesmer::quex::node_sdk::internal {

std::string proto_text(const google::protobuf::Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.SetUseUtf8StringEscaping(true);
  std::string out;
  printer.PrintToString(message, &out);
  // Single-line mode leaves a blank after the last field.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace vesmer::quex::node_sdk::internal
